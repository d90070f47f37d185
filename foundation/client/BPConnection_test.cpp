/*
 * Runs the connection against a scripted server on the loopback interface and checks both sides of
 * the conversation. A handler receives the decoded request and returns a reply, or nothing to stay
 * silent; afterwards the recorded requests show what the client sent and in which order. Serve is
 * the common handler, and the more special ones fall back to it so that logins still work. Since a
 * login is itself a request, counts and indexes in the tests allow for it at the front. Failures
 * are mostly compared by the error code that CodeOf extracts from the thrown exception.
 */
#include "foundation/client/BPConnection.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "foundation/client/Exchange.h"
#include "foundation/client/User.h"
#include "foundation/client/testing/ScriptedServer.h"
#include "foundation/records/testing/TestSupport.h"
#include "platform/fs/testing/TempFolder.h"
#include "platform/net/testing/LoopbackPort.h"

using namespace tessaron::client;
using namespace tessaron::protocol;

namespace {

using tessaron::kErrShortReply;
using tessaron::testing::CodeOf;
using tessaron::testing::ErrorReply;
using tessaron::testing::Reply;
using tessaron::testing::ReplyWith;
using tessaron::testing::ScriptedServer;

namespace fs = std::filesystem;

// The scripted server puts this code into its error replies; it must come out of the client's
// exception unchanged.
constexpr DWORD kLoginRefused = 0xC0021001;

// Block and field count from 0. Request parameters sit in block 0, so (request, 0, 1) is the
// second parameter.
CString Text(const CPackage& package, int block, int field) {
    return package.m_Blocks.GetAt(block).m_Fields.GetAt(field).GetString();
}
LONG Int(const CPackage& package, int block, int field) {
    return package.m_Blocks.GetAt(block).m_Fields.GetAt(field).GetInt();
}

// A server that logs in "alice" (stored as "Alice") with password "pw" and answers the
// connection-level requests.
std::optional<CPackage> Serve(const CPackage& request) {
    // Spelled unlike the "alice" the tests log in with, which shows whether the client keeps the
    // server's spelling or the caller's.
    CUser alice(u"Alice");
    switch (request.m_nCode) {
        case kLogin:
            // Only the password is compared; the account name in field 0 plays no part in the
            // decision.
            if (Text(request, 0, 1) != CString(u"pw"))
                return ErrorReply(kLoginRefused, u"login refused");
            return ReplyWith(kReplyTrue, alice);
        case kLoginAnonymous:
            // Carries no user record, so an anonymous login that tried to load one would fail
            // here.
            return Reply(kReplyTrue);
        case kLoginTrusted:
            // Field 1 holds the trusted-client key in this request, where kLogin has the password.
            if (Text(request, 0, 1) != CString(u"key"))
                return ErrorReply(kLoginRefused, u"login refused");
            {
                // The server answers the account's credential stamp after the record.
                CPackage reply = ReplyWith(kReplyTrue, alice);
                // The user record is block 0, so this becomes block 1, the place where
                // OpenByAccount looks for the stamp.
                CBlock stamp;
                stamp.m_Fields.Add(CField(CString(u"stamp-1")));
                reply.m_Blocks.Add(stamp);
                return reply;
            }
        default:
            // A bare yes is enough for uploads and transactions, but not for requests whose answer
            // is read from a block.
            return Reply(kReplyTrue);
    }
}

class ConnectionTest : public ::testing::Test {
protected:
    CString Dir() const { return CString::FromUtf8(m_dir.string()); }

