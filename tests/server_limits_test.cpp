// Input limits of kaServer over its real socket, one test per way in which a careless or hostile
// client could make the server cut, lose, replace or over-spend: each shows the sound answer and
// that nothing was stored or changed where the request failed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>

#include "foundation/records/BPException.h"
#include "foundation/records/Records.h"
#include "foundation/records/testing/ShippedCatalog.h"
#include "platform/fs/testing/TempFolder.h"
#include "server/dispatch/RequestTable.h"
#include "tests/testing/LoopbackServer.h"

namespace wiretest {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kTooLong = 0xC0022020;
constexpr std::uint32_t kNotStorable = 0xC0022021;
constexpr std::uint32_t kRecordTooLarge = 0xC0022022;
constexpr std::uint32_t kReplyTooLarge = 0xC0022005;
constexpr std::uint32_t kFileWrite = 0xC002101E;
constexpr std::uint32_t kFileRead = 0xC002101F;

class InputLimits : public ::testing::Test {
    tessaron::testing::ShippedCatalog m_catalog;  // the errors name the column in their texts
};

std::unique_ptr<Client> As(LoopbackServer& server, const std::string& account,
                           const std::string& password) {
    auto client = std::make_unique<Client>(server.Port());
    const Package reply = Login(*client, account, password);
    EXPECT_EQ(reply.code, kOk) << account << ": " << ErrorOf(reply).description;
    return client;
}

Block Group(const std::string& name, const std::string& parent = "") {
    Block b;
    b.type = 0x300200;
    b.fields = {Field::Text(name), Field::Text(parent), Field::Text("Dept")};
    return b;
}

Block Role(const Field& name) {
    Block b;
    b.type = 0x300401;
    b.fields = {name};
    return b;
}

// UTF-16LE bytes of text given as code units, unpaired surrogates and NULs included.
Field Units(std::initializer_list<std::uint16_t> units) {
    Bytes bytes;
    for (std::uint16_t u : units) {
        bytes.push_back(static_cast<std::uint8_t>(u & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(u >> 8));
    }
    return Field::Raw(bytes);
}

Block UserWith(int field, const Field& value) {
    Block b = UserBlock({"someone", "pw"});
    b.fields.at(static_cast<std::size_t>(field)) = value;
    return b;
}

// A request that fails, what it must answer, and a count that must stay as it was.
struct Refusal {
    const char* name;
    std::int32_t code;
    std::vector<Block> blocks;
    std::uint32_t error;
    const char* mentions;  // a text the error's description names (the column), or null
};

void ExpectRefusals(LoopbackServer& server, Client& client, const std::vector<Refusal>& cases,
                    const std::string& unchanged) {
    const long before = server.Count(unchanged);
    for (const Refusal& c : cases) {
        const Package reply = Call(client, c.code, c.blocks);
        const ErrorReply error = ErrorOf(reply);
        EXPECT_EQ(error.code, c.error) << c.name << ": " << error.description;
        if (c.mentions != nullptr) {
            EXPECT_NE(error.description.find(c.mentions), std::string::npos) << c.name;
        }
        EXPECT_EQ(server.Count(unchanged), before) << c.name;
    }
}

// sa made an administrator of 255 "L" and a user without rights of 255 "L" and a "B"; the
// session kept 255 characters, so the user acted as the administrator.
TEST_F(InputLimits, IdentitiesAreNeverCut) {
    LoopbackServer server;
    auto sa = As(server, "sa", server.SaPassword());
    const std::string full(100, 'L');
    ASSERT_EQ(
        Call(*sa, 0x100102, {Params({Field::Int(0)}), UserBlock({full, "pw-admin", "", 0xFF})})
            .code,
        kUserReply);
    ASSERT_EQ(Call(*sa, 0x100102, {Params({Field::Int(0)}), UserBlock({"plain", "pw-plain"})}).code,
              kUserReply);
    ExpectRefusals(
        server, *sa,
        {
            {"account of 255",
             0x100102,
             {Params({Field::Int(0)}), UserBlock({std::string(255, 'L'), "pw", "", 0xFF})},
             kTooLong,
             "USER_Account"},
            {"account one past",
             0x100102,
             {Params({Field::Int(0)}), UserBlock({full + "B", "pw"})},
             kTooLong,
             "USER_Account"},
            {"list with one too long",
             0x100202,
             {Params({Field::Int(0)}), UserBlock({"fine", "pw"}), UserBlock({full + "B", "pw"})},
             kTooLong,
             "USER_Account"},
            {"rename one past",
             0x100105,
             {Params({Field::Text(full + "B"), Field::Int(0)}), UserBlock({"plain"})},
             kTooLong,
             "USER_Account"},
        },
        "select count(*) from SYS_BPS_USERS");
    EXPECT_EQ(server.Count("select count(*) from SYS_BPS_USERS where USER_Account='plain'"), 1);
    ExpectRefusals(server, *sa,
                   {
                       {"group name",
                        0x100602,
                        {Params({Field::Int(0)}), Group(full + "G")},
                        kTooLong,
                        "GROUP_Name"},
                       {"group parent",
                        0x100602,
                        {Params({Field::Int(0)}), Group("Sales", full + "P")},
                        kTooLong,
                        "GROUP_Parent"},
                   },
                   "select count(*) from SYS_BPS_GROUPS");
    ExpectRefusals(server, *sa,
                   {{"role name",
                     0x100401,
                     {Params({Field::Int(0)}), Role(Field::Text(full + "R"))},
                     kTooLong,
                     "ROLE_NAME"}},
                   "select count(*) from SYS_BPS_ROLES");

    // Nobody can log in as a cut account, and the administrator's session is its own whole account.
    Client stranger(server.Port());
    EXPECT_EQ(ErrorOf(Login(stranger, full + "B", "pw")).code, kRefused);
    auto admin = As(server, full, "pw-admin");
    const Package own = Call(*admin, 0x100111, {Params({Field::Text("plain")}), UserBlock({full})});
    ASSERT_EQ(own.code, kUserReply) << ErrorOf(own).description;
    EXPECT_EQ(own.blocks.at(0).Text(0), full);
    EXPECT_EQ(server.Count("select count(*) from SYS_BPS_USERS where USER_Agent='plain'"), 1);
}

// Replaces the initiator of a task: writes a row, then answers a user record no block can carry.
class OversizedInitiator : public tessaron::server::RuntimeRequests {
public:
    void GetInitiator(tessaron::server::RequestCall& call, const CBlock&, CBlock* user) override {
        call.conn.Execute(CString(u"INSERT INTO SYS_BPS_ROLES (ROLE_NAME) VALUES (N'Ghost')"));
        CBUser record;
        record.USER_Account = u"ghost";
        record.USER_DspName = CString(u'g', 9000);
        record.GetBlock(user);
    }
    BOOL CanAccessTask(tessaron::server::RequestCall&, TaskRight, LONG, const CString&) override {
        return FALSE;
    }
};

// A user without rights wrote an 8000-character display name and agent on their own record;
// the agent request answered "reply too large" but kept its write, and from then on neither the
// user list nor the user's own login could be read back.
TEST_F(InputLimits, RecordsTooLargeForABlockAreRefusedAndRepliesStayInTheirTransaction) {
    OversizedInitiator initiator;
    LoopbackOptions options;
    options.runtime = &initiator;
    LoopbackServer server(options);
    auto sa = As(server, "sa", server.SaPassword());
    ASSERT_EQ(
        Call(*sa, 0x100102, {Params({Field::Int(0)}), UserBlock({"plain", "pw-plain", "Plain"})})
            .code,
        kUserReply);
    ASSERT_EQ(
        Call(*sa, 0x100102, {Params({Field::Int(0)}), UserBlock({"admin", "pw-admin", "", 0x01})})
            .code,
        kUserReply);
    auto plain = As(server, "plain", "pw-plain");
    const std::string huge(8000, 'D');
    ExpectRefusals(
        server, *plain,
        {
            {"display name", 0x100103, {UserBlock({"plain", "", huge})}, kTooLong, "USER_DspName"},
            {"agent",
             0x100111,
             {Params({Field::Text(huge)}), UserBlock({"plain"})},
             kTooLong,
             "USER_Agent"},
        },
        "select count(*) from SYS_BPS_USERS where USER_Account='plain' and USER_DspName='Plain' "
        "and "
        "USER_Agent is null");
    auto admin = As(server, "admin", "pw-admin");
    ExpectRefusals(
        server, *admin,
        {{"base URL",
          0x102901,
          {Params({Field::Text("http://h/" + std::string(8151, 'u'))})},
          kRecordTooLarge,
          nullptr}},
        "select count(*) from SYS_BPS_SYSSETTINGS where SETTING_CODE=2 and SETTING_VALUE=''");
    // The reply of a request that wrote is built before the commit: when it cannot be sent, the
    // write is undone with it.
    Block task;
    task.type = 0x300E01;
    task.fields = {Field::Int(1)};
    ExpectRefusals(server, *plain, {{"reply too large", 0x100108, {task}, kReplyTooLarge, nullptr}},
                   "select count(*) from SYS_BPS_ROLES");
    EXPECT_EQ(server.Count("select count(*) from SYS_BPS_ROLES where ROLE_NAME='Ghost'"), 0);
    // Inside the client's transaction the refused reply ends it: nothing it wrote is committed.
    ASSERT_EQ(Call(*plain, 0x399989).code, kOk);
    EXPECT_EQ(ErrorOf(Call(*plain, 0x100108, {task})).code, kReplyTooLarge);
    EXPECT_EQ(Call(*plain, 0x399988).code, kOk);
    EXPECT_EQ(server.Count("select count(*) from SYS_BPS_ROLES where ROLE_NAME='Ghost'"), 0);

    EXPECT_EQ(Call(*sa, 0x100201, {Params({Field::Int(5)})}).code, 0x200201);
    EXPECT_EQ(Call(*sa, 0x102C01, {Params({Field::Int(2)})}).code, 0x202C01);
    As(server, "plain", "pw-plain");
}

// Four clients that never logged in each sent a 60 MiB package of empty fields.
TEST_F(InputLimits, PackagesAreSmallBeforeLoginAndIncompleteOnesShareABudget) {
    LoopbackOptions options;
    options.profileLines = {"IncompleteRequestBudget=200000"};
    LoopbackServer server(options);
    auto package = [](std::int32_t code, int blocks) {
        Package p;
        p.code = code;
        for (int i = 0; i < blocks; ++i)
            p.blocks.push_back(Params({Field::Raw(Bytes(10000, 0x45))}));
        return p;
    };
    {
        Client stranger(server.Port());
        EXPECT_EQ(ErrorOf(stranger.Call(package(0x100201, 6))).code,
                  kNotLoggedIn);                                                // 60 KB: answered
        EXPECT_THROW(stranger.Call(package(0x100201, 7)), std::runtime_error);  // 70 KB: closed
    }
    {
        Client anonymous(server.Port());
        ASSERT_EQ(Call(anonymous, 0x399961).code, kOk);
        EXPECT_THROW(anonymous.Call(package(0x102C01, 7)), std::runtime_error);
    }
    auto sa = As(server, "sa", server.SaPassword());
    EXPECT_EQ(sa->Call(package(0x399996, 15)).code, 0x399998);  // 150 KB after login: served

    // Three clients hold incomplete requests; past the budget the one holding the most goes.
    auto a = As(server, "sa", server.SaPassword());
    auto b = As(server, "sa", server.SaPassword());
    const std::vector<Bytes> large = EncodePieces(package(0x399996, 12));
    const std::vector<Bytes> small = EncodePieces(package(0x399996, 8));
    Bytes piece;
    for (std::size_t i = 0; i < 10; ++i) {  // 100 KB
        a->SendRaw(large[i]);
        ASSERT_TRUE(a->ReadPiece(piece));
    }
    for (std::size_t i = 0; i < 7; ++i) {  // 70 KB
        b->SendRaw(small[i]);
        ASSERT_TRUE(b->ReadPiece(piece));
    }
    for (std::size_t i = 0; i < 4; ++i) {  // 40 KB: 210 KB in all
        sa->SendRaw(large[i]);
        ASSERT_TRUE(sa->ReadPiece(piece));
    }
    EXPECT_FALSE(a->ReadPiece(piece)) << "the largest holder is closed";
    b->SendRaw(small[7]);
    ASSERT_TRUE(b->ReadPiece(piece));
    EXPECT_EQ(piece.at(18), 0x98) << "b's request is served";
}

// A dangling link in Attachments (and in Temp) pointing outside: an upload to its name created
// the file outside the server folders.
TEST_F(InputLimits, FilesAreOpenedBeneathTheirFolderWithoutFollowingLinks) {
    LoopbackServer server;
    auto sa = As(server, "sa", server.SaPassword());
    const tessaron::testing::TempFolder outsideFolder("outside");
    const fs::path& outside = outsideFolder.Path();
    std::ofstream(outside / "secret.txt") << "secret";
    for (const char* folder : {"Attachments", "Temp"}) {
        fs::create_symlink(outside / (std::string(folder) + ".txt"),
                           server.Home() / folder / "dangling");
        fs::create_symlink(outside / "secret.txt", server.Home() / folder / "secret");
        fs::create_directory_symlink(outside, server.Home() / folder / "out");
    }
    std::vector<Refusal> cases;
    for (const std::string folder : {"Attachments", "Temp"}) {
        const std::string wire = server.Home().string() + "\\" + folder;
        auto upload = [&](const std::string& dir, const std::string& name) {
            return std::vector<Block>{
                Params({Field::Text("C:\\x"), Field::Text(dir), Field::Text(name), Field::Int(0)}),
                Params({Field::Raw({1, 2, 3})})};
        };
        cases.push_back(
            {"upload to a dangling link", 0x102601, upload(wire, "dangling"), kFileWrite, nullptr});
        cases.push_back({"upload over a link to a file", 0x102601, upload(wire, "secret"),
                         kFileWrite, nullptr});
        cases.push_back({"upload through a linked folder", 0x102601,
                         upload(wire + "\\out", "made.txt"), kFileWrite, nullptr});
        cases.push_back({"download through a link",
                         0x102602,
                         {Params({Field::Text(wire + "\\secret"), Field::Int(0)})},
                         kFileRead,
                         nullptr});
        cases.push_back({"information through a link",
                         0x102A01,
                         {Params({Field::Text(wire + "\\out\\secret.txt")})},
                         kFileRead,
                         nullptr});
    }
    ExpectRefusals(server, *sa, cases, "select count(*) from SYS_BPS_USERS");
    EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1)
        << "nothing made outside";
    std::ifstream in(outside / "secret.txt");
    std::string text;
    in >> text;
    EXPECT_EQ(text, "secret");
}

// A name holding an unpaired surrogate was stored with U+FFFD (two such names collided); a text
// holding NUL cut the statement and a raw database error came back.
TEST_F(InputLimits, TextThatIsNotValidOrHoldsNulIsRefused) {
    LoopbackServer server;
    auto sa = As(server, "sa", server.SaPassword());
    const Field loneHigh = Units({'a', 0xD800});
    const Field loneLow = Units({'a', 0xDC01});
    const Field nul = Units({'x', 0, 'y'});
    ExpectRefusals(server, *sa,
                   {
                       {"account with a lone high surrogate",
                        0x100102,
                        {Params({Field::Int(0)}), UserWith(0, loneHigh)},
                        kNotStorable,
                        "USER_Account"},
                       {"account with a lone low surrogate",
                        0x100102,
                        {Params({Field::Int(0)}), UserWith(0, loneLow)},
                        kNotStorable,
                        "USER_Account"},
                       {"display name with NUL",
                        0x100102,
                        {Params({Field::Int(0)}), UserWith(3, nul)},
                        kNotStorable,
                        "USER_DspName"},
                       {"password with NUL",
                        0x100106,
                        {Params({nul}), UserBlock({"sa"})},
                        kNotStorable,
                        "USER_PWD"},
                   },
                   "select count(*) from SYS_BPS_USERS");
    ExpectRefusals(server, *sa,
                   {{"role with NUL",
                     0x100401,
                     {Params({Field::Int(0)}), Role(nul)},
                     kNotStorable,
                     "ROLE_NAME"},
                    {"role with a lone surrogate",
                     0x100401,
                     {Params({Field::Int(0)}), Role(loneHigh)},
                     kNotStorable,
                     "ROLE_NAME"}},
                   "select count(*) from SYS_BPS_ROLES");
    Block group = Group("g");
    group.fields[0] = nul;
    ExpectRefusals(server, *sa,
                   {{"group with NUL",
                     0x100602,
                     {Params({Field::Int(0)}), group},
                     kNotStorable,
                     "GROUP_Name"}},
                   "select count(*) from SYS_BPS_GROUPS");
    EXPECT_EQ(Login(*std::make_unique<Client>(server.Port()), "sa", server.SaPassword()).code, kOk);
}

// "All descendants" of a chain of groups grew with the square of its depth and blocked every
// client; it is served from the child index (the times are in bench/).
TEST_F(InputLimits, DescendantsOfDeepAndWideGroupsComeInNameOrder) {
    LoopbackServer server;
    constexpr int kCount = 2000;
    auto insert = [&](const std::function<std::string(int)>& row) {
        for (int start = 0; start < kCount; start += 500) {
            std::string sql =
                "INSERT INTO SYS_BPS_GROUPS (GROUP_Name,GROUP_Parent,GROUP_Type) VALUES ";
            for (int i = start; i < start + 500; ++i) sql += (i == start ? "" : ",") + row(i);
            server.Exec(sql);
        }
    };
    auto name = [](const char* prefix, int i) {
        return std::string(prefix) + std::to_string(10000 + i);
    };
    insert([&](int i) {
        return "('" + name("C", i) + "','" + (i == 0 ? std::string() : name("C", i - 1)) + "','')";
    });
    insert([&](int i) { return "('" + name("W", kCount - 1 - i) + "','Wide','')"; });
    server.Exec(
        "INSERT INTO SYS_BPS_GROUPS (GROUP_Name,GROUP_Parent,GROUP_Type) VALUES ('Wide','','')");
    auto sa = As(server, "sa", server.SaPassword());
    const struct {
        const char* top;
        const char* prefix;
        int first;
        int count;
    } cases[] = {{"C10000", "C", 1, kCount - 1}, {"Wide", "W", 0, kCount}};
    for (const auto& c : cases) {
        const Package reply = Call(*sa, 0x100502, {Params({Field::Int(1)}), Group(c.top)});
        ASSERT_EQ(reply.code, 0x200501) << ErrorOf(reply).description;
        ASSERT_EQ(reply.blocks.size(), static_cast<std::size_t>(c.count)) << c.top;
        for (int i = 0; i < c.count; ++i)
            EXPECT_EQ(reply.blocks[static_cast<std::size_t>(i)].Text(0),
                      name(c.prefix, c.first + i));
    }
}

}  // namespace
}  // namespace wiretest
