// Token-level rewriting of SQL Server statements for SQLite and PostgreSQL.
#include "platform/db/SqlTranslator.h"

#include <cctype>
#include <optional>
#include <vector>

namespace tessaron {
namespace {

// Rewrites SQL Server statements by cutting the text into tokens, editing them in place and
// joining their texts again; since Tokenize keeps spaces and comments as tokens, untouched parts
// come out unchanged. TranslateSql first scans for trigger words and returns a plain copy when
// there are none. Otherwise Translator makes two passes over one token vector: column types in
// CREATE and ALTER TABLE first, then the remaining forms from left to right. Removed tokens become
// empty spaces, so indexes held elsewhere stay valid. NumberParameterMarkers shares the tokenizer,
// which keeps question marks inside literals, quoted names and comments out of its reach.
enum class Kind { Space, Comment, Str, NStr, Bracket, DQuote, Word, Number, Punct };

// A piece of the statement with its exact source text, delimiters included. Rewrites change kind
// along with text, because kind decides whether the later pass looks at the token again; Punct and
// DQuote tokens are left alone there.
struct Token {
    Kind kind;
    std::string text;
};

// Counting @ and # as letters makes @@identity, @id or #tmp a single Word. Bytes from 0x80 up are
// accepted too, so a UTF-8 name is not split in the middle of a character. The parameter is
// unsigned because isalpha is undefined for negative values other than EOF.
bool IsWordStart(unsigned char c) {
    return std::isalpha(c) || c == '_' || c == '@' || c == '#' || c >= 0x80;
}
bool IsWordChar(unsigned char c) {
    return std::isalnum(c) || c == '_' || c == '@' || c == '#' || c == '$' || c >= 0x80;
}

// Reads a quoted run that ends at `close`, where a doubled `close` stands for itself. An
// unterminated run takes the rest of the text (the backend then reports the error).
size_t QuotedEnd(std::string_view s, size_t start, char close) {
    // `start` must be the index of the opening delimiter, and the result is one past the closing
    // one. For 'a''b' from 0, the pair at 2 and 3 moves i to 4, the quote at 5 closes the run and
    // 6 is returned.
    size_t i = start + 1;
    while (i < s.size()) {
        if (s[i] == close) {
            if (i + 1 < s.size() && s[i + 1] == close) {
                i += 2;
                continue;
            }
            return i + 1;
        }
        ++i;
    }
    return s.size();
}

// The order of the branches matters: comment openers are tested before punctuation, and N' before
// words, or the N would become a Word of its own. Joining the texts of the result gives back the
// input exactly.
std::vector<Token> Tokenize(std::string_view s) {
    std::vector<Token> out;
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // Starting one past i guarantees progress, so the outer loop ends whatever byte it meets.
        size_t j = i + 1;
        Kind kind;
        if (std::isspace(c)) {
            while (j < s.size() && std::isspace(static_cast<unsigned char>(s[j]))) ++j;
            kind = Kind::Space;
        } else if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
            while (j < s.size() && s[j] != '\n') ++j;
            kind = Kind::Comment;
        } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
            size_t e = s.find("*/", i + 2);
            j = e == std::string_view::npos ? s.size() : e + 2;
            kind = Kind::Comment;
        } else if (c == '\'') {
            j = QuotedEnd(s, i, '\'');
            kind = Kind::Str;
        } else if ((c == 'N' || c == 'n') && i + 1 < s.size() && s[i + 1] == '\'') {
            // The quote sits one behind the N, so that is the start handed to QuotedEnd; the token
            // itself still begins at the N.
            j = QuotedEnd(s, i + 1, '\'');
            kind = Kind::NStr;
        } else if (c == '[') {
            j = QuotedEnd(s, i, ']');
            kind = Kind::Bracket;
        } else if (c == '"') {
            j = QuotedEnd(s, i, '"');
            kind = Kind::DQuote;
        } else if (std::isdigit(c) || (c == '.' && i + 1 < s.size() &&
                                       std::isdigit(static_cast<unsigned char>(s[i + 1])))) {
            // Letters and dots are swallowed too, so 0x1F and 1.5 are one token each. A Number is
            // therefore not necessarily made of digits alone, and code that needs an integer has
            // to check.
            while (j < s.size() && (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '.'))
                ++j;
            kind = Kind::Number;
        } else if (IsWordStart(c)) {
            while (j < s.size() && IsWordChar(static_cast<unsigned char>(s[j]))) ++j;
            kind = Kind::Word;
        } else {
            // IsPunct compares the whole token text, so two-character operators are kept together.
            // At the last byte substr gives a single character, which matches none of them.
            static const char* const kTwo[] = {"<>", "<=", ">=", "!=", "||", "::"};
            for (const char* two : kTwo)
                if (s.substr(i, 2) == two) j = i + 2;
            kind = Kind::Punct;
        }
        out.push_back({kind, std::string(s.substr(i, j - i))});
        i = j;
    }
    return out;
}

