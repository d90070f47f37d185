// The client library against a whole kaServer on loopback: every organisation operation, the
// settings and file transfers, and the login and transport errors, end to end.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <tuple>
#include <fstream>
#include <vector>

#include "foundation/client/BPConnection.h"
#include "foundation/client/Group.h"
#include "foundation/client/Role.h"
#include "foundation/client/User.h"
#include "platform/net/testing/LoopbackPort.h"
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;

// A kaServer program of its own (the server's classes share their names with the client's, so
// the two cannot live in one process), on a free loopback port, over a fresh SQLite database made
// by tessaron-createdb in a temporary home. Stopped by its process id.
class KaServerProcess {
 public:
  static constexpr const char* kTrustedKey = "trusted-client-key-for-tests";

  KaServerProcess() {
    char pattern[] = "/tmp/tessaron-client-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    m_home = pattern;
    // Set-up creates the server folders; the server only names them.
    for (const char* folder : {"Attachments", "Forms", "Reports", "Temp"}) fs::create_directories(m_home / folder);
    const fs::path profile = m_home / "tessaron.ini";
    std::ofstream(profile) << "[TessaronServer]\nDBCN=Driver=SQLite3;Database=" << (m_home / "tessaron.db").string()
                           << "\nTrustedClientKey=" << kTrustedKey << "\n";
    const std::string create = std::string(TESSARON_CREATEDB) + " --profile " + profile.string() + " > " +
                               (m_home / "createdb.log").string() + " 2>&1";
    if (std::system(create.c_str()) != 0) throw std::runtime_error("tessaron-createdb failed");

    m_port = tessaron::testing::FreeLoopbackPort();
    m_pid = ::fork();
    if (m_pid == 0) {
      const std::string log = (m_home / "server.log").string();
      std::freopen(log.c_str(), "w", stdout);
      std::freopen(log.c_str(), "a", stderr);
      const std::string port = std::to_string(m_port), home = m_home.string(), ini = profile.string();
      ::execl(TESSARON_KASERVER, "kaServer", "--home", home.c_str(), "--profile", ini.c_str(), "--port", port.c_str(),
              "--bind", "127.0.0.1", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Ready once the port answers and sa's first password is written.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!Ready()) {
      if (std::chrono::steady_clock::now() > deadline || ::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
        Stop();
        std::ifstream log(m_home / "server.log");
        std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
        std::error_code ignored;
        fs::remove_all(m_home, ignored);
        throw std::runtime_error("kaServer did not start:\n" + text);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::ifstream(m_home / "sa-password.txt") >> m_saPassword;
  }
  ~KaServerProcess() {
    Stop();
    std::error_code ignored;
    fs::remove_all(m_home, ignored);
  }

  unsigned Port() const { return m_port; }
  const fs::path& Home() const { return m_home; }
  const std::string& SaPassword() const { return m_saPassword; }

 private:
  bool Ready() const {
    if (!fs::exists(m_home / "sa-password.txt")) return false;
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(m_port));
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
  }
  void Stop() {
    if (m_pid > 0) {
      ::kill(m_pid, SIGTERM);
      ::waitpid(m_pid, nullptr, 0);
      m_pid = -1;
    }
  }

  fs::path m_home;
  unsigned m_port = 0;
  pid_t m_pid = -1;
  std::string m_saPassword;
};

class ClientEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    m_connection.Open(u"127.0.0.1", u"SA", CString::FromUtf8(m_server.SaPassword()),
                      static_cast<unsigned>(m_server.Port()), 0);
  }
  void TearDown() override { m_connection.Close(); }

  CUser NewUser(const char16_t* account, const char16_t* password) {
    CUser user(account);
    user.USER_DspName = CString(account) + u" Display";
    user.USER_PWD = password;
    user.Insert(m_connection, 0);
    return user;
  }

  KaServerProcess m_server;
  CBPConnection m_connection;
};