    // Must be declared before m_dir, which is a reference obtained from it during construction.
    tessaron::testing::TempFolder m_folder{"corvel"};
    const fs::path& m_dir = m_folder.Path();
};

TEST_F(ConnectionTest, OpenFailuresGiveTheTransportCodes) {
    // A free port has no listener, so connecting to it is refused.
    const unsigned refusedPort = tessaron::testing::FreeLoopbackPort();

    struct Case {
        const char16_t* host;
        unsigned port;
        DWORD code;
    };
    // The .invalid domain is reserved and does not resolve, so the first case fails at the name
    // lookup and the second at the connect.
    const Case cases[] = {
        {u"no-such-host.invalid", 710, 0xC0031001},
        {u"127.0.0.1", refusedPort, 0xC0031002},
    };
    for (const Case& c : cases) {
        CBPConnection connection;
        EXPECT_EQ(CodeOf([&] { connection.Open(c.host, u"alice", u"pw", c.port, 0); }), c.code)
            << c.port;
        // The failed open has already installed a new holder, but one without a stream, and that
        // must count as not connected.
        EXPECT_FALSE(connection.IsConnected());
        connection.Close();  // nothing to close
        // A request without a link must end in an error code of its own instead of using a null
        // stream.
        EXPECT_EQ(CodeOf([&] { connection.GetAppPath(); }), 0xC0031007u);
    }
}

TEST_F(ConnectionTest, ReceiveTimeOutAgainstSilentServer) {
    // An empty optional makes the server accept the request and send nothing back.
    ScriptedServer server([](const CPackage&) { return std::optional<CPackage>(); });
    // One second instead of the default 30 keeps the test short. The connect succeeds, so the
    // timeout strikes while Login waits for its reply.
    CBPConnection connection(1, 1);
    EXPECT_EQ(CodeOf([&] { connection.Open(u"localhost", u"alice", u"pw", server.Port(), 0); }),
              0xC003100Au);
}

TEST_F(ConnectionTest, LoginsSendTheirFieldsAndKeepTheServersAccount) {
    ScriptedServer server(Serve);
    {
        CBPConnection connection;
        connection.Open(u"127.0.0.1", u"alice", u"pw", server.Port(), 1);
        EXPECT_EQ(connection.GetAccount(), CString(u"Alice"));
        EXPECT_EQ(connection.GetPassword(), CString(u"pw"));
        connection.Close();
    }
    {
        CBPConnection connection;
        connection.OpenByAccount(u"127.0.0.1", u"alice", u"key", server.Port());
        EXPECT_EQ(connection.GetAccount(), CString(u"Alice"));
        // A trusted login is given no password, so there is none to keep.
        EXPECT_TRUE(connection.GetPassword().IsEmpty());
        connection.Close();
    }
    {
        CBPConnection connection;
        connection.OpenAnonym(u"127.0.0.1", server.Port());
        EXPECT_TRUE(connection.GetAccount().IsEmpty());
        connection.Close();
    }
    std::vector<CPackage> requests = server.Requests();
    // ASSERT rather than EXPECT, because the indexing below would run past the end of a shorter
    // list.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].m_nCode, kLogin);
    EXPECT_EQ(Text(requests[0], 0, 0), CString(u"alice"));
    // Field 2 is the login mode, given as 1 in the first Open above.
    EXPECT_EQ(Int(requests[0], 0, 2), 1);
    EXPECT_EQ(requests[1].m_nCode, kLoginTrusted);
    // Account and key only: an omitted address and stamp must not appear as empty fields.
    EXPECT_EQ(requests[1].m_Blocks.GetAt(0).m_Fields.GetSize(), 2);
    EXPECT_EQ(requests[2].m_nCode, kLoginAnonymous);
    // The parameter block itself is still sent, only without fields.
    ASSERT_EQ(requests[2].m_Blocks.GetSize(), 1);
    EXPECT_EQ(requests[2].m_Blocks.GetAt(0).m_Fields.GetSize(), 0);
}

// The web tier relays a browser's login with its key and the browser's address, and opens a
// browser session's later connections with the stamp its first login answered.
TEST_F(ConnectionTest, RelayedLoginsCarryTheBrowsersAddressAndTheStamp) {
    ScriptedServer server(Serve);
    {
        CBPConnection connection;
        connection.Open(u"127.0.0.1", u"alice", u"pw", server.Port(), 1, u"key", u"203.0.113.5");
        // The stamp is taken only from a trusted login, so the password login leaves it empty even
        // with a key and an address.
        EXPECT_TRUE(connection.GetCredentialStamp().IsEmpty());
    }
    CString stamp;
    {
        CBPConnection connection;
        connection.OpenByAccount(u"127.0.0.1", u"alice", u"key", server.Port(), u"203.0.113.5");
        stamp = connection.GetCredentialStamp();
        EXPECT_EQ(stamp, CString(u"stamp-1"));
    }
    {
        CBPConnection connection;
        // Passes the stamp on through a new connection object, as a later connection of the same
        // browser session would.
        connection.OpenByAccount(u"127.0.0.1", u"alice", u"key", server.Port(), u"203.0.113.5",
                                 stamp);
    }
    const std::vector<CPackage> requests = server.Requests();
    ASSERT_EQ(requests.size(), 3u);
    struct Expected {
        LONG code;
        std::vector<const char16_t*> texts;  // the text fields, from the first
    } const expected[] = {
        {kLogin, {u"alice", u"pw"}},
        {kLoginTrusted, {u"alice", u"key", u"203.0.113.5"}},
        {kLoginTrusted, {u"alice", u"key", u"203.0.113.5", u"stamp-1"}},
    };
    // Checks only the leading text fields; the field counts are checked separately below, so a
    // surplus field is noticed too.
    for (std::size_t i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].m_nCode, expected[i].code) << i;
        for (std::size_t f = 0; f < expected[i].texts.size(); ++f)
            EXPECT_EQ(Text(requests[i], 0, static_cast<int>(f)), CString(expected[i].texts[f]));
    }
    // In the password login field 2 is a number, so the table stops after two texts and the key
    // and address are checked here at 3 and 4.
    ASSERT_EQ(requests[0].m_Blocks.GetAt(0).m_Fields.GetSize(), 5);
    EXPECT_EQ(Text(requests[0], 0, 3), CString(u"key"));
    EXPECT_EQ(Text(requests[0], 0, 4), CString(u"203.0.113.5"));
    EXPECT_EQ(requests[2].m_Blocks.GetAt(0).m_Fields.GetSize(), 4);
}

