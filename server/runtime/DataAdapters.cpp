/*
 * Carries out the transfers of the adapter steps: a filled XML text or a task's attachments by
 * FTP, mapped form fields as an HTTP post or as rows inserted into another database. For the last
 * two, the map's left parts name the tables to load through env.loadTaskFields, MapAdapterFields
 * renames the loaded values to the right parts, and the result goes to HttpPostForm or
 * InsertAdapterRows. Transfer and target database errors are turned into CBPException with an
 * adapter error code. No state is kept between calls.
 */
#include "server/runtime/DataAdapters.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>

#include "foundation/records/BFunc.h"
#include "foundation/records/BPException.h"
#include "foundation/records/KeyValueList.h"
#include "platform/variant/VariantValue.h"
#include "server/directory/TextTemplate.h"
#include "server/sql/DbException.h"
#include "server/sql/DbSchema.h"
#include "server/sql/Rows.h"
#include "server/sql/ServerFiles.h"
#include "server/sql/SqlText.h"

namespace tessaron::server {

namespace {

// The most characters of a transfer library's message that go into an FTP or HTTP error.
constexpr int kMaxErrorText = 1024;
constexpr const char16_t* kDataSourcesSection = u"TessaronDataSources";

CString ValueText(const CComVariant& value) {
    if (value.vt == VT_EMPTY || value.vt == VT_NULL) return CString();
    return CVariantValue(value).ToString();
}

// Accepts an optional sign, at least one digit, and optionally a point with at least one digit
// after it: "-12.50" passes, while ".5", "5.", "1e3" and the empty text do not. Blanks fail too,
// so the caller trims first.
bool IsPlainNumber(const CString& text) {
    const std::u16string& t = text.Str();
    std::size_t i = 0;
    if (i < t.size() && (t[i] == u'-' || t[i] == u'+')) ++i;
    const std::size_t digits = i;
    while (i < t.size() && t[i] >= u'0' && t[i] <= u'9') ++i;
    if (i == digits) return false;
    if (i < t.size() && t[i] == u'.') {
        const std::size_t decimals = ++i;
        while (i < t.size() && t[i] >= u'0' && t[i] <= u'9') ++i;
        if (i == decimals) return false;
    }
    return i == t.size();
}

// A plain number for a whole-number column: rounded half away from zero, as a numeric value
// assigned to such a column is, so that every backend stores the same integer.
CString WholeNumberText(const CString& number, const CString& column) {
    // Expects a text that IsPlainNumber has accepted. The sign is set aside and the size alone is
    // rounded, which gives half away from zero: "2.5" becomes 3 and "-2.5" becomes -3. A number
    // without a point is returned unchanged, whatever its length.
    const std::u16string& t = number.Str();
    const std::size_t point = t.find(u'.');
    if (point == std::u16string::npos) return number;
    const bool negative = !t.empty() && t[0] == u'-';
    const std::size_t first = (!t.empty() && (t[0] == u'-' || t[0] == u'+')) ? 1 : 0;
    std::string digits;
    for (std::size_t i = first; i < point; ++i) digits += static_cast<char>(t[i]);
    long long whole = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), whole);
    // Digits too many for a long long are reported as a value of the wrong type.
    if (error != std::errc() || end != digits.data() + digits.size())
        throw CBPException(kErrValueType, column);
    // The first decimal settles the rounding: 2.49 has a 4 there and stays 2, 2.50 has a 5 and
    // becomes 3.
    if (point + 1 < t.size() && t[point + 1] >= u'5') ++whole;
    return CString::FromUtf8(std::to_string(negative ? -whole : whole));
}