// Folds byte by byte with the C library's tolower, so under the default C locale just the ASCII
// letters are matched without regard to case.
bool EqNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Doubles the quotes inside the value, so O'Neil becomes 'O''Neil' and the literal cannot end
// early.
std::string QuoteLiteral(std::string_view v) {
    std::string out = "'";
    for (char c : v) {
        if (c == '\'') out += '\'';
        out += c;
    }
    return out + "'";
}

std::string QuoteIdent(const std::string& name);

// The bracketed name's content with ]] folded, written as a "quoted" name with " doubled.
std::string BracketToQuoted(const std::string& b, bool fold) {
    std::string name;
    // An unterminated bracket has no closing character to drop, so its content runs to the end of
    // the token. With [a]]b] the end is 5, the pair at 2 and 3 yields one bracket and the name is
    // a]b.
    size_t end = b.size() >= 2 && b.back() == ']' ? b.size() - 1 : b.size();
    for (size_t i = 1; i < end; ++i) {
        name += b[i];
        if (b[i] == ']' && i + 1 < end && b[i + 1] == ']') ++i;
    }
    return QuoteIdent(fold ? Lower(name) : name);
}

std::string QuoteIdent(const std::string& name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

// Stands in for INFORMATION_SCHEMA.TABLES and is parenthesised so that it fits where a table name
// stood. NOCASE lets queries compare names in any case. The underscore is escaped because LIKE
// would otherwise take it as a wildcard; the filter hides SQLite's internal tables.
constexpr const char* kSqliteTables =
    "(SELECT 'main' AS TABLE_CATALOG, 'dbo' AS TABLE_SCHEMA, name COLLATE NOCASE AS TABLE_NAME, "
    "CASE type WHEN 'view' THEN 'VIEW' ELSE 'BASE TABLE' END AS TABLE_TYPE FROM sqlite_master "
    "WHERE type IN ('table','view') AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\')";

// cid counts from 0, hence the + 1 for the ordinal. A default of 0 is reported as (0), while one
// that already starts with a parenthesis is kept. Key columns count as not nullable even when
// notnull is 0. The tsn_ functions are not built into SQLite, so the connection must have them
// registered.
constexpr const char* kSqliteColumns =
    "(SELECT 'main' AS TABLE_CATALOG, 'dbo' AS TABLE_SCHEMA, m.name COLLATE NOCASE AS TABLE_NAME, "
    "p.name COLLATE NOCASE AS COLUMN_NAME, p.cid + 1 AS ORDINAL_POSITION, "
    "CASE WHEN p.dflt_value IS NULL THEN NULL WHEN substr(p.dflt_value,1,1) = '(' THEN "
    "p.dflt_value "
    "ELSE '(' || p.dflt_value || ')' END AS COLUMN_DEFAULT, "
    "CASE WHEN p.\"notnull\" <> 0 OR p.pk > 0 THEN 'NO' ELSE 'YES' END AS IS_NULLABLE, "
    "tsn_typename(p.type) AS DATA_TYPE, tsn_typelen(p.type) AS CHARACTER_MAXIMUM_LENGTH, "
    "tsn_typescale(p.type) AS NUMERIC_SCALE "
    "FROM sqlite_master m JOIN pragma_table_info(m.name) p "
    "WHERE m.type IN ('table','view') AND m.name NOT LIKE 'sqlite\\_%' ESCAPE '\\')";

// Column names are in lower case because PostgreSQL folds the unquoted names of the calling query
// the same way. The collation tessaron_ci must exist in the database, and tables of the current
// schema are reported under dbo.
constexpr const char* kPgTables =
    "(SELECT table_catalog::text AS table_catalog, 'dbo'::text AS table_schema, "
    "table_name::text COLLATE tessaron_ci AS table_name, table_type::text AS table_type "
    "FROM information_schema.tables WHERE table_schema = current_schema())";

// Maps PostgreSQL types back to SQL Server names, roughly the reverse of PgType; a change to one
// usually needs the other. The domain name is looked at before udt_name, which for a domain column
// gives the base type. The mapping is not one to one: varchar reads back as nvarchar, and a
// decimal(19,4) as money, since both are stored as numeric(19,4).
constexpr const char* kPgColumns =
    "(SELECT c.table_catalog::text AS table_catalog, 'dbo'::text AS table_schema, "
    "c.table_name::text COLLATE tessaron_ci AS table_name, "
    "c.column_name::text COLLATE tessaron_ci AS column_name, "
    "c.ordinal_position::smallint AS ordinal_position, "
    "CASE WHEN c.column_default IS NULL THEN NULL ELSE '(' || c.column_default || ')' END AS "
    "column_default, "
    "c.is_nullable::text AS is_nullable, "
    "(CASE COALESCE(c.domain_name, c.udt_name)::text WHEN 'tsn_datetime' THEN 'datetime' "
    "WHEN 'tsn_bit' THEN 'bit' WHEN 'varchar' THEN 'nvarchar' WHEN 'text' THEN 'ntext' "
    "WHEN 'bpchar' THEN 'nchar' WHEN 'int4' THEN 'int' WHEN 'int2' THEN 'smallint' "
    "WHEN 'int8' THEN 'bigint' WHEN 'float8' THEN 'float' WHEN 'float4' THEN 'real' "
    "WHEN 'numeric' THEN (CASE WHEN c.numeric_precision = 19 AND c.numeric_scale = 4 THEN 'money' "
    "ELSE 'decimal' END) WHEN 'bytea' THEN 'image' ELSE c.data_type::text END) AS data_type, "
    "(CASE WHEN c.udt_name IN ('varchar','bpchar') THEN c.character_maximum_length::int "
    "WHEN c.udt_name = 'text' THEN 1073741823 END) AS character_maximum_length, "
    "c.numeric_scale::int AS numeric_scale "
    "FROM information_schema.columns c WHERE c.table_schema = current_schema())";

// Expects a lower-cased name. The types listed here get COLLATE NOCASE when a column is created in
// SQLite.
bool IsTextType(const std::string& t) {
    static const char* const kText[] = {"nvarchar", "varchar",          "nchar",  "char", "ntext",
                                        "text",     "uniqueidentifier", "sysname"};
    for (const char* k : kText)
        if (t == k) return true;
    return false;
}

// Works on one statement and is used for a single Run. The context is held by reference, so it
// must outlive the object.
class Translator {
public:
    Translator(std::string_view sql, SqlDialect dialect, const SqlTranslateContext& ctx)
        : m_t(Tokenize(sql)), m_dialect(dialect), m_ctx(ctx) {}

    std::string Run() {
        RewriteDdl();
        // The size is read again on each turn because RewriteTop may insert a LIMIT token. Types
        // replaced by RewriteDdl are Punct by now, so this loop passes over them.
        for (size_t i = 0; i < m_t.size(); ++i) RewriteToken(i);
        std::string out;
        for (const Token& tok : m_t) out += tok.text;
        return out;
    }

private:
    bool Pg() const { return m_dialect == SqlDialect::PostgreSQL; }

    // Index of the next token that is neither space nor comment, or m_t.size().
    size_t Next(size_t i) const {
        // Stepping before the test makes Next(m_t.size()) return m_t.size() again, so calls can be
        // chained past the end without checks. It also lets size_t(-1) wrap to 0, which finds the
        // first token.
        for (++i; i < m_t.size(); ++i)
            if (m_t[i].kind != Kind::Space && m_t[i].kind != Kind::Comment) return i;
        return m_t.size();
    }
    // An index past the end gives false, which suits the results of Next. Bracketed and quoted
    // names have other kinds, so a column called [top] does not match the keyword.
    bool IsWord(size_t i, std::string_view w) const {
        return i < m_t.size() && m_t[i].kind == Kind::Word && EqNoCase(m_t[i].text, w);
    }
    bool IsPunct(size_t i, std::string_view p) const {
        return i < m_t.size() && m_t[i].kind == Kind::Punct && m_t[i].text == p;
    }
    // Empties the tokens but leaves them in the vector; erasing them would shift the indexes that
    // the callers still hold.
    void Blank(size_t from, size_t to) {  // [from, to)
        for (size_t k = from; k < to && k < m_t.size(); ++k) m_t[k] = {Kind::Space, ""};
    }

    void RewriteToken(size_t i) {
        Token& tok = m_t[i];
        switch (tok.kind) {
            case Kind::NStr:
                tok.text.erase(0, 1);
                tok.kind = Kind::Str;
                return;
            case Kind::Bracket:
                tok.text = BracketToQuoted(tok.text, Pg());
                tok.kind = Kind::DQuote;
                return;
            case Kind::Word:
                // RewriteTop can grow the vector and so leave `tok` dangling; nothing may use the
                // reference after this call.
                RewriteWord(i);
                return;
            default:
                return;
        }
    }

    void RewriteWord(size_t i) {
        const std::string w = Lower(m_t[i].text);
        size_t n = Next(i);
        if (w == "@@identity") {
            // The variable has no parentheses, so they are part of the replacement. For
            // SCOPE_IDENTITY() the statement's own pair stays in place, and just the name is
            // replaced.
            m_t[i].text = Pg() ? "lastval()" : "last_insert_rowid()";
        } else if (w == "scope_identity" && IsPunct(n, "(")) {
            m_t[i].text = Pg() ? "lastval" : "last_insert_rowid";
        } else if (w == "@@servername") {
            m_t[i] = {Kind::Str, QuoteLiteral(m_ctx.serverName)};
        } else if (w == "@@version") {
            m_t[i] = {Kind::Str, QuoteLiteral(m_ctx.version)};
        } else if (w == "isnull" && IsPunct(n, "(")) {
            m_t[i].text = "COALESCE";
        } else if ((w == "left" || w == "right") && IsPunct(n, "(") && !Pg()) {
            // The parenthesis test separates the function from LEFT JOIN. PostgreSQL has left()
            // and right() of its own, so the call is renamed for SQLite alone.
            m_t[i].text = "tsn_" + w;
        } else if ((w == "dateadd" || w == "datediff" || w == "datepart") && IsPunct(n, "(")) {
            // The date part is a bare word that the backend would read as a column name, so
            // DATEADD(Day, 1, d) becomes DATEADD('day', 1, d). The function name is kept, which
            // means the backend has to provide functions with these names.
            size_t part = Next(n);
            if (part < m_t.size() && m_t[part].kind == Kind::Word)
                m_t[part] = {Kind::Str, QuoteLiteral(Lower(m_t[part].text))};
        } else if (w == "set" && IsWord(n, "nocount")) {
            size_t v = Next(n);
            if (IsWord(v, "on") || IsWord(v, "off")) {
                // The semicolon goes too, so no empty statement is left in front: "SET NOCOUNT ON;
                // SELECT 1" keeps just the SELECT. The SET of an UPDATE fails the nocount test and
                // is untouched.
                size_t end = v + 1;
                size_t semi = Next(v);
                if (IsPunct(semi, ";")) end = semi + 1;
                Blank(i, end);
            }
        } else if (w == "information_schema" && IsPunct(n, ".")) {
            size_t name = Next(n);
            if (IsWord(name, "tables") || IsWord(name, "columns")) {
                bool tables = IsWord(name, "tables");
                std::string sub = Pg() ? (tables ? kPgTables : kPgColumns)
                                       : (tables ? kSqliteTables : kSqliteColumns);
                // A subquery without an alias gets the view's own name, so a qualified reference
                // such as TABLES.TABLE_NAME still resolves. Adding it next to an existing alias
                // would be a syntax error.
                if (!HasAlias(Next(name))) sub += tables ? " AS \"tables\"" : " AS \"columns\"";
                Blank(i, name + 1);
                // Stored after the blanking, which also covers index i. As Punct the long text is
                // not scanned again, and the words TABLES or COLUMNS behind it are already gone.
                m_t[i] = {Kind::Punct, sub};
            }
        } else if (w == "select") {
            RewriteTop(i);
        } else if (w == "as" && n < m_t.size() &&
                   (m_t[n].kind == Kind::Str || m_t[n].kind == Kind::NStr)) {
            // SELECT ... AS 'ID': a column alias written as a text literal.
            std::string alias = m_t[n].text.substr(m_t[n].kind == Kind::NStr ? 2 : 1);
            if (!alias.empty() && alias.back() == '\'') alias.pop_back();
            std::string folded;
            for (size_t k = 0; k < alias.size(); ++k) {
                folded += alias[k];
                if (alias[k] == '\'' && k + 1 < alias.size() && alias[k + 1] == '\'') ++k;
            }
            m_t[n] = {Kind::DQuote, QuoteIdent(folded)};
        }
    }

    // Expects the index of the token behind the table name. A word counts as an alias unless it is
    // a keyword that can follow a table, so AS itself also gives true. Punctuation and the end of
    // the text give false.
    bool HasAlias(size_t i) const {
        if (i >= m_t.size()) return false;
        if (m_t[i].kind == Kind::DQuote || m_t[i].kind == Kind::Bracket) return true;
        if (m_t[i].kind != Kind::Word) return false;
        static const char* const kNotAlias[] = {
            "where", "order", "group", "having", "join",      "inner", "left", "right",   "outer",
            "cross", "on",    "union", "except", "intersect", "limit", "full", "natural", "using"};
        for (const char* k : kNotAlias)
            if (EqNoCase(m_t[i].text, k)) return false;
        return true;
    }

    // SELECT [DISTINCT|ALL] TOP n ... -> SELECT ... LIMIT n, the LIMIT going where this SELECT ends
    // (a closing parenthesis of its level, a ';', or the end of the text).
    void RewriteTop(size_t select) {
        size_t k = Next(select);
        if (IsWord(k, "distinct") || IsWord(k, "all")) k = Next(k);
        if (!IsWord(k, "top")) return;
        size_t v = Next(k);
        size_t last = v;
        std::string count;
        if (v < m_t.size() && m_t[v].kind == Kind::Number) {
            count = m_t[v].text;
        } else if (IsPunct(v, "(")) {
            size_t num = Next(v);
            size_t close = Next(num);
            // Nothing has been blanked up to here, so a count that is not a single number leaves
            // the statement as it was.
            if (num >= m_t.size() || m_t[num].kind != Kind::Number || !IsPunct(close, ")")) return;
            count = m_t[num].text;
            last = close;
        } else {
            return;
        }
        Blank(k, last + 1);
        // Depth counts the parentheses opened since this SELECT. In (SELECT TOP 3 a FROM f(x)) the
        // first closing one takes it from 1 to 0, the second finds 0 and is the end, so LIMIT 3
        // goes between the two.
        int depth = 0;
        size_t end = m_t.size();
        for (size_t j = last + 1; j < m_t.size(); ++j) {
            if (IsPunct(j, "(")) ++depth;
            if (IsPunct(j, ")") && depth-- == 0) {
                end = j;
                break;
            }
            if (IsPunct(j, ";") && depth == 0) {
                end = j;
                break;
            }
        }
        while (end > 0 && (m_t[end - 1].kind == Kind::Space)) --end;
        // The insertion point lies behind the SELECT even after the spaces are trimmed, so the
        // caller's index stays valid while the tokens after it move up by one. The count of a
        // nested SELECT is placed when the main loop gets there.
        m_t.insert(m_t.begin() + static_cast<std::ptrdiff_t>(end),
                   Token{Kind::Punct, " LIMIT " + count});
    }

    // CREATE TABLE name ( col type ..., ... ) and ALTER TABLE name ADD col type ...
    void RewriteDdl() {
        for (size_t i = Next(static_cast<size_t>(-1)); i < m_t.size(); i = Next(i)) {
            if (IsWord(i, "create") && IsWord(Next(i), "table")) {
                // The three steps pass TABLE and the name, taken as one token, and land on what
                // should be the opening parenthesis.
                size_t open = Next(Next(Next(i)));
                if (!IsPunct(open, "(")) continue;
                size_t k = open;
                while (k < m_t.size()) {
                    // k is the opening parenthesis or the comma before an element, and the call
                    // returns the delimiter behind it. A comma means another element follows;
                    // anything else ends the list.
                    k = ColumnDefinition(Next(k));
                    if (!IsPunct(k, ",")) break;
                }
                i = k;
            } else if (IsWord(i, "alter") && IsWord(Next(i), "table")) {
                size_t add = Next(Next(Next(i)));
                if (!IsWord(add, "add")) continue;
                size_t col = Next(add);
                if (IsWord(col, "column")) col = Next(col);
                i = ColumnDefinition(col);
                if (i >= m_t.size()) break;
            }
        }
    }

    // Rewrites one element of a column list starting at `start`; returns the index of the ',' or
    // ')' that ends it (or m_t.size()).
    size_t ColumnDefinition(size_t start) {
        // Finds the end first, so the later searches cannot run into the next column. The comma in
        // decimal(10,2) is at depth 1 and does not count. A semicolon outside parentheses ends the
        // element as well.
        size_t end = start;
        int depth = 0;
        for (; end < m_t.size(); ++end) {
            if (IsPunct(end, "(")) ++depth;
            if (IsPunct(end, ")")) {
                if (depth == 0) break;
                --depth;
            }
            if (IsPunct(end, ",") && depth == 0) break;
            if (IsPunct(end, ";") && depth == 0) break;
        }
        if (start >= m_t.size()) return end;
        // An element that starts with one of these words is a table constraint or index and has no
        // column type to map.
        static const char* const kConstraint[] = {"constraint", "primary", "unique",
                                                  "foreign",    "check",   "index"};
        for (const char* k : kConstraint)
            if (IsWord(start, k)) return end;
        size_t type = Next(start);
        if (type >= end || m_t[type].kind != Kind::Word) return end;
        std::string name = Lower(m_t[type].text);
        size_t typeEnd = type;  // last token of the type (with its arguments)
        std::string args;
        size_t open = Next(type);
        if (IsPunct(open, "(") && open < end) {
            size_t k = open;
            while (k < end && !IsPunct(k, ")")) ++k;
            // Next skips spaces and comments, so ( 10 , 2 ) is collected as 10,2.
            for (size_t a = Next(open); a < k; a = Next(a)) args += m_t[a].text;
            typeEnd = k;
        }
        // IDENTITY [(seed, step)] anywhere in the element.
        bool identity = false;
        for (size_t k = Next(typeEnd); k < end; k = Next(k)) {
            if (IsWord(k, "identity")) {
                identity = true;
                size_t last = k;
                size_t o = Next(k);
                if (IsPunct(o, "(")) {
                    last = o;
                    while (last < end && !IsPunct(last, ")")) ++last;
                }
                // Seed and step are removed with the keyword; the numbering is then the backend's
                // own.
                Blank(k, last + 1);
            }
        }
        std::string mapped;
        if (identity) {
            if (Pg()) {
                // BY DEFAULT still lets an INSERT supply its own value. Types other than bigint
                // become integer here.
                mapped = (name == "bigint" ? "bigint" : "integer") +
                         std::string(" GENERATED BY DEFAULT AS IDENTITY");
            } else {
                // SQLite accepts AUTOINCREMENT only right after INTEGER PRIMARY KEY, so the key is
                // declared here and the element's own PRIMARY KEY is blanked, since a second one
                // would be an error. "Id int IDENTITY(1,1) PRIMARY KEY" thus becomes "Id INTEGER
                // PRIMARY KEY AUTOINCREMENT".
                mapped = "INTEGER PRIMARY KEY AUTOINCREMENT";
                for (size_t k = Next(typeEnd); k < end; k = Next(k))
                    if (IsWord(k, "primary") && IsWord(Next(k), "key")) Blank(k, Next(k) + 1);
            }
        } else if (Pg()) {
            mapped = PgType(name, args);
        } else {
            mapped = "";
            for (size_t k = type; k <= typeEnd; ++k) mapped += m_t[k].text;
            if (IsTextType(name)) mapped += " COLLATE NOCASE";
            // SQLite keeps text of any length; the declared one holds through a check named after
            // the column, as the other backend's type holds it.
            if ((name == "nvarchar" || name == "varchar" || name == "nchar" || name == "char") &&
                IsDigits(args)) {
                // The check ends up inside a Punct token that the later pass does not open, so a
                // bracketed name must be converted now. Name nvarchar(50) gets CONSTRAINT
                // "Name_length" CHECK (length(Name) <= 50); with max or no length there is no
                // check.
                const std::string column = ColumnName(start);
                mapped += " CONSTRAINT " + QuoteIdent(Unquoted(column) + "_length") +
                          " CHECK (length(" + column + ") <= " + args + ")";
            }
        }
        Blank(type, typeEnd + 1);
        // The whole type collapses into this one token. No token has moved, so `end` is still the
        // right index to return.
        m_t[type] = {Kind::Punct, mapped};
        return end;
    }

    // The column name at `i` as the backend writes it.
    std::string ColumnName(size_t i) const {
        if (m_t[i].kind == Kind::Bracket) return BracketToQuoted(m_t[i].text, Pg());
        return m_t[i].text;
    }
    // Reverses QuoteIdent, so that a suffix can be added before the name is quoted again. The k +
    // 2 bound keeps the closing quote from being taken as the second half of a pair: "a""b" gives
    // a"b.
    static std::string Unquoted(const std::string& name) {
        if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
            std::string out;
            for (size_t k = 1; k + 1 < name.size(); ++k) {
                out += name[k];
                if (name[k] == '"' && k + 2 < name.size() && name[k + 1] == '"') ++k;
            }
            return out;
        }
        return name;
    }
    // Empty text gives false, so a type declared without a length gets no length check.
    static bool IsDigits(const std::string& s) {
        if (s.empty()) return false;
        for (char c : s)
            if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        return true;
    }

    // Expects a lower-cased name; args hold no spaces. nvarchar(50) becomes varchar(50), while max
    // or a missing length gives text. Names not listed, such as bigint, pass through without their
    // arguments. tsn_datetime, tsn_bit and tessaron_ci are not built into PostgreSQL and must
    // exist in the database.
    static std::string PgType(const std::string& name, const std::string& args) {
        const bool max = EqNoCase(args, "max");
        if (name == "nvarchar" || name == "varchar" || name == "sysname")
            return (max || args.empty() ? std::string("text") : "varchar(" + args + ")") +
                   " COLLATE tessaron_ci";
        if (name == "nchar" || name == "char")
            return "char(" + (args.empty() ? std::string("1") : args) + ") COLLATE tessaron_ci";
        if (name == "ntext" || name == "text") return "text COLLATE tessaron_ci";
        if (name == "uniqueidentifier") return "varchar(36) COLLATE tessaron_ci";
        if (name == "datetime" || name == "smalldatetime" || name == "datetime2")
            return "tsn_datetime";
        if (name == "bit") return "tsn_bit";
        if (name == "int" || name == "integer") return "integer";
        if (name == "tinyint") return "smallint";
        if (name == "float") return "double precision";
        if (name == "money" || name == "smallmoney") return "numeric(19,4)";
        if (name == "image" || name == "varbinary" || name == "binary") return "bytea";
        if ((name == "decimal" || name == "numeric") && !args.empty())
            return name + "(" + args + ")";
        return name;
    }

    std::vector<Token> m_t;
    SqlDialect m_dialect;
    const SqlTranslateContext& m_ctx;
};

