#include "server/runtime/ListFilter.h"

#include <vector>

#include "foundation/records/BPException.h"
#include "platform/variant/ComVariant.h"
#include "server/sql/SqlText.h"

namespace tessaron::server {

namespace {

using K = ListColumnKind;

#define TASK_COLUMNS                                                    \
    {u"SYS_INST_TASKS", u"TASK_ID", K::Number, nullptr},                \
        {u"SYS_INST_TASKS", u"TASK_WfCat", K::Text, nullptr},           \
        {u"SYS_INST_TASKS", u"TASK_WfName", K::Text, nullptr},          \
        {u"SYS_INST_TASKS", u"TASK_Enable", K::Number, nullptr},        \
        {u"SYS_INST_TASKS", u"TASK_Finished", K::Number, nullptr},      \
        {u"SYS_INST_TASKS", u"TASK_ApproveReject", K::Number, nullptr}, \
        {u"SYS_INST_TASKS", u"TASK_Status", K::Number, nullptr},        \
        {u"SYS_INST_TASKS", u"TASK_Initiator", K::Text, nullptr},       \
        {u"SYS_INST_TASKS", u"TASK_CreateTime", K::Date, nullptr},      \
        {u"SYS_INST_TASKS", u"TASK_FinishTime", K::Date, nullptr},      \
        {u"SYS_INST_TASKS", u"TASK_Priority", K::Number, nullptr},      \
        {u"SYS_INST_TASKS", u"TASK_Name", K::Text, nullptr},            \
        {u"SYS_INST_TASKS", u"TASK_OPUID", K::Text, nullptr},           \
        {u"SYS_INST_TASKS", u"TASK_OPTime", K::Date, nullptr}, {        \
        u"", u"Z_TaskName", K::Text, u"ISNULL(TASK_Name,TASK_WfName)"   \
    }

const ListColumn kMyRequestColumns[] = {TASK_COLUMNS};

// The users table without USER_PWD: a password column must not be open to comparisons, or
// LIKE would let anyone guess it.
const ListColumn kAccessibleTaskColumns[] = {
    TASK_COLUMNS,
    {u"", u"Z_UserName", K::Text, u"ISNULL(USER_DspName,TASK_Initiator)"},
    {u"SYS_BPS_USERS", u"USER_Account", K::Text, nullptr},
    {u"SYS_BPS_USERS", u"USER_HRID", K::Text, nullptr},
    {u"SYS_BPS_USERS", u"USER_DspName", K::Text, nullptr},
    {u"SYS_BPS_USERS", u"USER_Email", K::Text, nullptr},
    {u"SYS_BPS_USERS", u"USER_Tel", K::Text, nullptr},
    {u"SYS_BPS_USERS", u"USER_Mb", K::Text, nullptr},
    {u"SYS_BPS_USERS", u"USER_Fax", K::Text, nullptr},
    {u"SYS_BPS_USERS", u"USER_JoinDate", K::Date, nullptr},
    {u"SYS_BPS_USERS", u"USER_CostCenter", K::Text, nullptr},
    {u"SYS_BPS_USERS", u"USER_LocationCode", K::Text, nullptr},
    {u"SYS_BPS_USERS", u"USER_Language", K::Text, nullptr},
    {u"SYS_BPS_USERS", u"USER_IsOut", K::Number, nullptr},
    {u"SYS_BPS_USERS", u"USER_PostConfirm", K::Number, nullptr},
    {u"SYS_BPS_USERS", u"USER_ProcessConfirm", K::Number, nullptr},
    {u"SYS_BPS_USERS", u"USER_ForwardConfirm", K::Number, nullptr},
    {u"SYS_BPS_USERS", u"USER_RecedeConfirm", K::Number, nullptr},
    {u"SYS_BPS_USERS", u"USER_Delete", K::Number, nullptr},
    {u"SYS_BPS_USERS", u"USER_DataAccess", K::Number, nullptr},
    {u"SYS_BPS_USERS", u"USER_Agent", K::Text, nullptr},
};

#undef TASK_COLUMNS

const ListColumn kNodeHistoryColumns[] = {
    {u"SYS_INST_PRCS", u"PRC_ID", K::Number, nullptr},
    {u"SYS_INST_PRCS", u"PRC_TaskID", K::Number, nullptr},
    {u"SYS_INST_PRCS", u"PRC_IsShareProc", K::Number, nullptr},
    {u"SYS_INST_PRCS", u"PRC_IsRecedeProc", K::Number, nullptr},
    {u"SYS_INST_PRCS", u"PRC_Type", K::Number, nullptr},
    {u"SYS_INST_PRCS", u"PRC_NodeName", K::Text, nullptr},
    {u"SYS_INST_PRCS", u"PRC_SelActName", K::Text, nullptr},
    {u"SYS_INST_PRCS", u"PRC_ProcUser", K::Text, nullptr},
    {u"SYS_INST_PRCS", u"PRC_RecvTime", K::Date, nullptr},
    {u"SYS_INST_PRCS", u"PRC_OpenTime", K::Date, nullptr},
    {u"SYS_INST_PRCS", u"PRC_ProcTime", K::Date, nullptr},
    {u"SYS_INST_PRCS", u"PRC_Finished", K::Number, nullptr},
    {u"SYS_INST_PRCS", u"PRC_Note", K::Text, nullptr},
    {u"SYS_INST_PRCS", u"PRC_LastNotifyTime", K::Date, nullptr},
    {u"SYS_INST_PRCS", u"PRC_NotifyCount", K::Number, nullptr},
    {u"SYS_INST_PRCS", u"PRC_ExpireNotifyFrom", K::Date, nullptr},
    {u"SYS_INST_PRCS", u"PRC_NotifyEvery", K::Number, nullptr},
    {u"SYS_INST_PRCS", u"PRC_ExpireProcFrom", K::Date, nullptr},
    {u"SYS_INST_PRCS", u"PRC_FormFile", K::Text, nullptr},
};

enum class Tok { End, Name, Text, Number, Minus, Op, LParen, RParen, Comma };

struct Token {
    Tok kind = Tok::End;
    std::u16string text;                // Text: the value; Number: the digits; Op: the operator
    std::vector<std::u16string> parts;  // Name: one or two parts
    bool bracketed = false;             // Name written as [name]: never a keyword
    int position = 0;                   // 1-based character position
};

bool IsAsciiLetter(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}
bool IsDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}
bool IsNameChar(char16_t c) {
    return IsAsciiLetter(c) || IsDigit(c) || c == u'_';
}
bool IsSpace(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

bool SameAscii(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char16_t x = a[i], y = b[i];
        if (x >= u'a' && x <= u'z') x = static_cast<char16_t>(x - 32);
        if (y >= u'a' && y <= u'z') y = static_cast<char16_t>(y - 32);
        if (x != y) return false;
    }
    return true;
}

class Refused {
public:
    explicit Refused(int at) : position(at) {}
    int position;
};

class Lexer {
public:
    explicit Lexer(const std::u16string& text) : m_t(text) {}

