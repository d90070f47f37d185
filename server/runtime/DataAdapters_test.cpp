/*
 * Runs the data adapters against peers on the local machine (an FTP server, an HTTP server and
 * temporary databases) and checks what arrives there as well as which error code comes back. Each
 * fixture's SetUp builds a node and an environment that work, and a test then changes a setting or
 * two and runs the adapter again. ErrorOf turns a raised exception into a code and a text, so a
 * test can check the message for what it must name and for passwords it must not hold. The plain
 * functions for encoding, field maps and connection strings are tested without a fixture.
 */
#include "server/runtime/DataAdapters.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "foundation/records/BFunc.h"
#include "foundation/records/BPException.h"
#include "foundation/records/testing/ShippedCatalog.h"
#include "platform/db/testing/TestDatabases.h"
#include "platform/fs/testing/TempFolder.h"
#include "platform/inet/testing/LoopbackPeers.h"
#include "platform/net/testing/LoopbackPort.h"
#include "server/definitions/AdapterCredentials.h"
#include "server/directory/testing/DirectoryFixture.h"
#include "server/store/TableCache.h"

namespace tessaron::server {

namespace {

namespace fs = std::filesystem;
using testing::FtpServer;
using testing::HttpServer;

std::string Utf8(const CString& s) {
    return s.ToUtf8();
}
CString Text(const std::string& s) {
    return CString::FromUtf8(s);
}

// Text stays empty unless a test passes it. Both parts matter: the fields built from a value alone
// must still be posted and inserted, while the rounding test changes only Text.
CBFormField Field(const char16_t* name, const CComVariant& value, const char16_t* text = u"") {
    CBFormField f;
    f.Name = name;
    f.Value = value;
    f.Text = text;
    return f;
}

// The code of the CBPException the action raises (0 for none), with its description.
std::pair<DWORD, std::string> ErrorOf(const std::function<void()>& action) {
    // Only CBPException is caught. An exception of another type passes through and fails the
    // calling test instead of being taken for an adapter error.
    try {
        action();
    } catch (const CBPException& e) {
        return {e.GetErrCode(), Utf8(e.GetDescription())};
    }
    return {0, ""};
}

// Encoding works on UTF-8 bytes, not on characters: U+00E9 gives the two bytes C3 A9, and U+738B
// gives the three bytes E7 8E 8B. Digits are encoded too, so "1" becomes %31.
TEST(DataAdapters, UrlEncodeKeepsLettersAndFewMarksOnly) {
    struct Case {
        const char16_t* text;
        const char16_t* encoded;
    } const cases[] = {
        {u"1", u"%31"},
        {u" ", u"%20"},
        {u"ann.lee@corp.test/x", u"ann.lee@corp.test/x"},
        {u"*-_", u"*-_"},
        {u"a&b=c+d%", u"a%26b%3Dc%2Bd%25"},
        {u"\u00E9\u738B", u"%C3%A9%E7%8E%8B"},
        {u"", u""},
    };
    for (const Case& c : cases) EXPECT_EQ(UrlEncode(c.text), CString(c.encoded));
    CString out;
    // 0xAB has a letter in both hexadecimal digits, so this call shows the upper case and the
    // order, high digit first.
    PercentEncodeByte(0xAB, out);
    EXPECT_EQ(out, CString(u"%AB"));
}

TEST(DataAdapters, FieldMapPicksAndRenamesLoadedFieldsWithoutRegardToCase) {
    CBNode node;
    // The map mixes the cases that matter: "T" and "t" are one table, kept in its first spelling;
    // the pair with nothing on its left names no table; and T.gone has no loaded field, so it
    // yields nothing later.
    node.NODE_TPM1 = u"T.a->first name;->ignored;t.B->amount;U.x->other;T.gone->never";
    CStringArray sources, targets;
    node.GetWebADFieldsMap(sources, targets);
    const CStringArray tables = AdapterTables(sources);
    ASSERT_EQ(tables.GetSize(), 2);
    EXPECT_EQ(tables[0], CString(u"T"));
    EXPECT_EQ(tables[1], CString(u"U"));

    // T.c is loaded but not mapped, so it must be left out. T.b has to match the map's t.B. Of
    // four loaded fields three remain, in load order.
    const FormValues loaded = {Field(u"T.a", CComVariant(u"Ann & Bob")),
                               Field(u"T.b", CComVariant(12)), Field(u"T.c", CComVariant(3)),
                               Field(u"U.x", CComVariant::Null())};
    const FormValues mapped = MapAdapterFields(sources, targets, loaded);
    ASSERT_EQ(mapped.size(), 3u);
    EXPECT_EQ(mapped[0].Name, CString(u"first name"));
    EXPECT_EQ(mapped[1].Name, CString(u"amount"));
    EXPECT_EQ(mapped[2].Name, CString(u"other"));
    // The number 12 goes out as %31%32 because digits are encoded, and a space becomes %20 rather
    // than a plus sign. The null value keeps its name with nothing after the equals sign, so the
    // receiver still sees the field.
    EXPECT_EQ(UrlEncodedForm(mapped),
              CString(u"first%20name=Ann%20%26%20Bob&amount=%31%32&other="));
}

// An FTP server, a database with the task's form data, and the server's folders.
class FtpAdapterTest : public ::testing::Test {
protected:
    // The server is checked first because its port goes into the node's connection text. Note
    // holds characters that XML must escape, and FileName holds a path that climbs out of the
    // target folder; later tests rely on both.
    void SetUp() override {
        ASSERT_TRUE(ftp.Ok()) << ftp.Error();
        db.Exec(
            u"CREATE TABLE FORM_T (TaskID int, Note nvarchar(100), FileName nvarchar(100));\n"
            u"INSERT INTO FORM_T (TaskID,Note,FileName) VALUES (42,N'<a> & \"b\"',N'../up.xml')");
        // The form table has just been made by direct SQL in this test's own database, so nothing
        // cached earlier may answer for it.
        MarkAllCachesForReload();
        task.TASK_ID = 42;
        task.TASK_WfName = u"Trip";
        env.tempFolder = Text((folder / "Temp").string());
        // The folder is only named here, not created. The attachment test uses this to run once
        // with no folder at all.
        env.attachmentFolder = Text((folder / "Attachments/Task_00000042").string());
        env.limits = {3000, 10000};
        node.NODE_SPM1 = u"XML";
        node.NODE_SPM2 = Text("method=ftp;server=127.0.0.1:" + std::to_string(ftp.Port()) +
                              ";uid=ada;pwd=s3cret");
        node.NODE_SPM3 = u"in";
        node.NODE_SPM4 = u"task_<%=sysTaskID%>.xml";
        node.NODE_TPM1 = u"<task id=\"<%=sysTaskID%>\"><note><%=FORM_T.Note%></note></task>";
    }