// True when the text may hold a form the translator rewrites: a bracket, an @@ variable, an N''
// literal, a quoted alias or one of the words the rewrites start at. Most statements of a running
// server hold none and go to the backend as they are.
bool NeedsTranslation(std::string_view s) {
    // A new rewrite in Translator needs its starting word here, or statements that hold no other
    // trigger skip it. SELECT is absent because its rewrite depends on TOP, and the @@ variables
    // are caught by the @ test below.
    static const char* const kWords[] = {"top",
                                         "isnull",
                                         "left",
                                         "right",
                                         "dateadd",
                                         "datediff",
                                         "datepart",
                                         "set",
                                         "information_schema",
                                         "as",
                                         "create",
                                         "alter",
                                         "scope_identity"};
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '[' || c == '@') return true;
        // Comments and plain literals are stepped over, so a word like "top" inside them does not
        // cause a full translation.
        if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
            size_t e = s.find('\n', i);
            i = e == std::string_view::npos ? s.size() : e;
            continue;
        }
        if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
            size_t e = s.find("*/", i + 2);
            i = e == std::string_view::npos ? s.size() : e + 2;
            continue;
        }
        if (c == '\'') {
            i = QuotedEnd(s, i, '\'');
            continue;
        }
        if (IsWordStart(c)) {
            size_t j = i + 1;
            while (j < s.size() && IsWordChar(static_cast<unsigned char>(s[j]))) ++j;
            std::string_view w = s.substr(i, j - i);
            // The N must be a word by itself with the quote directly behind it; this test comes
            // before the jump to j, where the literal would look like a plain one.
            if ((c == 'N' || c == 'n') && j == i + 1 && j < s.size() && s[j] == '\'') return true;
            // The longest entry, information_schema, has 18 characters, so longer words skip the
            // comparisons.
            if (w.size() <= 18)
                for (const char* k : kWords)
                    if (EqNoCase(w, k)) return true;
            i = j;
            continue;
        }
        ++i;
    }
    return false;
}

}  // namespace