// The value of one column to bind, from the field's text.
CComVariant ColumnValue(const CColumn& column, const CBFormField& field) {
    // Reads field.Text only, never field.Value, so the caller must have filled the text in. An
    // empty text means NULL for a column of any type, or an error where the column does not allow
    // it.
    const CString name = column.GetFullName();
    CString text = field.Text;
    if (text.IsEmpty()) {
        if (!column.AllowNull()) throw CBPException(kErrEmptyValue, name);
        return CComVariant::Null();
    }
    if (column.IsTypeData()) {
        // Trimmed only after the test for empty, so a number field holding nothing but blanks is a
        // type error and not NULL.
        text.Trim();
        // Bound as its text, which the column takes as the number it writes.
        if (!IsPlainNumber(text)) throw CBPException(kErrValueType, name);
        if (column.IsTypeWholeNumber()) return CComVariant(WholeNumberText(text, name));
        return CComVariant(text);
    }
    if (column.IsTypeNString() || column.IsTypeString()) {
        // A maximum length of 0 or less means that no length is checked here. The text is not
        // trimmed, so blanks count towards its length.
        if (column.GetMaxLength() > 0 && text.GetLength() > column.GetMaxLength())
            throw CBPException(kErrValueTooLong, name);
        return BoundText(text);
    }
    if (column.IsTypeDate()) {
        // Dates are stored as numbers: a text becomes the number of the date it names.
        CComVariant date(text);
        if (date.ChangeType(VT_DATE) != S_OK) throw CBPException(kErrValueType, name);
        return BoundDate(COleDateTime(date.date), false);
    }
    throw CBPException(kErrColumnType, name, column.GetDataType());
}

// The name must have the form table.field: "Orders.Id" belongs to "orders", while "Id" and ".Id"
// belong to no table.
bool SameTable(const CString& name, const CString& table) {
    const int dot = name.Find(u'.');
    return dot > 0 && name.Left(dot).CompareNoCase(table) == 0;
}

// Removes the file when it goes out of scope.
class TempFileGuard {
public:
    explicit TempFileGuard(CString path) : m_path(std::move(path)) {}
    ~TempFileGuard() { RemoveFile(m_path); }
    TempFileGuard(const TempFileGuard&) = delete;
    TempFileGuard& operator=(const TempFileGuard&) = delete;

private:
    CString m_path;
};

// An error's text without the headings in brackets that start it and without its line end.
CString PlainText(const CBPException& e) {
    // Each pass cuts one leading heading, so "[Driver][Server] No such table" ends as "No such
    // table". An opening bracket that is never closed stays in the text, and the loop stops there.
    CString text = e.GetDescription();
    for (;;) {
        text.TrimLeft();
        const int close = text.Find(u']');
        if (text.IsEmpty() || text[0] != u'[' || close < 0) break;
        text = text.Mid(close + 1);
    }
    text.TrimRight();
    return text;
}

}  // namespace

// Writes two upper-case hex digits, the high half first: byte 0x2F becomes "%2F".
void PercentEncodeByte(BYTE byte, CString& out) {
    static constexpr char16_t kHex[] = u"0123456789ABCDEF";
    out += u'%';
    out += kHex[byte >> 4];
    out += kHex[byte & 15];
}

// Works on the UTF-8 bytes, so one character can become several escapes: "é" gives "%C3%A9". A
// space becomes "%20", not "+". Since "&", "=" and "%" are escaped as well, they cannot be
// mistaken for the separators that UrlEncodedForm adds.
CString UrlEncode(const CString& text) {
    CString out;
    for (const char c : text.ToUtf8()) {
        const auto b = static_cast<BYTE>(c);
        const bool keep = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || b == '*' ||
                          b == '@' || b == '-' || b == '_' || b == '.' || b == '/';
        if (keep)
            out += static_cast<char16_t>(b);
        else
            PercentEncodeByte(b, out);
    }
    return out;
}

// Takes the fields in their order and uses Value, where the database adapter uses Text. A null
// value is still sent, as "Name=" with nothing after it; no fields at all give an empty body.
CString UrlEncodedForm(const FormValues& fields) {
    CString body;
    for (const CBFormField& f : fields) {
        if (!body.IsEmpty()) body += u"&";
        body += UrlEncode(f.Name) + u"=" + UrlEncode(ValueText(f.Value));
    }
    return body;
}

// Gives each table once, in the order and spelling of its first appearance: "Orders.Id",
// "orders.Name" and "Total" give just "Orders". Names without a table part are skipped. It serves
// both sides of a map: the sources when loading, the targets when inserting.
CStringArray AdapterTables(const CStringArray& names) {
    CStringArray tables;
    for (const CString& name : names) {
        const int dot = name.Find(u'.');
        if (dot <= 0) continue;
        const CString table = name.Left(dot);
        if (FindStringNoCase(tables, table) < 0) tables.Add(table);
    }
    return tables;
}

