#include "platform/inet/Transfer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "platform/fs/testing/TempFolder.h"
#include "platform/inet/testing/LoopbackPeers.h"
#include "platform/net/testing/LoopbackPort.h"

namespace tessaron::inet {
namespace {

using testing::FtpServer;
using testing::HttpServer;

std::string Port(unsigned port) {
    return std::to_string(port);
}
CString Text(const std::string& utf8) {
    return CString::FromUtf8(utf8);
}

TEST(Transfer, ParsesAddressesWithTheDefaultSchemeAsFallBack) {
    struct Case {
        const char16_t* text;
        bool ok;
        const char* scheme;
        const char* host;
        const char* port;
        const char* path;
    } const cases[] = {
        {u"files.example.com", true, "ftp", "files.example.com", "", "/"},
        {u"files.example.com:2121", true, "ftp", "files.example.com", "2121", "/"},
        {u"FTP://Files.Example.com:21/in", true, "ftp", "files.example.com", "21", "/in"},
        {u"https://example.com:8443/post?x=1", true, "https", "example.com", "8443", "/post"},
        {u"", false, "", "", "", ""},
        {u"ftp://", false, "", "", "", ""},
        {u"host\r\nname", false, "", "", "", ""},
    };
    for (const Case& c : cases) {
        UrlParts parts;
        ASSERT_EQ(ParseUrl(c.text, "ftp", parts), c.ok) << CString(c.text).ToUtf8();
        if (!c.ok) continue;
        EXPECT_EQ(parts.scheme, c.scheme);
        EXPECT_EQ(parts.host, c.host);
        EXPECT_EQ(parts.port, c.port);
        EXPECT_EQ(parts.path, c.path);
    }
}

TEST(Transfer, SafeUrlTextDropsLoginQueryAndFragment) {
    struct Case {
        const char16_t* text;
        const char16_t* shown;
    } const cases[] = {
        {u"http://user:pw@example.com:81/in/post?token=abc#top", u"http://example.com:81/in/post"},
        {u"example.com/post?key=secret", u"http://example.com/post"},
        {u"ftp://ada:pw@files", u"ftp://files/"},
        {u"bad url user:pw@host?token=1", u"host"},
    };
    for (const Case& c : cases) EXPECT_EQ(SafeUrlText(c.text), c.shown) << CString(c.text).ToUtf8();
}

// Folder name -> its expand mark.
using Marks = std::map<std::string, bool>;
Marks names(const std::vector<FtpFolder>& folders) {
    Marks out;
    for (const FtpFolder& f : folders) out[f.name.ToUtf8()] = f.hasEntries;
    return out;
}

class FtpTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(ftp.Ok()) << ftp.Error();
        local = (folder / "upload.bin").string();
        std::ofstream(local, std::ios::binary) << std::string("\xFF\xFE<x>\r\n\0y", 9);
    }
    FtpLogin Login(const std::string& server) { return FtpLogin{Text(server), u"ada", u"s3cret"}; }

    FtpServer ftp;
    testing::TempFolder folder;
    std::string local;
};

TEST_F(FtpTest, UploadsBinaryIntoTheFolderAtThePortOfTheAddress) {
    const std::string port = Port(ftp.Port());
    FtpUpload(Login("ftp://127.0.0.1:" + port), Text(local), u"in", u"report 1.xml");
    EXPECT_EQ(ftp.FileAt("in/report 1.xml"), std::string("\xFF\xFE<x>\r\n\0y", 9));
    // A bare host and port is read as an FTP address; no folder stores at the login folder.
    FtpUpload(Login("127.0.0.1:" + port), Text(local), u"", u"top.bin");
    EXPECT_TRUE(ftp.Exists("top.bin"));
}