TEST_F(ClientEndToEnd, LoginKeepsTheStoredAccountAndRefusesWrongPasswords) {
  EXPECT_EQ(m_connection.GetAccount(), CString(u"sa"));
  NewUser(u"alice", u"secret");

  struct Case {
    std::function<void(CBPConnection&)> open;
    bool admitted;
  };
  const unsigned port = static_cast<unsigned>(m_server.Port());
  const Case cases[] = {
      {[&](CBPConnection& c) { c.Open(u"localhost", u"ALICE", u"secret", port, 0); }, true},
      {[&](CBPConnection& c) { c.Open(u"127.0.0.1", u"alice", u"wrong", port, 0); }, false},
      {[&](CBPConnection& c) {
         c.OpenByAccount(u"127.0.0.1", u"alice", CString::FromUtf8(KaServerProcess::kTrustedKey), port);
       }, true},
      {[&](CBPConnection& c) { c.OpenByAccount(u"127.0.0.1", u"alice", u"guess", port); }, false},
  };
  for (const Case& c : cases) {
    CBPConnection connection;
    try {
      c.open(connection);
      EXPECT_TRUE(c.admitted);
      EXPECT_EQ(connection.GetAccount(), CString(u"alice"));
    } catch (const CBPException& e) {
      EXPECT_FALSE(c.admitted);
      EXPECT_EQ(e.GetErrCode(), 0xC0021001u);
      EXPECT_FALSE(connection.IsConnected());
    }
    connection.Close();
  }

  CBPConnection anonymous;
  anonymous.OpenAnonym(u"127.0.0.1", port);
  EXPECT_TRUE(anonymous.IsWebAuthTSEnable());
  CUsers users;
  EXPECT_THROW(users.Open(anonymous, 4), CBPException);
  anonymous.Close();
}

TEST_F(ClientEndToEnd, UsersLiveThroughTheirWholeLife) {
  CUser alice = NewUser(u"alice", u"secret");
  EXPECT_EQ(alice.USER_DspName, CString(u"alice Display"));
  EXPECT_TRUE(alice.CheckPassword(m_connection, u"secret"));
  EXPECT_FALSE(alice.CheckPassword(m_connection, u"wrong"));

  alice.USER_Email = u"alice@example.org";
  alice.Update(m_connection);
  CUser read;
  read.Open(m_connection, u"ALICE");
  EXPECT_EQ(read.USER_Email, CString(u"alice@example.org"));

  alice.SetPassword(m_connection, u"new secret");
  EXPECT_TRUE(alice.CheckPassword(m_connection, u"new secret"));
  NewUser(u"bob", u"pw");
  alice.SetAgent(m_connection, u"bob");
  EXPECT_EQ(alice.USER_Agent, CString(u"bob"));

  alice.Rename(m_connection, u"alicia", 0);
  EXPECT_EQ(alice.USER_Account, CString(u"alicia"));
  read.Open(m_connection, u"alice");
  EXPECT_FALSE(read.IsValid());

  CUsers all;
  all.Open(m_connection, 4);
  EXPECT_EQ(all.GetSize(), 3);  // sa, alicia, bob

  alice.Delete(m_connection);
  read.Open(m_connection, u"alicia");
  EXPECT_FALSE(read.IsValid());

  CUsers more;
  more.Add(CUser(u"carol"));
  more.Add(CUser(u"dave"));
  more.Insert(m_connection, 0);
  all.Open(m_connection, 4);
  EXPECT_EQ(all.GetSize(), 4);
  more.Delete(m_connection);
  EXPECT_EQ(more.GetSize(), 0);
  all.Open(m_connection, 4);
  EXPECT_EQ(all.GetSize(), 2);
}