// The lists are parallel: sources[i] is renamed to targets[i]. The result follows the order of the
// loaded values, not that of the map, and a field loaded for several rows stays in it several
// times; InsertAdapterRows relies on this to rebuild the rows.
FormValues MapAdapterFields(const CStringArray& sources, const CStringArray& targets,
                            const FormValues& loaded) {
    FormValues kept;
    for (const CBFormField& f : loaded) {
        const int pair = FindStringNoCase(sources, f.Name);
        // Drops fields the map does not name, and those whose source has no target because the
        // second list is shorter.
        if (pair < 0 || pair >= targets.GetSize()) continue;
        CBFormField renamed = f;
        renamed.Name = targets[pair];
        kept.push_back(renamed);
    }
    return kept;
}

// Gives each kind of failure its own error code, with the server's response where the folder or
// the upload was refused. A local file problem is reported as a missing file, whatever its cause
// was.
void FtpUploadFile(const CString& server, const CString& user, const CString& password,
                   const CString& localPath, const CString& folder, const CString& fileName,
                   const inet::TransferLimits& limits) {
    try {
        inet::FtpUpload({server, user, password}, localPath, folder, fileName, limits);
    } catch (const inet::InetError& e) {
        switch (e.GetFailure()) {
            case inet::Failure::Init:
                throw CBPException(kErrFtpStart);
            case inet::Failure::BadUrl:
                throw CBPException(kErrFtpAddress, inet::SafeUrlText(server));
            case inet::Failure::Folder:
                throw CBPException(kErrFtpFolder, folder, e.Response());
            case inet::Failure::Upload:
                throw CBPException(kErrFtpUpload, fileName, e.Response());
            case inet::Failure::LocalFile:
                throw CBPException::FromFileError(localPath, ENOENT, FALSE);
            default:
                if (e.Message().IsEmpty()) throw CBPException(kErrFtpFailedNoText);
                throw CBPException(kErrFtpFailed, e.Message().Left(kMaxErrorText));
        }
    }
}

// Two stages can fail: the transfer, whose exceptions are translated in the handler, and the
// server's answer, judged by its status afterwards. Only 200 to 299 counts as success.
void HttpPostForm(const CString& url, const FormValues& fields,
                  const inet::TransferLimits& limits) {
    long status = 0;
    try {
        status = inet::HttpPost(url, UrlEncodedForm(fields).ToUtf8(),
                                "application/x-www-form-urlencoded", limits);
    } catch (const inet::InetError& e) {
        switch (e.GetFailure()) {
            case inet::Failure::Init:
                throw CBPException(kErrHttpStart);
            case inet::Failure::BadUrl:
                throw CBPException(kErrHttpAddress, inet::SafeUrlText(url));
            case inet::Failure::Connect:
                throw CBPException(kErrHttpConnect);
            default:
                if (e.Message().IsEmpty()) throw CBPException(kErrHttpConnect);
                throw CBPException(kErrHttpFailed, e.Message().Left(kMaxErrorText));
        }
    }
    if (status >= 200 && status < 300) return;
    switch (status) {
        case 400:
            throw CBPException(kErrHttp400);
        case 404:
            throw CBPException(kErrHttp404, inet::SafeUrlText(url));
        case 405:
            throw CBPException(kErrHttp405, inet::SafeUrlText(url));
        case 500:
            throw CBPException(kErrHttp500);
        case 503:
            throw CBPException(kErrHttp503);
        default:
            // A redirect is not followed and an answer of any other class is no success either.
            throw CBPException(kErrHttpStatus, inet::SafeUrlText(url), status);
    }
}

// A text without a DSN is used as it stands. Otherwise the DSN names an entry in the profile, and
// that entry replaces the whole text except for the user and password: with "DSN=Sales;uid=bob",
// the connection is the profile's entry for Sales, with bob added as its Uid if it has none.
CString AdapterConnectionString(const CString& connectionText, const Profile& profile) {
    CString dsn = CBFunc::QueryString(connectionText, u"DSN");
    dsn.Trim();
    if (dsn.IsEmpty()) return connectionText;
    CString connection = profile.GetString(kDataSourcesSection, dsn);
    if (connection.IsEmpty()) throw CBPException(kErrNoDataSource, dsn);
    for (const auto& [key, own] : {std::pair{u"uid", u"Uid"}, std::pair{u"pwd", u"Pwd"}}) {
        const CString value = CBFunc::QueryString(connectionText, key);
        // A user or password in the profile's entry wins over the one in the node's text.
        if (value.IsEmpty() || !CBFunc::QueryString(connection, own).IsEmpty()) continue;
        connection += u";" + CString(own) + u"=" + tessaron::record::QuoteListValue(value);
    }
    return connection;
}