TEST_F(FtpTest, FailuresSayWhereTheyHappened) {
    const std::string server = "ftp://127.0.0.1:" + Port(ftp.Port());
    struct Case {
        const char* what;
        FtpLogin login;
        std::string localFile;
        const char16_t* folderName;
        const char16_t* name;
        Failure failure;
        const char* response;  // part of the server's last reply, or ""
    } const cases[] = {
        {"missing folder", Login(server), local, u"nowhere", u"a.xml", Failure::Folder, "550"},
        {"folder without write right", Login(server), local, u"locked", u"a.xml", Failure::Upload,
         "550"},
        {"wrong password", FtpLogin{Text(server), u"ada", u"wrong"}, local, u"in", u"a.xml",
         Failure::Transfer, ""},
        {"name with a folder", Login(server), local, u"in", u"../a.xml", Failure::Upload, ""},
        {"name with a separator", Login(server), local, u"in", u"sub\\a.xml", Failure::Upload, ""},
        {"name adding a command", Login(server), local, u"in", u"a\r\nDELE b", Failure::Upload, ""},
        {"folder adding a command", Login(server), local, u"in\r\nRMD in", u"a", Failure::Folder,
         ""},
        {"web address", Login("http://127.0.0.1:" + Port(ftp.Port())), local, u"", u"a",
         Failure::BadUrl, ""},
        {"nobody listens", Login("127.0.0.1:" + Port(testing::FreeLoopbackPort())), local, u"",
         u"a", Failure::Connect, ""},
        {"no local file", Login(server), (folder / "missing").string(), u"in", u"a",
         Failure::LocalFile, ""},
    };
    for (const Case& c : cases) {
        try {
            FtpUpload(c.login, Text(c.localFile), c.folderName, c.name, {2000, 10000});
            ADD_FAILURE() << c.what;
        } catch (const InetError& e) {
            EXPECT_EQ(e.GetFailure(), c.failure) << c.what << ": " << e.what();
            EXPECT_NE(e.Response().ToUtf8().find(c.response), std::string::npos)
                << c.what << ": " << e.Response().ToUtf8();
            EXPECT_EQ(e.Message().Find(u"s3cret"), -1) << c.what;
        }
    }
    EXPECT_FALSE(ftp.Exists("locked/a.xml"));
    EXPECT_TRUE(ftp.Exists("in"));
}

TEST_F(FtpTest, ChecksTheLogin) {
    const std::string port = Port(ftp.Port());
    FtpCheckLogin(Login("ftp://127.0.0.1:" + port));
    FtpCheckLogin(Login("127.0.0.1:" + port));  // a bare host and port
    struct Case {
        const char* what;
        FtpLogin login;
        Failure failure;
    } const cases[] = {
        {"wrong password", FtpLogin{Text("127.0.0.1:" + port), u"ada", u"wrong"},
         Failure::Transfer},
        {"web address", Login("http://127.0.0.1:" + port), Failure::BadUrl},
        {"no host", Login("ftp://"), Failure::BadUrl},
        {"nobody listens", Login("127.0.0.1:" + Port(testing::FreeLoopbackPort())),
         Failure::Connect},
    };
    for (const Case& c : cases) {
        try {
            FtpCheckLogin(c.login, {2000, 10000});
            ADD_FAILURE() << c.what;
        } catch (const InetError& e) {
            EXPECT_EQ(e.GetFailure(), c.failure) << c.what << ": " << e.what();
            EXPECT_EQ(e.Message().Find(u"wrong"), -1) << c.what;
        }
    }
}