    std::vector<Token> Run() {
        std::vector<Token> tokens;
        for (;;) {
            while (m_i < m_t.size() && IsSpace(m_t[m_i])) ++m_i;
            Token tok;
            tok.position = static_cast<int>(m_i) + 1;
            if (m_i >= m_t.size()) {
                tokens.push_back(tok);
                return tokens;
            }
            const char16_t c = m_t[m_i];
            if (c == u'\'' ||
                ((c == u'N' || c == u'n') && m_i + 1 < m_t.size() && m_t[m_i + 1] == u'\'')) {
                if (c != u'\'') ++m_i;
                tok.kind = Tok::Text;
                tok.text = Quoted(tok.position);
            } else if (IsDigit(c)) {
                tok.kind = Tok::Number;
                tok.text = Digits(tok.position);
            } else if (IsAsciiLetter(c) || c == u'_' || c == u'[') {
                tok.kind = Tok::Name;
                tok.bracketed = c == u'[';
                tok.parts.push_back(NamePart(tok.position));
                while (
                    m_i + 1 < m_t.size() && m_t[m_i] == u'.' &&
                    (IsAsciiLetter(m_t[m_i + 1]) || m_t[m_i + 1] == u'_' || m_t[m_i + 1] == u'[')) {
                    ++m_i;
                    tok.parts.push_back(NamePart(static_cast<int>(m_i) + 1));
                    tok.bracketed = true;  // a qualified name is never a keyword
                }
                if (tok.parts.size() > 2) throw Refused(tok.position);
            } else if (c == u'-') {
                tok.kind = Tok::Minus;
                ++m_i;
            } else if (c == u'(' || c == u')' || c == u',') {
                tok.kind = c == u'(' ? Tok::LParen : c == u')' ? Tok::RParen : Tok::Comma;
                ++m_i;
            } else if (c == u'=' || c == u'<' || c == u'>' || c == u'!') {
                tok.kind = Tok::Op;
                tok.text = Operator(tok.position);
            } else {
                throw Refused(tok.position);
            }
            tokens.push_back(std::move(tok));
        }
    }

private:
    std::u16string Quoted(int position) {
        std::u16string value;
        ++m_i;  // the opening quote
        for (;;) {
            if (m_i >= m_t.size()) throw Refused(position);
            const char16_t c = m_t[m_i++];
            if (c == u'\0') throw Refused(static_cast<int>(m_i));
            if (c != u'\'') {
                value += c;
            } else if (m_i < m_t.size() && m_t[m_i] == u'\'') {
                value += u'\'';
                ++m_i;
            } else {
                return value;
            }
        }
    }