// Rebuilds rows from a flat list: the n-th value of a name goes into the n-th row of its table.
// Orders.Id=1, Orders.Name=a, Orders.Id=2 give a row (1, a) and a second row with Id 2 and no
// Name. Fields that match no column of the target are left out without an error. The transaction
// is the caller's; nothing is committed here.
void InsertAdapterRows(Connection& conn, const FormValues& fields) {
    CStringArray fieldNames;
    for (const CBFormField& f : fields) fieldNames.Add(f.Name);
    for (const CString& table : AdapterTables(fieldNames)) {
        // The table and column names come from the node's map: they go into the statement only
        // as the target database lists them.
        CColumns columns;
        columns.Open(conn, table);
        // Holds, for each column, pointers into the caller's list, which must stay unchanged until
        // the rows are written.
        std::vector<std::vector<const CBFormField*>> values(columns.GetSize());
        std::size_t rows = 0;
        for (int c = 0; c < columns.GetSize(); ++c) {
            const CString full = table + u"." + columns[c].GetName();
            for (const CBFormField& f : fields)
                if (SameTable(f.Name, table) && f.Name.CompareNoCase(full) == 0)
                    values[c].push_back(&f);
            // The column with the most values sets the number of rows. A table with no matching
            // field has none, and no statement is built for it.
            rows = std::max(rows, values[c].size());
        }
        for (std::size_t row = 0; row < rows; ++row) {
            CString names, markers;
            SqlParams params;
            for (int c = 0; c < columns.GetSize(); ++c) {
                const CColumn& column = columns[c];
                // Values mapped to an identity column are ignored, as the database numbers it
                // itself.
                if (column.IsIDENTITY()) continue;
                if (values[c].size() <= row) {
                    // Leaving the column out of the statement lets its default or NULL apply. This
                    // covers a missing value only; one that is present but empty goes to
                    // ColumnValue, which binds NULL and not the default.
                    if (column.AllowNull() || column.HasDefault()) continue;
                    throw CBPException(kErrColumnNeedsValue, column.GetFullName());
                }
                if (!names.IsEmpty()) {
                    names += u",";
                    markers += u",";
                }
                names += SqlIdentifier(column.GetName());
                params.push_back(ColumnValue(column, *values[c][row]));
                // Numbered after the push, so the first value is ?1 and the markers stay in step
                // with params even when columns are skipped.
                markers += FormatString(CString(u"?%d"), static_cast<int>(params.size()));
            }
            // Nothing is left to insert when the row had values for identity columns alone.
            if (names.IsEmpty()) continue;
            const CString sql = u"INSERT INTO " + SqlIdentifier(columns[0].GetTableName()) + u" (" +
                                names + u") VALUES (" + markers + u")";
            DbWork([&] { return conn.Execute(sql, params); }, &sql);
        }
    }
}

// Does in one call what PrepareAdapter splits into preparation and job. It fills the templates
// through the request's connection, so it must run where that connection may be used.
void RunXmlAdapter(int slot, Connection& conn, TaskServices& tasks, const CBNode& node,
                   const CBTask& task, const AdapterEnvironment& env) {
    const CString xml =
        CTextTemplate(node.GetXMLADXMLBody(), TemplateTarget::Xml)
            .Fill(slot, conn, tasks, nullptr, nullptr, &task, nullptr, nullptr, nullptr);
    CString path, name;
    try {
        SaveTextToTempFile(env.tempFolder, xml, u"xml", path, name);
    } catch (const CBPException&) {
        if (!path.IsEmpty()) RemoveFile(path);  // a file written in part
        throw;
    }
    // Stands before the file name is filled in, so that a failure there also removes the temporary
    // file.
    const TempFileGuard guard(path);
    const CString fileName =
        CTextTemplate(node.GetXMLADTagFileName(), TemplateTarget::Text)
            .Fill(slot, conn, tasks, nullptr, nullptr, &task, nullptr, nullptr, nullptr);
    FtpUploadFile(node.GetXMLADFTPServer(), node.GetXMLADFTPUID(), node.GetXMLADFTPPWD(), path,
                  node.GetXMLADTagDir(), fileName, env.limits);
}