std::string TranslateSql(std::string_view sql, SqlDialect dialect,
                         const SqlTranslateContext& context) {
    if (!NeedsTranslation(sql)) return std::string(sql);
    return Translator(sql, dialect, context).Run();
}

// Turns ? and ?N into the $N form of PostgreSQL; SQLite reads both itself, so its text is returned
// as it is. A bare marker takes one more than the highest number so far, as in SQLite: "?, ?5, ?"
// becomes "$1, $5, $6".
std::string NumberParameterMarkers(std::string_view sql, SqlDialect dialect) {
    if (dialect == SqlDialect::SQLite || sql.find('?') == std::string_view::npos)
        return std::string(sql);
    std::vector<Token> tokens = Tokenize(sql);
    std::string out;
    out.reserve(sql.size() + 8);
    long highest = 0;
    for (size_t i = 0; i < tokens.size(); ++i) {
        const Token& t = tokens[i];
        if (t.kind != Kind::Punct || t.text != "?") {
            out += t.text;
            continue;
        }
        long number = 0;
        // The digits must follow the question mark directly, as a space would be a token in
        // between. Number tokens may hold letters or dots, hence the digit test, and the limit of
        // six characters keeps stol within range.
        const bool numbered =
            i + 1 < tokens.size() && tokens[i + 1].kind == Kind::Number &&
            tokens[i + 1].text.find_first_not_of("0123456789") == std::string::npos &&
            tokens[i + 1].text.size() <= 6;
        if (numbered) {
            number = std::stol(tokens[i + 1].text);
            // Skips the number token, whose digits are already part of the $N written below.
            ++i;
        } else {
            number = highest + 1;
        }
        if (number > highest) highest = number;
        out += "$" + std::to_string(number);
    }
    return out;
}

}  // namespace tessaron