    // Using the error code instead of an exception makes a Temp folder that does not exist count
    // as 0 files.
    std::size_t TempFiles() const {
        std::size_t n = 0;
        std::error_code ec;
        for (fs::directory_iterator it(folder / "Temp", ec), end; !ec && it != end; ++it) ++n;
        return n;
    }

    // Goes through RunAdapter, so the text in NODE_SPM1 picks the adapter and a test can switch to
    // another one by changing that text.
    void Run() { RunAdapter(0, db.Conn(), tasks, node, task, env); }

    FtpServer ftp;
    testing::TempFolder folder;
    testing::DirectoryDatabase db;
    SqlTaskServices tasks;
    CBTask task;
    CBNode node;
    AdapterEnvironment env;
};

// Builds the expected file as UTF-16 with the low byte first, after the byte order mark FF FE. For
// example "<" (0x003C) becomes the bytes 3C 00.
std::string Utf16File(const std::u16string& text) {
    std::string bytes = "\xFF\xFE";
    for (char16_t c : text) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
    }
    return bytes;
}

TEST_F(FtpAdapterTest, XmlAdapterUploadsTheFilledTemplateAndLeavesNoTemporaryFile) {
    Run();
    // sysTaskID is filled in both the file name and the body, giving task_42.xml and id="42". The
    // markup of the template stays as it is, while the form value put into it is escaped.
    EXPECT_EQ(ftp.FileAt("in/task_42.xml"),
              Utf16File(u"<task id=\"42\"><note>&lt;a&gt; &amp; &quot;b&quot;</note></task>"));
    EXPECT_EQ(TempFiles(), 0u);

    // A failing upload removes its temporary file as well.
    node.NODE_SPM3 = u"nowhere";
    const auto [code, text] = ErrorOf([&] { Run(); });
    EXPECT_EQ(code, kErrFtpFolder);
    EXPECT_EQ(TempFiles(), 0u);

    // A file name filled from form data cannot leave the target folder.
    node.NODE_SPM3 = u"in";
    node.NODE_SPM4 = u"<%=FORM_T.FileName%>";
    // The name becomes "../up.xml", which seen from "in" would be up.xml in the server's root. The
    // adapter must refuse it, and the next check looks in the root to prove that nothing landed
    // there.
    EXPECT_EQ(ErrorOf([&] { Run(); }).first, kErrFtpUpload);
    EXPECT_FALSE(ftp.Exists("up.xml"));
    EXPECT_EQ(TempFiles(), 0u);
}

// The remote name is ATT_, the task's ID and the file's own name, as in ATT_42_b.txt. Each file
// contains its own name, so contents swapped between two files would show up. One name has a space
// to prove that it survives the transfer.
TEST_F(FtpAdapterTest, FileAdapterUploadsEachAttachmentUnderItsTaskName) {
    node.NODE_SPM1 = u"file";
    Run();  // no attachment folder: nothing to do
    fs::create_directories(Utf8(env.attachmentFolder));
    for (const char* name : {"b.txt", "a b.pdf", "c.png"})
        std::ofstream(Utf8(env.attachmentFolder) + "/" + name) << name;
    Run();
    for (const char* name : {"b.txt", "a b.pdf", "c.png"})
        EXPECT_EQ(ftp.FileAt(std::string("in/ATT_42_") + name), name);
}

TEST_F(FtpAdapterTest, FtpFailuresRaiseTheirCodesWithoutThePassword) {
    testing::ShippedCatalog catalog;
    const std::string server = "127.0.0.1:" + std::to_string(ftp.Port());
    // The field insert is a text the message has to contain, so that an administrator can see
    // which address, folder or file failed. A web address and a login inside the address are
    // refused with kErrFtpAddress, while a rejected password and a port nobody listens on share
    // kErrFtpFailed.
    struct Case {
        const char* what;
        std::string connection;
        const char16_t* folderName;
        DWORD code;
        const char* insert;
    } const cases[] = {
        {"a web address", "server=http://" + server + ";uid=ada;pwd=s3cret", u"in", kErrFtpAddress,
         "http://127.0.0.1"},
        {"a login in the address", "server=ftp://ada:s3cret@;uid=ada;pwd=s3cret", u"in",
         kErrFtpAddress, "ftp"},
        {"the wrong password", "server=" + server + ";uid=ada;pwd=wrong", u"in", kErrFtpFailed, ""},
        {"nobody listens",
         "server=127.0.0.1:" + std::to_string(testing::FreeLoopbackPort()) + ";uid=ada;pwd=s3cret",
         u"in", kErrFtpFailed, "127.0.0.1"},
        {"a missing folder", "server=" + server + ";uid=ada;pwd=s3cret", u"nowhere", kErrFtpFolder,
         "nowhere"},
        {"a folder without write right", "server=" + server + ";uid=ada;pwd=s3cret", u"locked",
         kErrFtpUpload, "task_42.xml"},
    };
    for (const Case& c : cases) {
        node.NODE_SPM2 = Text(c.connection);
        node.NODE_SPM3 = c.folderName;
        const auto [code, text] = ErrorOf([&] { Run(); });
        EXPECT_EQ(code, c.code) << c.what << ": " << text;
        EXPECT_NE(text.find(c.insert), std::string::npos) << c.what << ": " << text;
        EXPECT_EQ(text.find("s3cret"), std::string::npos) << c.what << ": " << text;
        // Looks for the connection text itself, which also covers the case whose password is not
        // the one searched for above.
        EXPECT_EQ(text.find("pwd="), std::string::npos) << c.what << ": " << text;
    }
    // One check after the loop is enough: a temporary file left by any of the failed runs would
    // still be there.
    EXPECT_EQ(TempFiles(), 0u);
}

// "xmlx" shows that the whole type text has to match, not just its beginning, and "ftp" that a
// transfer method is not an adapter type.
TEST_F(FtpAdapterTest, OtherTypeTextsRunNothing) {
    for (const char16_t* type : {u"ftp", u"", u"xmlx"}) {
        node.NODE_SPM1 = type;
        node.NODE_SPM3 = u"nowhere";  // would fail if anything ran
        EXPECT_EQ(ErrorOf([&] { Run(); }).first, 0u);
    }
}

class WebAdapterTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(http.Ok());
        node.NODE_SPM1 = u"web";
        // The address has no scheme and is still posted over HTTP. Its query carries pw1, a marker
        // that the status test searches for in the error texts.
        node.NODE_SPM2 = Text("127.0.0.1:" + std::to_string(http.Port()) + "/in/post?key=pw1");
        node.NODE_TPM1 = u"T.a->first name;t.B->amount";
        env.limits = {2000, 2000};
        // This loader compares the table name exactly, so it returns fields only when asked for
        // "T", the spelling the map mentions first. The map's second pair says "t.B" and must
        // still find T.b among these fields.
        env.loadTaskFields = [](const CString& table) {
            if (table != u"T") return FormValues{};
            return FormValues{Field(u"T.a", CComVariant(u"Ann & Bob")),
                              Field(u"T.b", CComVariant(12)), Field(u"T.c", CComVariant(3))};
        };
    }
    void Run() { RunWebAdapter(node, env); }

    HttpServer http;
    CBNode node;
    AdapterEnvironment env;
};