TEST_F(ConnectionTest, RefusedLoginThrowsServerErrorAndClosesTheLink) {
    ScriptedServer server(Serve);
    struct Case {
        // A callable lets two open methods with different parameters run through the same checks.
        std::function<void(CBPConnection&, unsigned)> open;
    };
    const Case cases[] = {
        {[](CBPConnection& c, unsigned port) {
            c.Open(u"127.0.0.1", u"alice", u"wrong", port, 0);
        }},
        {[](CBPConnection& c, unsigned port) {
            c.OpenByAccount(u"127.0.0.1", u"alice", u"", port);
        }},
    };
    for (const Case& c : cases) {
        CBPConnection connection;
        // CodeOf would give only the code; the description has to be checked as well, so the
        // exception is caught by hand.
        try {
            c.open(connection, server.Port());
            // Without this, a login that wrongly succeeded would skip the catch block and its
            // checks unnoticed.
            ADD_FAILURE() << "login passed";
        } catch (const CBPException& e) {
            EXPECT_EQ(e.GetErrCode(), kLoginRefused);
            EXPECT_EQ(e.GetDescription(), CString(u"login refused"));
        }
        // Shows that Login closed the link before the exception left it.
        EXPECT_FALSE(connection.IsConnected());
    }
}

TEST_F(ConnectionTest, CopiesShareOneLink) {
    ScriptedServer server(Serve);
    CBPConnection original;
    original.Open(u"127.0.0.1", u"alice", u"pw", server.Port(), 0);
    CBPConnection copy(original);
    // Copy construction and assignment are separate paths, and both have to end up on the same
    // holder.
    CBPConnection assigned;
    assigned = original;
    // Sent through the copy, to show that the shared link works there and not only on the
    // original.
    EXPECT_TRUE(copy.BeginTrans());
    copy.Close();
    EXPECT_FALSE(original.IsConnected());
    EXPECT_FALSE(assigned.IsConnected());
    // The same code as for a connection that was never opened: after Close there is no difference
    // between the two.
    EXPECT_EQ(CodeOf([&] { original.CommitTrans(); }), 0xC0031007u);
}