    std::u16string Digits(int position) {
        std::u16string digits;
        while (m_i < m_t.size() && IsDigit(m_t[m_i])) digits += m_t[m_i++];
        if (m_i < m_t.size() && m_t[m_i] == u'.') {
            digits += m_t[m_i++];
            if (m_i >= m_t.size() || !IsDigit(m_t[m_i])) throw Refused(position);
            while (m_i < m_t.size() && IsDigit(m_t[m_i])) digits += m_t[m_i++];
        }
        // "1e5", "1abc", "0x10": a number runs straight into a name.
        if (m_i < m_t.size() && (IsNameChar(m_t[m_i]) || m_t[m_i] == u'.')) throw Refused(position);
        return digits;
    }

    std::u16string NamePart(int position) {
        std::u16string name;
        if (m_t[m_i] == u'[') {
            ++m_i;
            while (m_i < m_t.size() && IsNameChar(m_t[m_i])) name += m_t[m_i++];
            if (m_i >= m_t.size() || m_t[m_i] != u']' || name.empty()) throw Refused(position);
            ++m_i;
            return name;
        }
        while (m_i < m_t.size() && IsNameChar(m_t[m_i])) name += m_t[m_i++];
        return name;
    }

    std::u16string Operator(int position) {
        static constexpr const char16_t* kOps[] = {u"<=", u">=", u"<>", u"!=", u"=", u"<", u">"};
        for (const char16_t* op : kOps) {
            const std::u16string_view v(op);
            if (m_t.compare(m_i, v.size(), v) == 0) {
                m_i += v.size();
                return std::u16string(v == u"!=" ? u"<>" : v);
            }
        }
        throw Refused(position);
    }

    const std::u16string& m_t;
    std::size_t m_i = 0;
};

// An operand as it will be written, with what it is.
struct Operand {
    enum What { Column, Text, Number } what;
    K kind = K::Text;     // of a column
    std::u16string sql;   // a column's expression, a number's digits
    std::u16string text;  // a text literal's value
};

class Parser {
public:
    Parser(std::vector<Token> tokens, ListColumns columns, DbBackend backend)
        : m_tokens(std::move(tokens)), m_columns(columns), m_backend(backend) {}

    CString Filter() {
        CString sql = Or(0);
        if (Peek().kind != Tok::End) throw Refused(Peek().position);
        return sql;
    }

    CString Order() {
        CString sql;
        for (;;) {
            const Token& name = Next();
            if (name.kind != Tok::Name || IsKeyword(name)) throw Refused(name.position);
            sql += CString(FindColumn(name).sql);
            if (Keyword(u"ASC")) {
                sql += u" ASC";
            } else if (Keyword(u"DESC")) {
                sql += u" DESC";
            }
            if (Peek().kind == Tok::End) return sql;
            const Token& comma = Next();
            if (comma.kind != Tok::Comma) throw Refused(comma.position);
            sql += u", ";
        }
    }

private:
    const Token& Peek() const { return m_tokens[m_pos]; }
    const Token& Next() {
        const Token& t = m_tokens[m_pos];
        if (t.kind != Tok::End) ++m_pos;
        return t;
    }

    static bool IsKeyword(const Token& t) {
        if (t.kind != Tok::Name || t.bracketed) return false;
        for (const char16_t* k : {u"AND", u"OR", u"NOT", u"LIKE", u"IS", u"NULL", u"ASC", u"DESC"})
            if (SameAscii(t.parts[0], k)) return true;
        return false;
    }

    bool IsWord(const Token& t, const char16_t* word) const {
        return t.kind == Tok::Name && !t.bracketed && SameAscii(t.parts[0], word);
    }

    bool Keyword(const char16_t* word) {
        if (!IsWord(Peek(), word)) return false;
        ++m_pos;
        return true;
    }

    void Expect(const char16_t* word) {
        if (!Keyword(word)) throw Refused(Peek().position);
    }

    Operand FindColumn(const Token& name) const {
        const std::u16string& column = name.parts.back();
        for (const ListColumn& c : m_columns) {
            if (!SameAscii(c.name, column)) continue;
            if (name.parts.size() == 2 &&
                (c.table[0] == u'\0' || !SameAscii(c.table, name.parts[0])))
                continue;
            return Operand{Operand::Column, c.kind, c.expression ? c.expression : c.name, {}};
        }
        throw Refused(name.position);
    }

    CString Or(int depth) {
        CString sql = And(depth);
        while (Keyword(u"OR")) sql += u" OR " + And(depth);
        return sql;
    }

    CString And(int depth) {
        CString sql = Not(depth);
        while (Keyword(u"AND")) sql += u" AND " + Not(depth);
        return sql;
    }

