// The request table of the directory and server-core families over kaServer's socket: one
// table per family with the rights matrix (sa, a user with the right, a user without it), and
// the file transfer confined to the server folders.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "tests/testing/LoopbackServer.h"

namespace wiretest {
namespace {

namespace fs = std::filesystem;

// Error code that refusals for a missing right carry; the tests compare it with
// ErrorOf(reply).code, so a request turned down for another reason does not pass as a refusal.
constexpr std::uint32_t kNoRight = 0xC0022002;

// A server with sa, a user holding every right but one and a user holding only that one.
class Organisation {
public:
    // The last field is the rights mask. "plain" has 0 and each other account a single bit, so a
    // request that one of them gets through can be put down to that one right. Passwords follow
    // the pattern "pw-" plus the account, which As() relies on.
    Organisation() {
        for (const UserFields& u :
             {UserFields{"plain", "pw-plain", "Plain", 0},
              UserFields{"users", "pw-users", "", 0x01}, UserFields{"org", "pw-org", "", 0x02},
              UserFields{"roles", "pw-roles", "", 0x04}, UserFields{"forms", "pw-forms", "", 0x08},
              UserFields{"reports", "pw-reports", "", 0x40}})
            AddUser(server, u);
    }
    // Opens a new connection and logs in on it. The password of sa comes from the server, the
    // others are rebuilt from the account name. A failed login is recorded but does not stop the
    // test: the client is returned all the same, so the checks that follow are likely to fail too.
    std::unique_ptr<Client> As(const std::string& account) {
        auto client = std::make_unique<Client>(server.Port());
        const std::string password = account == "sa" ? server.SaPassword() : "pw-" + account;
        EXPECT_EQ(Login(*client, account, password).code, kOk) << account;
        return client;
    }
    LoopbackServer server;
};

struct RightCase {
    const char* name;
    const char* holder;  // the user that holds the right
    // Builds the blocks from a run number, so that repeated inserts of one case carry different
    // names and a duplicate cannot be mistaken for a missing right.
    std::function<std::vector<Block>(int run)> request;
    std::int32_t code;
    std::int32_t reply;  // when admitted
};

// Sends five requests as three callers each, 15 in all: sa and the holder of the right must get
// the case's reply code, "plain" must get kNoRight.
TEST(ServerRequests, ChangingRequestsNeedTheirRight) {
    Organisation org;
    const RightCase cases[] = {
        {"user insert", "users",
         [](int run) {
             return std::vector<Block>{Params({Field::Int(0)}),
                                       UserBlock({"new" + std::to_string(run), "pw"})};
         },
         0x100102, 0x200101},
        {"role insert", "roles",
         [](int run) {
             Block role;
             role.type = 0x300401;
             role.fields = {Field::Text("Role" + std::to_string(run))};
             return std::vector<Block>{Params({Field::Int(0)}), role, UserBlock({"plain"})};
         },
         0x100401, 0x200401},
        {"group insert", "org",
         [](int run) {
             Block group;
             group.type = 0x300200;
             group.fields = {Field::Text("Group" + std::to_string(run)), Field::Text(""),
                             Field::Text("Dept")};
             Block member;
             member.type = 0x300202;
             // The member names its group by text, so both blocks must be built from the same run
             // number: run 7 gives "Group7" in the two of them.
             member.fields = {Field::Text("Group" + std::to_string(run)), Field::Text("plain"),
                              Field::Int(1)};
             return std::vector<Block>{Params({Field::Int(0)}), group, member};
         },
         0x100602, 0x200601},
        {"base URL", "users",
         [](int run) {
             return std::vector<Block>{Params({Field::Text("http://host/" + std::to_string(run))})};
         },
         0x102901, kOk},
        {"connection string", "forms", [](int) { return std::vector<Block>{}; }, 0x103301,
         0x203301},
    };
    // Counts on across cases and callers and is raised before each request. The first case sends
    // new1 as sa, new2 as the holder and new3 as "plain".
    int run = 0;
    for (const RightCase& c : cases) {
        for (const std::string& who :
             {std::string("sa"), std::string(c.holder), std::string("plain")}) {
            auto client = org.As(who);
            const Package reply = Call(*client, c.code, c.request(++run));
            if (who == "plain") {
                EXPECT_EQ(ErrorOf(reply).code, kNoRight) << c.name;
            } else {
                EXPECT_EQ(reply.code, c.reply)
                    << c.name << " as " << who << ": " << ErrorOf(reply).description;
            }
        }
    }
}

// Everything is sent by "plain", who holds no right, so what is admitted here is admitted because
// the account acts on itself. The cases share one server and run in order: the first sets the
// password to the value it already had, which keeps the later password check valid.
TEST(ServerRequests, OwnAccountRules) {
    Organisation org;
    auto plain = org.As("plain");
    struct Case {
        const char* name;
        std::int32_t code;
        std::vector<Block> blocks;
        bool admitted;
    };
    const Case cases[] = {
        {"own password", 0x100106, {Params({Field::Text("pw-plain")}), UserBlock({"plain"})}, true},
        {"other's password", 0x100106, {Params({Field::Text("x")}), UserBlock({"users"})}, false},
        {"check own password",
         0x100107,
         {Params({Field::Text("pw-plain")}), UserBlock({"plain"})},
         true},
        {"check other's password",
         0x100107,
         {Params({Field::Text("pw-users")}), UserBlock({"users"})},
         false},
        {"own record, same rights", 0x100103, {UserBlock({"plain", "", "New Name", 0})}, true},
        {"own record, more rights", 0x100103, {UserBlock({"plain", "", "New Name", 0x01})}, false},
        {"own agent", 0x100111, {Params({Field::Text("users")}), UserBlock({"plain"})}, true},
        {"other's agent", 0x100111, {Params({Field::Text("plain")}), UserBlock({"users"})}, false},
        // The rule looks at the block the operation acts on, whatever the type of the first block.
        {"other's password, own record first",
         0x100106,
         {UserBlock({"plain"}), UserBlock({"users"})},
         false},
        {"more rights behind own record",
         0x100103,
         {[] {
              // Makes a user record that asks for right 0x01 but is labelled as a parameter block,
              // followed by a harmless record of the same account. A rule that picked its block by
              // type would look at the harmless one and let the request through. The lambda is
              // called on the spot because the type has to be changed after UserBlock() has set
              // it.
              Block b = UserBlock({"plain", "", "New Name", 0x01});
              b.type = kParamBlock;
              return b;
          }(),
          UserBlock({"plain", "", "New Name", 0})},
         false},
    };
    for (const Case& c : cases) {
        const Package reply = Call(*plain, c.code, c.blocks);
        if (c.admitted) {
            // Looser than the refusal check: an admitted case may answer with any code but this
            // one, since the cases have different success replies.
            EXPECT_NE(reply.code, 0x399997) << c.name << ": " << ErrorOf(reply).description;
        } else {
            EXPECT_EQ(ErrorOf(reply).code, kNoRight) << c.name;
        }
    }
    // A refusal in the reply does not prove that the row was left alone, so the table is read as
    // well: after both attempts to gain 0x01, "plain" must still be stored with 0.
    EXPECT_EQ(
        org.server.Count(
            "select count(*) from SYS_BPS_USERS where USER_Account='plain' and USER_DataAccess=0"),
        1);
    // Differs from the real password in case only. The request is admitted, as it concerns the
    // caller's own account, but the answer is kFalse: passwords are compared case-sensitively.
    EXPECT_EQ(
        Call(*plain, 0x100107, {Params({Field::Text("PW-PLAIN")}), UserBlock({"plain"})}).code,
        kFalse);
}

// Prepares one table, one group with a leader and 300 workflows, then reads them back as "plain".
// The expected counts hold because the test has a server of its own; data added to the setup
// changes them.
TEST(ServerRequests, ReadsOfEveryFamily) {
    Organisation org;
    // The "tables" case expects this table and no other, so the server's own tables, such as
    // SYS_BPS_USERS, must stay out of that list.
    org.server.Exec("create table Orders (TaskID int, Amount float)");
    auto admin = org.As("sa");
    Block group;
    group.type = 0x300200;
    group.fields = {Field::Text("Sales"), Field::Text(""), Field::Text("Dept")};
    Block leader;
    leader.type = 0x300201;
    leader.fields = {Field::Text("Sales"), Field::Text("Head"), Field::Text("users"),
                     Field::Int(1)};
    // Stops the test on failure, because the root group, group leader and group type cases all
    // read what this request stores.
    ASSERT_EQ(Call(*admin, 0x100602, {Params({Field::Int(0)}), group, leader}).code, 0x200601);

    // Enough workflows that the task filter text needs more than one reply block.
    for (int i = 0; i < 300; ++i) {
        org.server.Exec("insert into SYS_BPS_WFS (WF_Name, WF_Cat) values ('Flow" +
                        std::to_string(i) + "', 'Cat')");
    }

    auto plain = org.As("plain");  // reads need no right
    struct Case {
        const char* name;
        std::int32_t code;
        std::vector<Block> blocks;
        std::int32_t reply;
        // May be empty, as in the "setting" case, where the reply code is all that is checked. An
        // ASSERT inside a check leaves just that lambda, so the remaining cases still run.
        std::function<void(const Package&)> check;
    };
    const Case cases[] = {
        {"unknown user",
         0x100101,
         {Params({Field::Text("nobody")})},
         0x200101,
         [](const Package& p) {
             // An unknown account is not an error: the reply still has one block, with an empty
             // first field.
             ASSERT_EQ(p.blocks.size(), 1u);
             EXPECT_EQ(p.blocks[0].Text(0), "");
         }},
        {"user list",
         0x100201,
         {Params({Field::Int(4)})},
         0x200201,
         [](const Package& p) {
             // Six accounts from Organisation plus sa.
             EXPECT_EQ(p.blocks.size(), 7u);
             for (const Block& b : p.blocks) EXPECT_EQ(b.Text(2), "") << "no password in replies";
         }},
        {"root groups",
         0x100501,
         {},
         0x200501,
         [](const Package& p) {
             ASSERT_EQ(p.blocks.size(), 1u);
             EXPECT_EQ(p.blocks[0].Text(0), "Sales");
         }},
        {"group leaders",
         0x100503,
         {group},
         0x200701,
         [](const Package& p) {
             ASSERT_EQ(p.blocks.size(), 1u);
             EXPECT_EQ(p.blocks[0].Text(2), "users");
         }},
        {"group types",
         0x100901,
         {},
         0x200901,
         [](const Package& p) {
             ASSERT_EQ(p.blocks.size(), 1u);
             EXPECT_EQ(p.blocks[0].Text(0), "Dept");
         }},
        {"titles",
         0x10010B,
         {UserBlock({"users"})},
         0x202401,
         [](const Package& p) {
             ASSERT_EQ(p.blocks.size(), 2u);
             EXPECT_EQ(p.blocks[0].Int(0), 1);
             EXPECT_EQ(p.blocks[0].Int(1), 0);
         }},
        {"roles",
         0x100301,
         {Params({Field::Int(4)})},
         0x200301,
         [](const Package& p) { EXPECT_TRUE(p.blocks.empty()); }},
        {"system variables",
         0x101101,
         {},
         0x201101,
         [](const Package& p) { EXPECT_EQ(p.blocks.size(), 12u); }},
        {"tables",
         0x100E01,
         {Params({Field::Text("")})},
         0x200E01,
         [](const Package& p) {
             ASSERT_EQ(p.blocks.size(), 1u);
             EXPECT_EQ(p.blocks[0].Text(0), "Orders");
         }},
        {"program folder",
         0x102701,
         {},
         kOk,
         [&](const Package& p) { EXPECT_EQ(p.blocks.at(0).Text(0), org.server.Home().string()); }},
        {"forms folder",
         0x102703,
         {},
         kOk,
         [&](const Package& p) {
             EXPECT_EQ(p.blocks.at(0).Text(0), org.server.Home().string() + "\\Forms");
         }},
        {"server information",
         0x102B01,
         {},
         0x202B01,
         [](const Package& p) {
             ASSERT_EQ(p.blocks.size(), 1u);
             EXPECT_EQ(p.blocks[0].type, 0x301301);
         }},
        {"setting", 0x102C01, {Params({Field::Int(3)})}, 0x202C01, nullptr},
        {"data sources",
         0x103601,
         {},
         0x203601,
         [](const Package& p) { EXPECT_EQ(p.blocks.size(), 1u); }},
        {"task filter",
         0x10010F,
         {UserBlock({"users"})},
         0x200102,
         [](const Package& p) {
             // With 300 workflows, two blocks take an average of more than 26 characters per
             // workflow (7892 / 300). Fewer rows or shorter names could bring the text back into
             // one block and fail this line.
             ASSERT_GE(p.blocks.size(), 2u);
             std::string text;
             for (const Block& b : p.blocks) {
                 EXPECT_LE(b.Text(0).size(), 7892u);
                 // The pieces are joined before the search, so a name cut in two at a block
                 // boundary is still found.
                 text += b.Text(0);
             }
             // rfind with position 0 can match at the start only, so this tests that the text
             // begins with " (".
             EXPECT_EQ(text.rfind(" (", 0), 0u);
             EXPECT_NE(text.find("Flow299"), std::string::npos);
         }},
    };
    for (const Case& c : cases) {
        const Package reply = Call(*plain, c.code, c.blocks);
        // Ends the whole test on a wrong code, before the check reads blocks that another kind of
        // reply may not have.
        ASSERT_EQ(reply.code, c.reply) << c.name << ": " << ErrorOf(reply).description;
        if (c.check) c.check(reply);
    }
}

TEST(ServerRequests, ConnectionStringReachesAdministratorsWithoutItsPassword) {
    Organisation org;
    auto admin = org.As("sa");
    const Package reply = Call(*admin, 0x103301);
    ASSERT_EQ(reply.code, 0x203301);
    // The whole text must equal the fixture's own connection string, not just contain parts of it.
    EXPECT_EQ(reply.blocks.at(0).Text(0), org.server.ConnectionString());
}

// File transfer in chunks of 15360 bytes, inside the server folders only.
TEST(ServerRequests, FilesTravelInChunksInsideTheServerFolders) {
    Organisation org;
    auto client = org.As("plain");
    // Requests write folders with backslashes below Home, while the checks on disk use fs paths;
    // the server has to map one to the other.
    const std::string attachments = org.server.Home().string() + "\\Attachments";
    std::vector<std::uint8_t> data(40000);
    // Since 7 is odd, the pattern passes through all 256 byte values: index 0 gives 3, index 36
    // gives 255 and index 219 gives 0. Bytes that text handling would spoil are therefore in the
    // data.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 3);

    // Uploads one chunk on the connection of "plain": the first block holds the client's local
    // path, the target folder, the file name and the chunk index, the second the raw bytes.
    auto upload = [&](const std::string& folder, const std::string& name, int chunk, Bytes bytes) {
        return Call(*client, 0x102601,
                    {Params({Field::Text("C:\\local\\" + name), Field::Text(folder),
                             Field::Text(name), Field::Int(chunk)}),
                     Params({Field::Raw(std::move(bytes))})});
    };
    // Two full chunks and the rest: 15360 + 15360 + 9280 = 40000.
    const size_t sizes[] = {15360, 15360, 9280};
    size_t at = 0;
    for (int chunk = 0; chunk < 3; ++chunk) {
        // Slices [0, 15360), [15360, 30720) and [30720, 40000). They are sent in order, each
        // adding to the file that chunk 0 made.
        const Package reply = upload(attachments, "data.bin", chunk,
                                     Bytes(data.begin() + at, data.begin() + at + sizes[chunk]));
        ASSERT_EQ(reply.code, kOk) << ErrorOf(reply).description;
        at += sizes[chunk];
    }
    EXPECT_EQ(fs::file_size(org.server.Home() / "Attachments" / "data.bin"), 40000u);

    Bytes back;
    for (int chunk = 0; chunk < 3; ++chunk) {
        const Package reply =
            Call(*client, 0x102602,
                 {Params({Field::Text(attachments + "\\data.bin"), Field::Int(chunk)})});
        // A download names just the chunk index; the server decides the length, so the last part
        // comes back short, with 9280 bytes.
        ASSERT_EQ(reply.code, 0x399970);
        const Bytes part = reply.blocks.at(0).Raw(0);
        EXPECT_EQ(part.size(), sizes[chunk]);
        back.insert(back.end(), part.begin(), part.end());
    }
    EXPECT_EQ(back, data);
    // Chunk 3 would start at 46080, beyond the 40000 bytes. That is answered with a code of its
    // own and no blocks, which a client can take as the end of the file.
    const Package past =
        Call(*client, 0x102602, {Params({Field::Text(attachments + "\\data.bin"), Field::Int(3)})});
    EXPECT_EQ(past.code, 0x399950);
    EXPECT_TRUE(past.blocks.empty());

    // Chunk 0 makes the file anew.
    ASSERT_EQ(upload(attachments, "data.bin", 0, Bytes(10, 1)).code, kOk);
    EXPECT_EQ(fs::file_size(org.server.Home() / "Attachments" / "data.bin"), 10u);

    // The last part of the path is a pattern, matched without regard to case: "d*.BIN" finds
    // data.bin. Field 3 is the size, 10 after the upload above; a file that does not exist gives
    // kFalse, not an error.
    const Package info = Call(*client, 0x102A01, {Params({Field::Text(attachments + "\\d*.BIN")})});
    ASSERT_EQ(info.code, kOk);
    EXPECT_EQ(info.blocks.at(0).Int(3), 10);
    EXPECT_EQ(Call(*client, 0x102A01, {Params({Field::Text(attachments + "\\none.bin")})}).code,
              kFalse);

    // Ways out of the folders.
    fs::create_directory_symlink("/etc", org.server.Home() / "Temp" / "out");
    // The link's own path lies inside Temp while its target does not, so comparing path text is
    // not enough: the cases through "out" are refused only if links are resolved first.
    const std::string temp = org.server.Home().string() + "\\Temp";
    struct Escape {
        const char* name;
        std::int32_t code;
        std::vector<Block> blocks;
        std::uint32_t error;
    };
    // Refused uploads carry 0xC002101E, refused downloads and information requests 0xC002101F. The
    // "download .." case ends in Home itself, which shows that being below Home is not enough: the
    // path must be in one of the served folders.
    const Escape escapes[] = {
        {"upload ..",
         0x102601,
         {Params({Field::Text(""), Field::Text(attachments), Field::Text("..\\..\\evil"),
                  Field::Int(0)}),
          Params({Field::Raw({1})})},
         0xC002101E},
        {"upload absolute",
         0x102601,
         {Params({Field::Text(""), Field::Text("/tmp"), Field::Text("evil"), Field::Int(0)}),
          Params({Field::Raw({1})})},
         0xC002101E},
        {"upload through link",
         0x102601,
         {Params(
              {Field::Text(""), Field::Text(temp + "\\out"), Field::Text("evil"), Field::Int(0)}),
          Params({Field::Raw({1})})},
         0xC002101E},
        {"download ..",
         0x102602,
         {Params({Field::Text(attachments + "\\..\\sa-password.txt"), Field::Int(0)})},
         0xC002101F},
        {"download absolute",
         0x102602,
         {Params({Field::Text("/etc/passwd"), Field::Int(0)})},
         0xC002101F},
        {"download through link",
         0x102602,
         {Params({Field::Text(temp + "\\out\\passwd"), Field::Int(0)})},
         0xC002101F},
        {"information through link",
         0x102A01,
         {Params({Field::Text(temp + "\\out\\passwd")})},
         0xC002101F},
    };
    for (const Escape& e : escapes) {
        EXPECT_EQ(ErrorOf(Call(*client, e.code, e.blocks)).code, e.error) << e.name;
    }
    EXPECT_FALSE(fs::exists(org.server.Home() / "evil"));
    // The place where "upload absolute" would have written; the disk is checked because an error
    // reply alone does not prove that nothing was stored.
    EXPECT_FALSE(fs::exists("/tmp/evil"));

    // Forms and Reports take files only from users with the form or report right.
    const std::string forms = org.server.Home().string() + "\\Forms";
    // The folder is a permitted one, so the refusal is kNoRight and not the path error of the
    // cases above.
    EXPECT_EQ(ErrorOf(upload(forms, "f.asp", 0, Bytes(3, 2))).code, kNoRight);
    auto designer = org.As("forms");
    // Spelled out because the upload lambda is tied to the connection of "plain".
    const Package allowed =
        Call(*designer, 0x102601,
             {Params({Field::Text(""), Field::Text(forms), Field::Text("f.asp"), Field::Int(0)}),
              Params({Field::Raw({1, 2})})});
    EXPECT_EQ(allowed.code, kOk) << ErrorOf(allowed).description;
}

}  // namespace
}  // namespace wiretest