TEST_F(ConnectionTest, AttachedConnectionLeavesTheLinkToItsOwner) {
    ScriptedServer server(Serve);
    CBPConnection owner;
    owner.Open(u"127.0.0.1", u"alice", u"pw", server.Port(), 0);
    {
        // The deleter does nothing, so the attached connection cannot destroy the owner's stream.
        // The inner scope ends before the checks, which covers the destructor as well as Close.
        CBPConnection attached(
            std::shared_ptr<tessaron::ByteStream>(owner.GetStream(), [](tessaron::ByteStream*) {}));
        EXPECT_TRUE(attached.IsAttached());
        EXPECT_TRUE(attached.RollbackTrans());
        attached.Close();
    }
    EXPECT_TRUE(owner.IsConnected());
    // IsConnected looks at pointers only; a completed exchange proves that the stream itself is
    // still open.
    EXPECT_TRUE(owner.CommitTrans());
}

TEST_F(ConnectionTest, UploadSendsChunksInOrder) {
    struct Case {
        int size;
        int requests;
    };
    // The sizes sit around the chunk limit: 15360 fits one request, one byte more needs a second.
    // 100 * 1024 is 102400 bytes, six full chunks (92160) and a rest of 10240, so seven requests.
    // An empty file sends none.
    const Case cases[] = {{0, 0}, {15360, 1}, {15361, 2}, {100 * 1024, 7}};
    for (const Case& c : cases) {
        // A new server for each case starts the request list afresh, with the login as its only
        // extra entry.
        ScriptedServer server(Serve);
        CBPConnection connection;
        connection.Open(u"127.0.0.1", u"alice", u"pw", server.Port(), 0);
        fs::path local = m_dir / "upload.bin";
        std::vector<char> bytes(static_cast<std::size_t>(c.size));
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + 1);
        // The temporary stream is destroyed at the end of the statement, so the file is flushed
        // and closed before UploadFile opens it.
        std::ofstream(local, std::ios::binary)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));

        // With a null server name the client has to send the local path's last part, "upload.bin".
        connection.UploadFile(CString::FromUtf8(local.string()), u"C:\\srv\\Temp", nullptr);
        connection.Close();

        std::vector<CPackage> requests = server.Requests();
        ASSERT_EQ(static_cast<int>(requests.size()), 1 + c.requests) << c.size;
        std::vector<char> received;
        for (int k = 0; k < c.requests; ++k) {
            // Index 0 is the login, so chunk k is request k + 1.
            const CPackage& chunk = requests[static_cast<std::size_t>(k + 1)];
            EXPECT_EQ(chunk.m_nCode, request::kUploadFile);
            EXPECT_EQ(Text(chunk, 0, 1), CString(u"C:\\srv\\Temp"));
            EXPECT_EQ(Text(chunk, 0, 2), CString(u"upload.bin"));
            EXPECT_EQ(Int(chunk, 0, 3), k);
            // Block 0 holds the parameters and block 1 the raw bytes.
            CField data = chunk.m_Blocks.GetAt(1).m_Fields.GetAt(0);
            received.insert(
                received.end(), reinterpret_cast<const char*>(data.GetDataPTR()),
                reinterpret_cast<const char*>(data.GetDataPTR()) + data.GetDataLength());
        }
        EXPECT_EQ(received, bytes) << c.size;
    }
}