TEST_F(ClientEndToEnd, RolesHoldUsers) {
  CUsers users;
  users.Add(NewUser(u"alice", u"pw"));
  users.Add(NewUser(u"bob", u"pw"));
  CRole role(u"Clerks");
  role.Insert(m_connection, users, 0);
  CRole duplicate(u"clerks");
  try {
    duplicate.Insert(m_connection, users, 0);
    ADD_FAILURE() << "duplicate role stored";
  } catch (const CBPException& e) {
    EXPECT_EQ(e.GetErrCode(), 0xC0021006u);
  }

  CUsers members;
  role.GetUsers(m_connection, members);
  EXPECT_EQ(members.GetSize(), 2);
  users.RemoveAt(1);
  role.Update(m_connection, users);
  role.GetUsers(m_connection, members);
  ASSERT_EQ(members.GetSize(), 1);
  EXPECT_EQ(members[0].USER_Account, CString(u"alice"));

  CRoles mine;
  users[0].GetMyRoles(m_connection, mine);
  ASSERT_EQ(mine.GetSize(), 1);

  role.Rename(m_connection, u"Tellers", 0);
  EXPECT_EQ(role.ROLE_NAME, CString(u"Tellers"));
  CRoles roles;
  roles.Open(m_connection, 4);
  ASSERT_EQ(roles.GetSize(), 1);
  EXPECT_EQ(roles[0].ROLE_NAME, CString(u"Tellers"));
  CRole(u"Other").Insert(m_connection, CUsers(), 0);
  CRole(u"Other").Delete(m_connection);
  roles.Delete(m_connection);
  roles.Open(m_connection, 4);
  EXPECT_EQ(roles.GetSize(), 0);
}

TEST_F(ClientEndToEnd, GroupsWithLeadersAndMembers) {
  NewUser(u"boss", u"pw");
  NewUser(u"worker", u"pw");
  CGroup root(u"Company");
  root.GROUP_Type = u"Company";
  root.Insert(m_connection, nullptr, nullptr, 0);

  CGroup sales(u"Sales");
  sales.GROUP_Parent = u"Company";
  sales.GROUP_Type = u"Department";
  CGroupLeaders leaders;
  CGroupLeader leader;
  leader.GPLD_Group = u"Sales";
  leader.GPLD_JobTitle = u"Manager";
  leader.GPLD_User = u"boss";
  leaders.Add(leader);
  CGroupMembers members;
  for (const char16_t* account : {u"worker", u"boss"}) {
    CGroupMember member;
    member.GPMEM_Group = u"Sales";
    member.GPMEM_User = account;
    members.Add(member);
  }
  sales.Insert(m_connection, &leaders, &members, 0);

  CGroups groups;
  groups.OpenRootGroups(m_connection);
  ASSERT_EQ(groups.GetSize(), 1);
  root.GetChildGroups(m_connection, 1, &groups);
  EXPECT_EQ(groups.GetSize(), 2);

  CUsers users;
  sales.GetUsers(m_connection, &users);
  ASSERT_EQ(users.GetSize(), 2);
  EXPECT_EQ(users[0].USER_Account, CString(u"boss"));
  EXPECT_EQ(users[1].USER_Account, CString(u"worker"));

  CGroupLeaderTypes titles;
  sales.GetLeaderTypes(m_connection, &titles);
  ASSERT_EQ(titles.GetSize(), 1);
  CGroupLeaderTypes allTitles;
  allTitles.Open(m_connection);
  EXPECT_EQ(allTitles.GetSize(), 1);
  CGroupTypes types;
  types.Open(m_connection);
  EXPECT_EQ(types.GetSize(), 2);

  CGroupLeaders myLeaders;
  CGroupMembers myMembers;
  CUser(u"boss").GetMyTitles(m_connection, myLeaders, myMembers);
  EXPECT_EQ(myLeaders.GetSize(), 1);
  EXPECT_EQ(myMembers.GetSize(), 1);
  CGroupMembers rows;
  CUsers(users).GetMembers(m_connection, sales, rows);
  EXPECT_EQ(rows.GetSize(), 2);

  members.RemoveAt(1);
  sales.Update(m_connection, nullptr, &members);
  sales.GetMembers(m_connection, &rows);
  EXPECT_EQ(rows.GetSize(), 1);

  sales.Rename(m_connection, u"Sales EU", 0);
  EXPECT_EQ(sales.GROUP_Name, CString(u"Sales EU"));
  sales.MoveTo(m_connection, u"");
  EXPECT_TRUE(sales.GROUP_Parent.IsEmpty());
  sales.Reload(m_connection);
  EXPECT_EQ(sales.GROUP_Name, CString(u"Sales EU"));
  sales.Delete(m_connection);
  groups.OpenRootGroups(m_connection);
  groups.Delete(m_connection);
  groups.OpenRootGroups(m_connection);
  EXPECT_EQ(groups.GetSize(), 0);
}