void RunFileAdapter(const CBNode& node, const CBTask& task, const AdapterEnvironment& env) {
    namespace fs = std::filesystem;
    std::vector<fs::path> files;
    std::error_code ec;
    // A folder that cannot be opened yields no files and no error, so a task without an
    // attachments folder sends nothing. Subfolders are not entered.
    for (fs::directory_iterator it(env.attachmentFolder.ToUtf8(), ec), end; !ec && it != end;
         it.increment(ec))
        if (it->is_regular_file(ec)) files.push_back(it->path());
    // A directory lists its files in no fixed order; sorting makes the order of the uploads
    // repeatable.
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
        const CString name = CString::FromUtf8(file.filename().string());
        // The task's number keeps equal file names of different tasks apart in the target folder:
        // scan.pdf of task 42 arrives as ATT_42_scan.pdf. The first failure throws, and the files
        // after it are not sent.
        FtpUploadFile(node.GetFileADFTPServer(), node.GetFileADFTPUID(), node.GetFileADFTPPWD(),
                      CString::FromUtf8(file.string()), node.GetFileADTagDir(),
                      FormatString(u"ATT_%u_%s", static_cast<unsigned>(task.TASK_ID), name),
                      env.limits);
    }
}

namespace {

// The task's values of the fields the map names, renamed to the map's right parts.
FormValues MappedTaskFields(const CStringArray& sources, const CStringArray& targets,
                            const AdapterEnvironment& env) {
    // The loaded names must be in the same table.field form as the map's left parts, or
    // MapAdapterFields drops them. Without a loader the result is empty.
    FormValues loaded;
    for (const CString& table : AdapterTables(sources)) {
        if (!env.loadTaskFields) break;
        const FormValues rows = env.loadTaskFields(table);
        loaded.insert(loaded.end(), rows.begin(), rows.end());
    }
    return MapAdapterFields(sources, targets, loaded);
}

}  // namespace

void RunWebAdapter(const CBNode& node, const AdapterEnvironment& env) {
    CStringArray sources, targets;
    node.GetWebADFieldsMap(sources, targets);
    HttpPostForm(node.GetWebADURL(), MappedTaskFields(sources, targets, env), env.limits);
}

void RunDbAdapter(const CBNode& node, const AdapterEnvironment& env) {
    CStringArray sources, targets;
    node.GetDBADFieldsMap(sources, targets);
    FormValues fields = MappedTaskFields(sources, targets, env);
    // InsertAdapterRows binds Text, so a field that carries only a Value gets its text here.
    for (CBFormField& f : fields)
        if (f.Text.IsEmpty()) f.Text = ValueText(f.Value);
    // Closing the connection rolls back whatever was not committed.
    Connection target;
    try {
        // Stands in when env has no profile, so that a connection text without a DSN still works.
        const Profile defaultProfile;
        target.Open(AdapterConnectionString(node.GetDBADConnectionString(),
                                            env.profile ? *env.profile : defaultProfile));
        // One transaction spans all tables and rows, so one refused value leaves none of them in
        // the target. It belongs to the target's own connection and is not tied to the request's
        // transaction.
        target.BeginTrans();
        InsertAdapterRows(target, fields);
        target.CommitTrans();
        target.Close();
    } catch (const CBPException& e) {
        // Target is declared outside the try block so that it can be closed here. Errors of single
        // columns arrive here too, and leave as kErrDbAdapter with their text but without their
        // own code.
        target.Close();
        throw CBPException(kErrDbAdapter, PlainText(e));
    } catch (const DbError& e) {  // the adapter's own database: its failure is the adapter's error
        target.Close();
        throw CBPException(kErrDbAdapter, e.Description());
    }
}

// Only the XML adapter uses the slot, the connection and the services. Stored passwords are not
// opened here, so the node must already hold them ready for use. A node of no known adapter type
// does nothing.
void RunAdapter(int slot, Connection& conn, TaskServices& tasks, const CBNode& node,
                const CBTask& task, const AdapterEnvironment& env) {
    switch (node.GetADType()) {
        case kAdapterXml:
            RunXmlAdapter(slot, conn, tasks, node, task, env);
            break;
        case kAdapterWeb:
            RunWebAdapter(node, env);
            break;
        case kAdapterDb:
            RunDbAdapter(node, env);
            break;
        case kAdapterFile:
            RunFileAdapter(node, task, env);
            break;
        default:
            break;
    }
}

}  // namespace tessaron::server