TEST_F(ConnectionTest, UploadOfMissingFileIsAReadError) {
    // Not opened on purpose: the read error has to come up before the missing link matters.
    CBPConnection connection;
    EXPECT_EQ(CodeOf([&] { connection.UploadFile(Dir() + u"/missing", u"x", nullptr); }),
              0xC002101Fu);
}

// A server that holds one file per server path and answers downloads chunk by chunk.
std::optional<CPackage> ServeFiles(const CPackage& request,
                                   const std::map<CString, std::vector<BYTE>>& files) {
    if (request.m_nCode != request::kDownloadFile) return Serve(request);
    auto it = files.find(Text(request, 0, 0));
    if (it == files.end()) return ErrorReply(0xC002101F, u"no such file");
    // The chunk index becomes a byte offset: index 1 starts at 15360.
    std::size_t offset = static_cast<std::size_t>(Int(request, 0, 1)) * 15360;
    // For 30720 bytes index 2 gives offset 30720, which is past the end; an empty file is past its
    // end at index 0 already.
    if (offset >= it->second.size()) return Reply(kReplyPastEnd);
    std::size_t n = std::min<std::size_t>(15360, it->second.size() - offset);
    CPackage reply(kReplyChunk);
    CBlock block;
    block.m_Fields.Add(CField(it->second.data() + offset, static_cast<int>(n)));
    reply.m_Blocks.Add(block);
    return reply;
}