TEST_F(WebAdapterTest, PostsTheMappedFieldsToThePortOfTheAddress) {
    Run();
    const std::vector<testing::HttpRequest> got = http.Requests();
    // Exactly one request: two mapped fields of one table go into a single post, and a success is
    // not sent again.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].method, "POST");
    // The query goes to the server unchanged, although error texts leave it out.
    EXPECT_EQ(got[0].target, "/in/post?key=pw1");
    EXPECT_EQ(got[0].Header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(got[0].body, "first%20name=Ann%20%26%20Bob&amount=%31%32");
}

// A redirect counts as a failure and is not followed, so 301 and 302 give kErrHttpStatus. The
// statuses 400, 404, 405, 500 and 503 have codes of their own; the other failures here share
// kErrHttpStatus.
TEST_F(WebAdapterTest, StatusesFromThreeHundredUpFail) {
    testing::ShippedCatalog catalog;
    struct Case {
        int status;
        DWORD code;
    } const cases[] = {
        {200, 0},
        {204, 0},
        {301, kErrHttpStatus},
        {302, kErrHttpStatus},
        {400, kErrHttp400},
        {401, kErrHttpStatus},
        {403, kErrHttpStatus},
        {404, kErrHttp404},
        {405, kErrHttp405},
        {500, kErrHttp500},
        {502, kErrHttpStatus},
        {503, kErrHttp503},
    };
    for (const Case& c : cases) {
        http.SetStatus(c.status);
        const auto [code, text] = ErrorOf([&] { Run(); });
        EXPECT_EQ(code, c.code) << c.status << ": " << text;
        EXPECT_EQ(text.find("pw1"), std::string::npos) << text;
        // For these two codes the message must name the address's path, while the check above
        // makes sure that the query is gone from it.
        if (c.code == kErrHttp404 || c.code == kErrHttpStatus) {
            EXPECT_NE(text.find("/in/post"), std::string::npos) << text;
        }
    }
}

// Separates the stages of a failure: a scheme that is not for the web is refused as an address,
// and a port nobody listens on is a failed connection. Where the connection opens but no usable
// answer follows, as when TLS is started with a plain HTTP server, the code is kErrHttpFailed.
TEST_F(WebAdapterTest, TransportFailures) {
    HttpServer silent(200, true);
    ASSERT_TRUE(silent.Ok());
    struct Case {
        std::string url;
        DWORD code;
    } const cases[] = {
        {"ftp://127.0.0.1/x", kErrHttpAddress},
        {"http://127.0.0.1:" + std::to_string(testing::FreeLoopbackPort()) + "/", kErrHttpConnect},
        {"http://127.0.0.1:" + std::to_string(silent.Port()) + "/", kErrHttpFailed},
        {"https://127.0.0.1:" + std::to_string(http.Port()) + "/", kErrHttpFailed},
    };
    for (const Case& c : cases) {
        node.NODE_SPM2 = Text(c.url);
        EXPECT_EQ(ErrorOf([&] { Run(); }).first, c.code) << c.url;
    }
}

// The database adapter writes into a second database named by a data source of the profile.
class DbAdapterTest : public ::testing::TestWithParam<DbBackend> {
protected:
    void SetUp() override {
        // The target database may have been made on another backend than the one asked for, when
        // that one cannot be used here. The test is then skipped, so that it does not pass under
        // the wrong backend's name.
        if (GetParam() != target.Backend()) GTEST_SKIP() << testing::PgSkipReason();
        Connection conn;
        conn.Open(target.ConnectionString());
        // The columns are chosen for the tests below: Name is required and holds 10 characters,
        // Amount and Due accept null, and Code is required but has a default.
        conn.Execute(
            u"CREATE TABLE OUT_Orders (ID int IDENTITY(1,1) PRIMARY KEY, "
            u"Name nvarchar(10) NOT NULL, Amount int NULL, Due datetime NULL, "
            u"Code varchar(5) NOT NULL DEFAULT ('x'))");
        conn.Close();
        profile = std::make_unique<Profile>(Text((folder / "tessaron.ini").string()));
        // The data source's entry is the complete connection string of the target, so the adapter
        // reaches the database only by looking up the name Sales in this profile.
        ASSERT_TRUE(
            profile->WriteString(u"TessaronDataSources", u"Sales", target.ConnectionString()));
        node.NODE_SPM1 = u"db";
        node.NODE_SPM2 = u"DSN=Sales;uid=clerk;pwd=pw1";
        // The target table is written in two spellings. Both must lead to the same table, or the
        // amount would not land in the same row as the name.
        node.NODE_TPM1 =
            u"T.name->OUT_Orders.Name;T.amount->out_orders.amount;T.due->OUT_Orders.Due;"
            u"T.code->OUT_Orders.Code";
        env.profile = profile.get();
        // The loader reads the member when it is called, not when it is set up, so a test can
        // change values after SetUp and the next run sees the change. Tests address the entries by
        // index: 2 is the first row's due date, 4 the second row's name and 5 its amount.
        env.loadTaskFields = [this](const CString& table) {
            return table == u"T" ? values : FormValues{};
        };
        // A grid of two rows: the second row has no due date and no code.
        values = {Field(u"T.name", CComVariant(u"Ann")),
                  Field(u"T.amount", CComVariant(5)),
                  Field(u"T.due", CComVariant(COleDateTime(2024, 3, 5, 0, 0, 0))),
                  Field(u"T.code", CComVariant(u"A'1")),
                  Field(u"T.name", CComVariant(u"O'Neil")),
                  Field(u"T.amount", CComVariant(12), u"12")};
    }

    // Reads through a connection of its own, so it sees what the adapter really stored. Ordering
    // by the identity column gives the rows in the order of their insertion, each as one text with
    // "|" between the columns.
    std::vector<std::string> Rows() {
        Connection conn;
        conn.Open(target.ConnectionString());
        Recordset rs;
        rs.Open(u"SELECT Name, Amount, Due, Code FROM OUT_Orders ORDER BY ID", conn);
        std::vector<std::string> rows;
        for (; !rs.IsEOF(); rs.MoveNext()) {
            std::string row;
            for (long i = 0; i < 4; ++i) {
                const CComVariant v = rs.GetValue(i);
                row +=
                    (i ? "|" : "") + (v.vt == VT_NULL ? std::string("null") : Utf8(v.ToString()));
            }
            rows.push_back(row);
        }
        return rows;
    }

    testing::TempDatabase target{testing::UsableBackend(GetParam())};
    testing::TempFolder folder;
    std::unique_ptr<Profile> profile;
    CBNode node;
    AdapterEnvironment env;
    FormValues values;
};

// In the second row Due becomes null but Code becomes "x". A column without a value must therefore
// be left out of that row's insert, since an explicit null would break Code's NOT NULL. The
// apostrophes in A'1 and O'Neil must arrive as plain data.
TEST_P(DbAdapterTest, InsertsEveryRowOfTheMappedFields) {
    RunDbAdapter(node, env);
    EXPECT_EQ(Rows(), (std::vector<std::string>{"Ann|5|2024-03-05|A'1", "O'Neil|12|null|x"}));
}

// A fraction for a whole-number column is rounded half away from zero, the same on every backend
// (a number sent as text would otherwise be refused by one backend and kept as a fraction by the
// other).
TEST_P(DbAdapterTest, AFractionForAWholeNumberColumnIsRoundedAlike) {
    // Only Text changes while Value stays 12, so a stored 13 for "12.5" proves that the text is
    // what counts when there is one. Halves move away from zero on both sides: -2.5 gives -3 and
    // 0.5 gives 1. Spaces around the number and a leading plus sign are accepted.
    struct Case {
        const char16_t* text;
        const char* stored;
    } const cases[] = {{u"12.5", "13"}, {u"12.49", "12"}, {u"-2.5", "-3"},
                       {u"+7.0", "7"},  {u" 3 ", "3"},    {u"0.5", "1"}};
    for (const Case& c : cases) {
        {
            Connection conn;
            conn.Open(target.ConnectionString());
            // The table is emptied before each run, so the last row read below belongs to the
            // current case.
            conn.Execute(u"DELETE FROM OUT_Orders");
        }
        values[5].Text = c.text;
        RunDbAdapter(node, env);
        EXPECT_EQ(Rows().back(), std::string("O'Neil|") + c.stored + "|null|x")
            << CString(c.text).ToUtf8();
    }
}

TEST_P(DbAdapterTest, AnyFailureWritesNothingAndKeepsTheConnectionTextOut) {
    testing::ShippedCatalog catalog;
    // Each change breaks one thing. "Much too long" has 13 characters for a column of 10, and
    // mapping only the amount leaves the required Name without a value. The amounts that are no
    // numbers or do not fit must be refused with the column named, not passed on to the database
    // as SQL.
    struct Case {
        const char* what;
        std::function<void()> change;
        const char* insert;
    } const cases[] = {
        {"an unknown data source", [&] { node.NODE_SPM2 = u"DSN=Nowhere;uid=clerk;pwd=pw1"; },
         "Nowhere"},
        {"a missing table", [&] { node.NODE_TPM1 = u"T.name->OUT_Missing.Name"; }, "OUT_Missing"},
        {"a missing column", [&] { node.NODE_TPM1 = u"T.amount->OUT_Orders.Amount"; },
         "OUT_Orders.Name"},
        {"a text too long", [&] { values[4] = Field(u"T.name", CComVariant(u"Much too long")); },
         "Name"},
        {"a number with letters", [&] { values[5].Text = u"12 OR 1=1"; }, "Amount"},
        {"a sign alone", [&] { values[5].Text = u"-"; }, "Amount"},
        {"a whole number out of range", [&] { values[5].Text = u"99999999999999999999999.5"; },
         "Amount"},
        {"a date that is none", [&] { values[2].Value = CComVariant(u"soon"); }, "Due"},
    };
    for (const Case& c : cases) {
        {
            Connection conn;
            conn.Open(target.ConnectionString());
            // SetUp creates the table again and would fail if it still existed, so it is dropped
            // first.
            conn.Execute(u"DROP TABLE OUT_Orders");
        }
        SetUp();  // a fresh table and fresh settings
        // Must come after SetUp, which resets the node and the values and would undo the change.
        c.change();
        const auto [code, text] = ErrorOf([&] { RunDbAdapter(node, env); });
        EXPECT_EQ(code, kErrDbAdapter) << c.what;
        // PostgreSQL names its tables and columns in lower case.
        EXPECT_NE(Utf8(CString::FromUtf8(text).MakeLower())
                      .find(Utf8(CString::FromUtf8(c.insert).MakeLower())),
                  std::string::npos)
            << c.what << ": " << text;
        EXPECT_EQ(text.find("pw1"), std::string::npos) << c.what << ": " << text;
        // In the cases that spoil the second row, the first row is valid and still must not be
        // stored: the rows go in together or not at all.
        EXPECT_TRUE(Rows().empty()) << c.what;
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, DbAdapterTest,
                         ::testing::Values(DbBackend::SQLite, DbBackend::PostgreSQL),
                         tessaron::testing::BackendTestName);

TEST(DataAdapters, ConnectionStringOfADataSource) {
    testing::TempFolder folder;
    Profile profile(Text((folder / "tessaron.ini").string()));
    ASSERT_TRUE(
        profile.WriteString(u"TessaronDataSources", u"Plain", u"Driver=PostgreSQL;Server=h"));
    ASSERT_TRUE(profile.WriteString(u"TessaronDataSources", u"Own",
                                    u"Driver=PostgreSQL;Server=h;Uid=me;Pwd=mine"));
    // A braceless value ends at the semicolon, so "pwd=a;b" gives the password "a". Keys and data
    // source names are matched without regard to case. The login of the data source "Own" wins
    // over the one in the text, no Pwd is added when none is given, and a text without DSN comes
    // back unchanged.
    struct Case {
        const char16_t* text;
        const char16_t* connection;
    } const cases[] = {
        {u"DSN=Plain;uid=clerk;pwd=a;b", u"Driver=PostgreSQL;Server=h;Uid=clerk;Pwd=a"},
        {u"dsn=plain;uid=clerk", u"Driver=PostgreSQL;Server=h;Uid=clerk"},
        {u"DSN=Own;uid=clerk;pwd=x", u"Driver=PostgreSQL;Server=h;Uid=me;Pwd=mine"},
        {u"Driver=SQLite3;Database=/x.db", u"Driver=SQLite3;Database=/x.db"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Utf8(AdapterConnectionString(c.text, profile)), Utf8(c.connection));
    // Called directly, the function raises kErrNoDataSource. Through RunDbAdapter an unknown data
    // source arrives as kErrDbAdapter instead, as the failure test above expects.
    EXPECT_EQ(ErrorOf([&] { AdapterConnectionString(u"DSN=None", profile); }).first,
              kErrNoDataSource);
}

// Adapter passwords of every shape, written by the node's setters, come back whole through every
// reader: the node's getters, the DB adapter's connection text, and sealing, opening and blanking.
TEST(DataAdapters, BracedValuesReadBackWholeEverywhere) {
    testing::TempFolder folder;
    Profile profile(Text((folder / "tessaron.ini").string()));
    ASSERT_TRUE(
        profile.WriteString(u"TessaronDataSources", u"Plain", u"Driver=PostgreSQL;Server=h"));
    // A value is braced when it contains a semicolon or begins with an opening brace. Inside the
    // braces a closing brace is doubled and an opening one is not: "a}b;" is stored as {a}}b;} and
    // "{x" as {{x}. A comma needs no braces.
    struct Case {
        const char16_t* pwd;
        const char16_t* stored;      // the DB adapter's connection text
        const char16_t* connection;  // as the adapter connects
    } const cases[] = {
        {u"plain", u"DSN=Plain;uid=u;pwd=plain", u"Driver=PostgreSQL;Server=h;Uid=u;Pwd=plain"},
        {u"a;b", u"DSN=Plain;uid=u;pwd={a;b}", u"Driver=PostgreSQL;Server=h;Uid=u;Pwd={a;b}"},
        {u"{x", u"DSN=Plain;uid=u;pwd={{x}", u"Driver=PostgreSQL;Server=h;Uid=u;Pwd={{x}"},
        {u"a}b;", u"DSN=Plain;uid=u;pwd={a}}b;}", u"Driver=PostgreSQL;Server=h;Uid=u;Pwd={a}}b;}"},
        {u"a,b", u"DSN=Plain;uid=u;pwd=a,b", u"Driver=PostgreSQL;Server=h;Uid=u;Pwd=a,b"},
    };
    testing::TempFolder home;
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf8(c.pwd));
        CBNode db;
        db.NODE_NodeType = 10;
        db.SetADType(3);
        db.SetDBADConnection(u"Plain", u"u", c.pwd);
        EXPECT_EQ(Utf8(db.NODE_SPM2), Utf8(c.stored));
        EXPECT_EQ(db.GetDBADPWD(), CString(c.pwd));
        EXPECT_EQ(db.GetDBADUID(), CString(u"u"));
        // The password is braced again in the final connection string. Without that, the database
        // driver would end "a;b" at the semicolon.
        EXPECT_EQ(Utf8(AdapterConnectionString(db.NODE_SPM2, profile)), Utf8(c.connection));

        CBNode ftp;
        ftp.NODE_NodeType = 10;
        ftp.SetADType(1);
        ftp.SetXMLADFTPConnection(u"ftp://h/x", u"u", c.pwd);
        EXPECT_EQ(ftp.GetXMLADFTPPWD(), CString(c.pwd));
        EXPECT_EQ(ftp.GetXMLADFTPServer(), CString(u"ftp://h/x"));

        for (CBNode* node : {&db, &ftp}) {
            // Kept for the last check of the loop, which compares the opened text with it
            // character by character.
            const CString written = node->NODE_SPM2;
            SealCredentials(home.Path(), *node);
            EXPECT_EQ(node->NODE_SPM2.Find(c.pwd), -1);
            // Both searches must find the same position, which means that the user name still
            // stands in the clear: only the password is sealed.
            EXPECT_EQ(node->NODE_SPM2.Find(u"uid=u;"), node->NODE_SPM2.Find(u"uid="));
            // A sealed password stays braced when its clear text needed braces.
            const bool needsBraces = CString(c.stored).Find(u"pwd={") >= 0;
            EXPECT_EQ(node->NODE_SPM2.Find(u"pwd={") >= 0, needsBraces) << Utf8(node->NODE_SPM2);
            const CString sealed = node->NODE_SPM2;
            // Sealing a text that is already sealed must change nothing, otherwise a single
            // opening would no longer bring the password back.
            SealCredentials(home.Path(), *node);
            EXPECT_EQ(node->NODE_SPM2, sealed);
            // Blanking is done on a copy, because the node itself must keep its sealed password
            // for the opening below.
            CBNode blank = *node;
            BlankCredentials(blank);
            EXPECT_EQ(CBFunc::QueryString(blank.NODE_SPM2, u"pwd"), CString());
            EXPECT_EQ(CBFunc::QueryString(blank.NODE_SPM2, u"uid"), CString(u"u"));
            // Opening uses the same home folder as sealing and must restore the exact text, braces
            // and doubled braces included.
            OpenCredentials(home.Path(), *node);
            EXPECT_EQ(node->NODE_SPM2, written);
        }
    }
}

}  // namespace

}  // namespace tessaron::server