TEST_F(ClientEndToEnd, ServerInformationSettingsAndTransactions) {
  CServerInfo info = m_connection.GetServerInfo();
  info.Update(m_connection);
  EXPECT_FALSE(m_connection.IsWebAuthNTIAEnable());
  EXPECT_TRUE(m_connection.IsWebAuthTSEnable());
  EXPECT_EQ(m_connection.GetDefLang(), CString(u"EN"));
  m_connection.SetBaseURL(u"http://example.org/tessaron");
  CSysSetting url;
  url.Open(m_connection, 2);
  EXPECT_EQ(url.SETTING_VALUE, CString(u"http://example.org/tessaron"));

  CSysVariables variables;
  variables.GetSupportVariables(m_connection);
  EXPECT_GT(variables.GetSize(), 0);

  EXPECT_TRUE(m_connection.BeginTrans());
  NewUser(u"temporary", u"pw");
  EXPECT_TRUE(m_connection.RollbackTrans());
  CUser gone;
  gone.Open(m_connection, u"temporary");
  EXPECT_FALSE(gone.IsValid());
}

TEST_F(ClientEndToEnd, FilesTravelBothWays) {
  const fs::path local = m_server.Home() / "client";
  fs::create_directories(local);
  const CString folder = m_connection.GetDataFilePath() + u"\\e2e";
  struct Case {
    const char* name;
    std::size_t size;
  };
  for (const Case& c : {Case{"big.bin", 100 * 1024}, Case{"empty.bin", 0}}) {
    std::vector<char> bytes(c.size);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 13);
    std::ofstream(local / c.name, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    const CString name = CString::FromUtf8(c.name);
    m_connection.UploadFile(CString::FromUtf8((local / c.name).string()), folder, name.GetString());
    if (c.size == 0) {
      // Nothing was sent for an empty file; the server holds no such file.
      EXPECT_FALSE(m_connection.GetServerFileInfo(folder + u"\\" + name, nullptr));
      continue;
    }
    CBPConnection::FileInfo info;
    ASSERT_TRUE(m_connection.GetServerFileInfo(folder + u"\\" + name, &info));
    EXPECT_EQ(info.nFileSizeLow, c.size);

    const fs::path back = local / "back";
    fs::create_directories(back);
    CString got = m_connection.DownloadFile(folder + u"\\" + name, CString::FromUtf8(back.string()), nullptr);
    std::ifstream in(got.ToUtf8(), std::ios::binary);
    std::vector<char> read((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(read, bytes);
  }
  EXPECT_THROW(m_connection.DownloadFile(folder + u"\\missing.bin", CString::FromUtf8(local.string()), nullptr),
               CBPException);
  EXPECT_FALSE(fs::exists(local / "missing.bin"));
}

TEST(ClientTransportErrors, UnknownHostAndRefusedPort) {
  const unsigned refused = tessaron::testing::FreeLoopbackPort();
  for (auto [host, port, code] : {std::tuple{u"no-such-host.invalid", 710u, 0xC0031001u},
                                  std::tuple{u"127.0.0.1", refused, 0xC0031002u}}) {
    CBPConnection connection;
    try {
      connection.Open(host, u"sa", u"x", port, 0);
      ADD_FAILURE() << "opened";
    } catch (const CBPException& e) {
      EXPECT_EQ(e.GetErrCode(), code);
    }
  }
}

TEST(ClientTransportErrors, SilentListenerEndsInReceiveTimeOut) {
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(listener, 1);
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  CBPConnection connection(1, 1);
  try {
    connection.Open(u"127.0.0.1", u"sa", u"x", ntohs(addr.sin_port), 0);
    ADD_FAILURE() << "opened";
  } catch (const CBPException& e) {
    EXPECT_EQ(e.GetErrCode(), 0xC003100Au);
  }
  ::close(listener);
}

}  // namespace