TEST_F(ConnectionTest, DownloadWritesTheWholeFileUnderItsName) {
    std::map<CString, std::vector<BYTE>> files;
    // Exactly two full chunks, so no short chunk hints at the end and a third exchange is needed
    // to learn it.
    files[u"C:\\srv\\Forms\\big.bin"] = std::vector<BYTE>(30720);
    // The pattern repeats every 251 bytes, which does not divide 15360: chunk 1 begins with 49
    // where chunk 0 begins with 0, so swapped chunks would show.
    for (std::size_t i = 0; i < 30720; ++i)
        files[u"C:\\srv\\Forms\\big.bin"][i] = static_cast<BYTE>(i % 251);
    files[u"srv/Forms/empty.txt"] = {};
    // The handler reads `files` by reference, so the map is declared first and outlives the
    // server.
    ScriptedServer server([&](const CPackage& r) { return ServeFiles(r, files); });
    CBPConnection connection;
    connection.Open(u"127.0.0.1", u"alice", u"pw", server.Port(), 0);

    struct Case {
        CString serverPath;
        CString folder;
        const char16_t* name;
        std::string expectedFile;
        int exchanges;
    };
    // Covers both separators in the server path, a folder with and without a trailing slash, and a
    // given name. The empty file takes one exchange but must still appear on disk.
    const Case cases[] = {
        {u"C:\\srv\\Forms\\big.bin", Dir(), nullptr, "big.bin", 3},
        {u"C:\\srv\\Forms\\big.bin", Dir() + u"/", u"copy.bin", "copy.bin", 3},
        {u"srv/Forms/empty.txt", Dir(), nullptr, "empty.txt", 1},
    };
    for (const Case& c : cases) {
        std::size_t before = server.Requests().size();
        CString local = connection.DownloadFile(c.serverPath, c.folder, c.name);
        // A folder ending in "/" must not lead to a doubled separator in the returned path.
        EXPECT_EQ(local.ToUtf8(), (m_dir / c.expectedFile).string());
        // Counting from `before` leaves out the login and the earlier cases.
        EXPECT_EQ(server.Requests().size() - before, static_cast<std::size_t>(c.exchanges));
        std::ifstream in(m_dir / c.expectedFile, std::ios::binary);
        std::vector<BYTE> got((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
        EXPECT_EQ(got, files[c.serverPath]);
    }
    EXPECT_FALSE(fs::exists(m_dir / "big.bin.part"));
}

TEST_F(ConnectionTest, FailedDownloadLeavesNoFileAndKeepsAnOldOne) {
    std::map<CString, std::vector<BYTE>> files;
    // The map stays empty, so the server refuses each download asked of it here.
    ScriptedServer server([&](const CPackage& r) { return ServeFiles(r, files); });
    CBPConnection connection;
    connection.Open(u"127.0.0.1", u"alice", u"pw", server.Port(), 0);

    EXPECT_EQ(CodeOf([&] { connection.DownloadFile(u"C:\\srv\\missing.txt", Dir(), nullptr); }),
              0xC002101Fu);
    // The ".part" file was already created when the refusal arrived, so an empty folder proves
    // that it was removed.
    EXPECT_TRUE(fs::is_empty(m_dir));

    std::ofstream(m_dir / "old.txt") << "old";
    EXPECT_EQ(CodeOf([&] { connection.DownloadFile(u"C:\\srv\\missing.txt", Dir(), u"old.txt"); }),
              0xC002101Fu);
    std::ifstream in(m_dir / "old.txt");
    std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(kept, "old");
    // One entry is the old file itself; a second would be a leftover temporary file.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir), fs::directory_iterator()), 1);

    // A folder that cannot take the file fails before anything is asked of the server.
    std::size_t before = server.Requests().size();
    // The code differs from the refusals above: this is the local write error, raised when the
    // temporary file cannot be created.
    EXPECT_EQ(CodeOf([&] { connection.DownloadFile(u"x", Dir() + u"/no/such/folder", nullptr); }),
              0xC002101Eu);
    EXPECT_EQ(server.Requests().size(), before);
}

TEST_F(ConnectionTest, ReplyCodesDecideTheBooleanResults) {
    ScriptedServer server([](const CPackage& request) -> std::optional<CPackage> {
        switch (request.m_nCode) {
            case kBeginTrans:
                // Not an error reply, so BeginTrans has to return FALSE and not throw.
                return Reply(kReplyFalse);
            case request::kGetServerFileInfo: {
                if (Text(request, 0, 0) == CString(u"missing")) return Reply(kReplyFalse);
                CPackage reply(kReplyTrue);
                CBlock block;
                // In the order the client reads them: time high, time low, size high, size low.
                for (LONG v : {1, 2, 0, 4096}) block.m_Fields.Add(CField(v));
                reply.m_Blocks.Add(block);
                return reply;
            }
            case request::kGetAppPath: {
                return CPackage(kReplyTrue, CString(u"C:\\srv"));
            }
            case request::kGetDataFilePath:
                return Reply(kReplyTrue);  // lacks its block
            default:
                // The login passes through here too; without the fallback the connection could not
                // be opened.
                return Serve(request);
        }
    });
    CBPConnection connection;
    connection.Open(u"127.0.0.1", u"alice", u"pw", server.Port(), 0);
    EXPECT_FALSE(connection.BeginTrans());
    EXPECT_TRUE(connection.CommitTrans());

    CBPConnection::FileInfo info;
    // A marker value: if it is still 77 after the FALSE answer, the structure was not written to.
    info.nFileSizeLow = 77;
    EXPECT_FALSE(connection.GetServerFileInfo(u"missing", &info));
    EXPECT_EQ(info.nFileSizeLow, 77u);
    EXPECT_TRUE(connection.GetServerFileInfo(u"there", &info));
    EXPECT_EQ(info.ftLastWriteTimeHigh, 1u);
    EXPECT_EQ(info.ftLastWriteTimeLow, 2u);
    EXPECT_EQ(info.nFileSizeLow, 4096u);

    EXPECT_EQ(connection.GetAppPath(), CString(u"C:\\srv"));
    EXPECT_EQ(CodeOf([&] { connection.GetDataFilePath(); }), kErrShortReply);
    // The link stays usable after a short reply.
    EXPECT_TRUE(connection.CommitTrans());
}

TEST_F(ConnectionTest, WebAuthenticationReadersNormaliseSettingThree) {
    struct Case {
        const char16_t* value;
        BOOL ntia;
        BOOL ts;
    };
    // The values are decimal text, while the notes give the flags in hexadecimal: 80 is 0x50 and
    // 336 is 0x150. A text without leading digits counts as 0.
    const Case cases[] = {
        {u"", FALSE, TRUE},      // 0 -> 0x122
        {u"80", TRUE, FALSE},    // 0x50 -> 0x52
        {u"336x", TRUE, TRUE},   // 0x150, the digits before the letter
        {u"112", FALSE, FALSE},  // 0x70: 0x20 and 0x40 both set -> 0x40 cleared
        {u"abc", FALSE, TRUE},
    };
    for (const Case& c : cases) {
        ScriptedServer server([&](const CPackage& request) -> std::optional<CPackage> {
            // Only setting reads are answered here; the anonymous login goes on to Serve.
            if (request.m_nCode != request::kSysSettingOpen) return Serve(request);
            CSysSetting setting;
            // The requested code is echoed and the same value returned for whichever setting is
            // asked, so one server serves all three readers below.
            setting.SETTING_CODE = Int(request, 0, 0);
            setting.SETTING_VALUE = c.value;
            return ReplyWith(reply::kSysSetting, setting);
        });
        CBPConnection connection;
        connection.OpenAnonym(u"127.0.0.1", server.Port());
        EXPECT_EQ(connection.IsWebAuthNTIAEnable(), c.ntia) << CString(c.value).ToUtf8();
        EXPECT_EQ(connection.IsWebAuthTSEnable(), c.ts) << CString(c.value).ToUtf8();
        // The language reader must return the text as it stands, without the digit parsing of the
        // two flag readers.
        EXPECT_EQ(connection.GetDefLang(), CString(c.value));
        // GetDefLang ran last, so the newest request must ask for setting 5.
        EXPECT_EQ(Int(server.Requests().back(), 0, 0), 5);
        connection.Close();
    }
}

TEST_F(ConnectionTest, NamesAppendAndVariablesReplace) {
    ScriptedServer server([](const CPackage& request) -> std::optional<CPackage> {
        if (request.m_nCode == request::kGetODBCDataSourceNames) {
            CPackage reply(reply::kODBCDataSourceNames);
            CBlock block;
            block.m_Fields.Add(CField(CString(u"dsn1")));
            block.m_Fields.Add(CField(CString(u"dsn2")));
            reply.m_Blocks.Add(block);
            return reply;
        }
        // Both requests get the same two variables, so the sizes checked below depend only on how
        // the client stores them.
        if (request.m_nCode == request::kSysVariablesGetSupportVariables ||
            request.m_nCode == request::kSysVariablesOpen) {
            CSysVariable a, b;
            a.Name = u"sysLoginUser.Account";
            b.Name = u"sysCurrentDate";
            return ReplyWith(reply::kSysVariables, a, b);
        }
        return Serve(request);
    });
    CBPConnection connection;
    connection.Open(u"127.0.0.1", u"alice", u"pw", server.Port(), 0);
    CStringArray names;
    // An entry from before the call: it must survive, which gives 1 + 2 = 3 names with "dsn2" at
    // index 2.
    names.Add(u"kept");
    connection.GetODBCDataSourceNames(names);
    ASSERT_EQ(names.GetSize(), 3);
    EXPECT_EQ(names[2], CString(u"dsn2"));

    CSysVariables variables;
    // Five entries to be replaced: the result must be 2, not 7.
    variables.SetSize(5);
    variables.GetSupportVariables(connection);
    ASSERT_EQ(variables.GetSize(), 2);
    variables.Open(connection, u"alice");
    // Loading again over a filled collection gives 2 once more and not 4.
    EXPECT_EQ(variables.GetSize(), 2);
    EXPECT_EQ(Text(server.Requests().back(), 0, 0), CString(u"alice"));
}

}  // namespace