    CString Not(int depth) {
        if (depth >= kMaxListDepth) throw Refused(Peek().position);
        if (Keyword(u"NOT")) return u"NOT " + Not(depth + 1);
        if (Peek().kind == Tok::LParen) {
            ++m_pos;
            CString inner = Or(depth + 1);
            const Token& close = Next();
            if (close.kind != Tok::RParen) throw Refused(close.position);
            return u"(" + inner + u")";
        }
        return Predicate();
    }

    Operand ReadOperand() {
        const Token& t = Next();
        switch (t.kind) {
            case Tok::Name:
                if (IsKeyword(t)) throw Refused(t.position);
                return FindColumn(t);
            case Tok::Text:
                return Operand{Operand::Text, K::Text, {}, t.text};
            case Tok::Number:
                return Operand{Operand::Number, K::Number, t.text, {}};
            case Tok::Minus: {
                const Token& n = Next();
                if (n.kind != Tok::Number) throw Refused(n.position);
                return Operand{Operand::Number, K::Number, u"-" + n.text, {}};
            }
            default:
                throw Refused(t.position);
        }
    }

    static CString TextLiteral(const std::u16string& value) {
        return u"N'" + EscapeSqlQuotes(CString(value)) + u"'";
    }

    // An operand in a comparison; a text compared with a date column becomes the date's number.
    static CString Write(const Operand& o, const Operand& other, int position) {
        if (o.what == Operand::Column || o.what == Operand::Number) return CString(o.sql);
        if (other.what == Operand::Column && other.kind == K::Date) {
            CComVariant date(CString(o.text));
            if (date.ChangeType(VT_DATE) != S_OK) throw Refused(position);
            return FormatSqlDate(COleDateTime(date.date), FALSE);
        }
        return TextLiteral(o.text);
    }

    static bool IsTextual(const Operand& o) {
        return o.what == Operand::Text || (o.what == Operand::Column && o.kind == K::Text);
    }

    CString Predicate() {
        const int leftAt = Peek().position;
        const Operand left = ReadOperand();
        if (Keyword(u"IS")) {
            const bool negated = Keyword(u"NOT");
            Expect(u"NULL");
            if (left.what != Operand::Column) throw Refused(leftAt);
            return CString(left.sql) + (negated ? u" IS NOT NULL" : u" IS NULL");
        }
        const bool negated = Keyword(u"NOT");
        if (negated || IsWord(Peek(), u"LIKE")) {
            Expect(u"LIKE");
            const int rightAt = Peek().position;
            const Operand right = ReadOperand();
            if (!IsTextual(left)) throw Refused(leftAt);
            if (!IsTextual(right)) throw Refused(rightAt);
            const CString l =
                left.what == Operand::Text ? TextLiteral(left.text) : CString(left.sql);
            const CString r =
                right.what == Operand::Text ? TextLiteral(right.text) : CString(right.sql);
            const CString like = negated ? u" NOT LIKE " : u" LIKE ";
            const CString collate =
                m_backend == DbBackend::PostgreSQL ? u" COLLATE ucs_basic" : u"";
            return u"lower(" + l + u")" + collate + like + u"lower(" + r + u")";
        }
        const Token& op = Next();
        if (op.kind != Tok::Op) throw Refused(op.position);
        const int rightAt = Peek().position;
        const Operand right = ReadOperand();
        return Write(left, right, leftAt) + u" " + CString(op.text) + u" " +
               Write(right, left, rightAt);
    }

    std::vector<Token> m_tokens;
    ListColumns m_columns;
    DbBackend m_backend;
    std::size_t m_pos = 0;
};

template <class Build>
CString Translate(const CString& text, DWORD code, Build build) {
    CString trimmed = text;
    trimmed.Trim();
    if (trimmed.IsEmpty()) return CString();
    if (text.GetLength() > kMaxListText) throw CBPException(code, kMaxListText + 1);
    try {
        return build(Lexer(text.Str()).Run());
    } catch (const Refused& r) {
        throw CBPException(code, r.position);
    }
}

}  // namespace

ListColumns MyRequestColumns() {
    return kMyRequestColumns;
}
ListColumns AccessibleTaskColumns() {
    return kAccessibleTaskColumns;
}
ListColumns NodeHistoryColumns() {
    return kNodeHistoryColumns;
}

CString ListFilterSql(const CString& filter, ListColumns columns, DbBackend backend) {
    return Translate(filter, kErrListFilter, [&](std::vector<Token> tokens) {
        return Parser(std::move(tokens), columns, backend).Filter();
    });
}

CString ListOrderSql(const CString& order, ListColumns columns) {
    return Translate(order, kErrListOrder, [&](std::vector<Token> tokens) {
        return Parser(std::move(tokens), columns, DbBackend::SQLite).Order();
    });
}

}  // namespace tessaron::server