TEST_F(FtpTest, ListsFoldersOnlyWithTheirExpandMarks) {
    namespace fs = std::filesystem;
    const fs::path root = ftp.Root();
    fs::create_directories(root / "a/b/c");
    fs::create_directories(root / "empty");
    fs::create_directories(root / "with file");
    std::ofstream(root / "with file/x.txt") << "x";
    std::ofstream(root / "top.txt") << "t";
    const FtpLogin login = Login("ftp://127.0.0.1:" + Port(ftp.Port()) + "/a/b");
    // Files are left out; a folder is marked only when something lies in it.
    EXPECT_EQ(
        names(FtpListFolders(login, u"/")),
        (Marks{
            {"a", true}, {"empty", false}, {"in", false}, {"locked", false}, {"with file", true}}));
    EXPECT_EQ(names(FtpListFolders(login, u"")), names(FtpListFolders(login, u"/")));
    EXPECT_EQ(names(FtpListFolders(login, u"/a")), (Marks{{"b", true}}));
    EXPECT_EQ(names(FtpListFolders(login, u"/a/b")), (Marks{{"c", false}}));
    EXPECT_TRUE(FtpListFolders(login, u"/with file").empty());
    struct Case {
        const char* what;
        FtpLogin login;
        const char16_t* folder;
        Failure failure;
    } const cases[] = {
        {"missing folder", login, u"/nowhere", Failure::Folder},
        {"folder adding a command", login, u"/a\r\nRMD a", Failure::Folder},
        {"wrong password", FtpLogin{login.server, u"ada", u"wrong"}, u"/", Failure::Transfer},
    };
    for (const Case& c : cases) {
        try {
            FtpListFolders(c.login, c.folder, {2000, 10000});
            ADD_FAILURE() << c.what;
        } catch (const InetError& e) {
            EXPECT_EQ(e.GetFailure(), c.failure) << c.what << ": " << e.what();
        }
    }
    EXPECT_TRUE(fs::exists(root / "a"));
}

// A server without MLSD: folders come from LIST, in the lines Unix and Windows servers write.
TEST(FtpListOnly, ListsFoldersFromUnixAndDosLines) {
    namespace fs = std::filesystem;
    FtpServer ftp("ada", "s3cret", testing::FtpListing::ListOnly);
    ASSERT_TRUE(ftp.Ok()) << ftp.Error();
    const fs::path root = ftp.Root();
    const FtpLogin login{Text("127.0.0.1:" + Port(ftp.Port())), u"ada", u"s3cret"};
    auto file = [](const fs::path& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    };

    // The server's own "ls -l" lines: blanks in names, links to a folder, to a file and to
    // nothing.
    fs::create_directories(root / "own/two  blanks/inner");
    fs::create_directories(root / "own/empty");
    file(root / "own/file.txt", "x");
    fs::create_directory_symlink("two  blanks", root / "own/to folder");
    fs::create_symlink("file.txt", root / "own/to file");
    fs::create_symlink("gone", root / "own/dangling");

    // Lines of other Unix servers: "total", "." and "..", a year for a time, no group, a link,
    // a name starting with a blank, an owner named like a month with a short numeric group. (A
    // folder the lines leave out is not shown.)
    for (const char* folder : {"unix/Reports 2024/q1", "unix/no group", "unix/ lead",
                               "unix/owner may", "unix/not listed"})
        fs::create_directories(root / folder);
    file(root / "unix/notes.txt", "n");
    fs::create_directory_symlink("Reports 2024", root / "unix/latest");
    fs::create_symlink("notes.txt", root / "unix/readme");
    file(root / "unix/.listing",
         "total 12\r\n"
         "drwxr-xr-x   4 ftp      ftp          4096 Mar 14 09:30 .\r\n"
         "drwxr-xr-x   9 ftp      ftp          4096 Jan  1  2023 ..\r\n"
         "drwxr-xr-x   3 ftp      ftp          4096 Mar 14 09:30 Reports 2024\r\n"
         "-rw-r--r--   1 ftp      ftp        120334 Mar 14 09:30 notes.txt\r\n"
         "drwxr-xr-x   2 ftp          4096 Dec 31  2019 no group\r\n"
         "lrwxrwxrwx   1 ftp      ftp            12 Mar 14 09:30 latest -> Reports 2024\r\n"
         "lrwxrwxrwx   1 ftp      ftp             9 Mar 14 09:30 readme -> notes.txt\r\n"
         "drwxrwxr-x+  2 1001     1001         4096 Feb  2 17:05  lead\r\n"
         "drwxr-xr-x   2 may      12           4096 Mar 14 09:30 owner may\r\n");

    // DOS lines (IIS): "<DIR>" or a size, dates in two orders, names with blanks.
    for (const char* folder :
         {"dos/Reports 2024/q1", "dos/Archive", "dos/iso date", "dos/not listed"})
        fs::create_directories(root / folder);
    file(root / "dos/.listing",
         "03-14-24  09:30AM       <DIR>          Reports 2024\r\n"
         "03-14-24  09:30AM               120334 notes 2024.txt\r\n"
         "12-31-19  11:59PM       <DIR>          Archive\r\n"
         "2024-03-14  21:30       <DIR>          iso date\r\n");

    struct Case {
        const char16_t* folder;
        Marks folders;
    } const cases[] = {
        {u"/own", {{"empty", false}, {"to folder", true}, {"two  blanks", true}}},
        {u"/own/two  blanks", {{"inner", false}}},
        {u"/unix",
         {{"Reports 2024", true},
          {"no group", false},
          {"latest", true},
          {" lead", false},
          {"owner may", false}}},
        {u"/dos", {{"Reports 2024", true}, {"Archive", false}, {"iso date", false}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(names(FtpListFolders(login, c.folder)), c.folders) << CString(c.folder).ToUtf8();
    try {
        FtpListFolders(login, u"/nowhere", {2000, 10000});
        ADD_FAILURE() << "missing folder";
    } catch (const InetError& e) {
        EXPECT_EQ(e.GetFailure(), Failure::Folder) << e.what();
    }
}

TEST(Transfer, PostsTheBodyAndReturnsTheStatusWithoutFollowingRedirects) {
    HttpServer http(302);
    ASSERT_TRUE(http.Ok());
    const std::string base = "127.0.0.1:" + Port(http.Port());
    EXPECT_EQ(
        HttpPost(Text(base + "/in/form?src=wf"), "a=1&b=%20", "application/x-www-form-urlencoded"),
        302);
    http.SetStatus(404);
    EXPECT_EQ(HttpPost(Text("http://" + base + "/x"), "", "text/plain"), 404);

    const std::vector<testing::HttpRequest> got = http.Requests();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].method, "POST");
    EXPECT_EQ(got[0].target, "/in/form?src=wf");
    EXPECT_EQ(got[0].Header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(got[0].body, "a=1&b=%20");
    EXPECT_EQ(got[1].target, "/x");
}

TEST(Transfer, HttpFailuresKeepSecretsOutOfTheirTexts) {
    HttpServer silent(200, true);
    ASSERT_TRUE(silent.Ok());
    HttpServer plain(200);
    ASSERT_TRUE(plain.Ok());
    struct Case {
        const char* what;
        std::string url;
        Failure failure;
    } const cases[] = {
        {"ftp address", "ftp://127.0.0.1/x?key=pw1", Failure::BadUrl},
        {"no host", "http://?key=pw1", Failure::BadUrl},
        {"nobody listens", "http://127.0.0.1:" + Port(testing::FreeLoopbackPort()) + "/?key=pw1",
         Failure::Connect},
        {"no answer in time", "http://127.0.0.1:" + Port(silent.Port()) + "/?key=pw1",
         Failure::Transfer},
        {"TLS to a plain server", "https://u:pw1@127.0.0.1:" + Port(plain.Port()) + "/",
         Failure::Transfer},
    };
    for (const Case& c : cases) {
        try {
            HttpPost(Text(c.url), "x=1", "text/plain", {2000, 400});
            ADD_FAILURE() << c.what;
        } catch (const InetError& e) {
            EXPECT_EQ(e.GetFailure(), c.failure) << c.what << ": " << e.what();
            EXPECT_EQ(std::string(e.what()).find("pw1"), std::string::npos) << c.what;
        }
    }
}

}  // namespace
}  // namespace tessaron::inet
