// organization_bench: the organisation control (offscreen) against an in-process kaServer whose
// SQLite database holds 10,000 users and a tree of 1,000 groups (root, 9, 90, 900), one of which
// has 1,000 members.
//
// Operations, each timed next to its baseline (the bare client requests that fetch the same data,
// no widget) in the same rounds, interleaved:
//   reload the tree         UpdateTree            | the root's descendants in one request
//   show the big group      select it in the tree | its members and their users
//   open Select Users       build, fill and show  | every user not deleted in one request
// The rounds run quiet and again while three other threads spin (under load); the figures are
// the minimum and the median in milliseconds. Requests per operation are counted once, on a relay
// in front of the server that counts each turn of the conversation towards the server.
//
//   organization_bench [--rounds N]        (default 7)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/BusyThreads.h"
#include "foundation/client/BPConnection.h"
#include "foundation/client/Group.h"
#include "foundation/client/User.h"
#include "foundation/protocol/ProtocolCodes.h"
#include "ocx/organization/GroupTreeView.h"
#include "ocx/organization/OrgDefView.h"
#include "ocx/organization/OrgFrame.h"
#include "ocx/organization/OrganizationCtrl.h"
#include "ocx/organization/UserPickers.h"
#include "platform/fs/testing/TempFolder.h"
#include "tests/testing/LoopbackServer.h"
#include "ui/LoadConnection.h"
#include "ui/OrderListCtrl.h"

namespace {

using namespace tessaron::client;
using Clock = std::chrono::steady_clock;

constexpr int kUsers = 10000;
constexpr int kBigGroupMembers = 1000;

std::string UserName(int i) {
    return "u" + std::to_string(100000 + i);
}

// Root R; R_i (9); R_i_j (90); R_i_j_k (900): 1,000 groups. R_1_1_1 has 1,000 members.
void Seed(wiretest::LoopbackServer& server) {
    std::vector<std::string> users, groups, members;
    for (int i = 0; i < kUsers; ++i)
        users.push_back("('" + UserName(i) + "','User " + std::to_string(i) + "')");
    groups.push_back("('R','','Company')");
    for (int i = 1; i <= 9; ++i) {
        const std::string a = "R_" + std::to_string(i);
        groups.push_back("('" + a + "','R','Division')");
        for (int j = 1; j <= 10; ++j) {
            const std::string b = a + "_" + std::to_string(j);
            groups.push_back("('" + b + "','" + a + "','Department')");
            for (int k = 1; k <= 10; ++k)
                groups.push_back("('" + b + "_" + std::to_string(k) + "','" + b + "','Team')");
        }
    }
    for (int i = 0; i < kBigGroupMembers; ++i)
        members.push_back("('R_1_1_1','" + UserName(i * 7) + "',0)");
    auto insert = [&](const std::string& head, const std::vector<std::string>& rows) {
        for (std::size_t start = 0; start < rows.size(); start += 500) {
            std::string sql = head;
            for (std::size_t i = start; i < rows.size() && i < start + 500; ++i)
                sql += (i == start ? "" : ",") + rows[i];
            server.Exec(sql);
        }
    };
    insert("INSERT INTO SYS_BPS_USERS (USER_Account,USER_DspName) VALUES ", users);
    insert("INSERT INTO SYS_BPS_GROUPS (GROUP_Name,GROUP_Parent,GROUP_Type) VALUES ", groups);
    insert("INSERT INTO SYS_BPS_GPMEMLNK (GPMEM_Group,GPMEM_User,GPMEM_IsPrimTerm) VALUES ",
           members);
}

std::int32_t Int32At(const char* bytes, int offset) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[offset + i]);
    return static_cast<std::int32_t>(v);
}

// The piece header: first flag at offset 10, package code at 18.
bool StartsRequest(const char* bytes, ssize_t n) {
    return n >= 26 && Int32At(bytes, 10) == 1 && Int32At(bytes, 18) != tessaron::protocol::kAck;
}

// A relay on 127.0.0.1 in front of the server that counts requests: the conversation takes turns
// (a request, its reply; a long package goes in pieces, each answered by an acknowledgement), so
// a turn of bytes towards the server that begins with the first piece of a package other than an
// acknowledgement is one request.
class CountingRelay {
public:
    explicit CountingRelay(int target) : m_target(target) {
        m_listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(m_listener, 16) != 0 ||
            getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            std::perror("relay");
            std::exit(1);
        }
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { Run(); });
    }
    ~CountingRelay() {
        m_stop = true;
        m_thread.join();
        close(m_listener);
    }
    int Port() const { return m_port; }
    long Requests() const { return m_requests; }

private:
    struct Link {
        int client;
        int server;
        bool towardsServer = false;  // the last bytes went to the server
    };
    void Run() {
        std::vector<Link> links;
        char buffer[65536];
        while (!m_stop) {
            std::vector<pollfd> fds{{m_listener, POLLIN, 0}};
            for (const Link& l : links) {
                fds.push_back({l.client, POLLIN, 0});
                fds.push_back({l.server, POLLIN, 0});
            }
            if (poll(fds.data(), fds.size(), 50) <= 0) continue;
            const std::size_t polled = links.size();  // a link accepted below waits a turn
            if (fds[0].revents & POLLIN) {
                const int client = accept(m_listener, nullptr, nullptr);
                const int server = socket(AF_INET, SOCK_STREAM, 0);
                sockaddr_in address{};
                address.sin_family = AF_INET;
                address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                address.sin_port = htons(static_cast<std::uint16_t>(m_target));
                if (client >= 0 &&
                    connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
                    links.push_back({client, server});
                } else {
                    if (client >= 0) close(client);
                    close(server);
                }
            }
            std::vector<bool> closed(links.size(), false);
            for (std::size_t i = 0; i < polled; ++i) {
                for (int side = 0; side < 2; ++side) {
                    if (!(fds[1 + 2 * i + side].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                    Link& l = links[i];
                    const int from = side == 0 ? l.client : l.server;
                    const int to = side == 0 ? l.server : l.client;
                    const ssize_t n = read(from, buffer, sizeof buffer);
                    if (n <= 0) {
                        closed[i] = true;
                        break;
                    }
                    if (side == 0 && !l.towardsServer && StartsRequest(buffer, n)) ++m_requests;
                    l.towardsServer = side == 0;
                    for (ssize_t sent = 0; sent < n;) {
                        const ssize_t w = write(to, buffer + sent, static_cast<size_t>(n - sent));
                        if (w <= 0) {
                            closed[i] = true;
                            break;
                        }
                        sent += w;
                    }
                }
            }
            for (std::size_t i = links.size(); i-- > 0;) {
                if (!closed[i]) continue;
                close(links[i].client);
                close(links[i].server);
                links.erase(links.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
        for (const Link& l : links) {
            close(l.client);
            close(l.server);
        }
    }

    int m_target;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<long> m_requests{0};
    std::thread m_thread;
};

double Millis(const std::function<void()>& f) {
    const auto start = Clock::now();
    f();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Operation {
    Operation(const char* n, std::function<std::size_t()> r) : name(n), run(std::move(r)) {}
    const char* name;
    std::function<std::size_t()> run;  // returns what it found, to check
    std::vector<double> ms;
    long requests = 0;
};

}  // namespace

int main(int argc, char** argv) {
    int rounds = 7;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    // Column widths go to a profile of the benchmark's own, not the user's.
    const tessaron::testing::TempFolder folder("organization-bench");
    CQOrderListCtrl::SetProfilePath(CString::FromUtf8((folder / "zintab.ini").string()));

    wiretest::LoopbackServer server;
    Seed(server);
    CountingRelay relay(server.Port());
    const CString password = CString::FromUtf8(server.SaPassword());
    auto usePort = [&](int port) {
        organization::ModuleConnection().SetServerName(u"127.0.0.1");
        organization::ModuleConnection().SetUser(u"sa");
        organization::ModuleConnection().SetPassword(password);
        organization::ModuleConnection().SetPort(static_cast<UINT>(port));
    };
    usePort(server.Port());

    organization::COrganizationCtrl ctrl;
    ctrl.setServerName(QStringLiteral("127.0.0.1"));
    ctrl.setUser(QStringLiteral("sa"));
    ctrl.setPassword(QString::fromStdString(server.SaPassword()));
    ctrl.setPort(server.Port());
    ctrl.setRootGroup(QStringLiteral("R"));
    ctrl.resize(900, 600);
    ctrl.show();
    organization::CQTreeView* tree = ctrl.GetFrame()->GetTree();

    auto countItems = [&] {
        std::size_t n = 0;
        std::function<void(QTreeWidgetItem*)> walk = [&](QTreeWidgetItem* item) {
            ++n;
            for (int i = 0; i < item->childCount(); ++i) walk(item->child(i));
        };
        for (int i = 0; i < tree->topLevelItemCount(); ++i) walk(tree->topLevelItem(i));
        return n;
    };
    auto connection = [&] {
        return CLoadConnection(u"127.0.0.1", u"sa", password,
                               static_cast<int>(organization::ModuleConnection().Settings().port));
    };
    std::vector<Operation> ops;
    ops.emplace_back("reload the tree", [&] {
        ctrl.UpdateTree();
        QCoreApplication::processEvents();
        return countItems();
    });
    ops.emplace_back("  baseline: descendants in one request", [&] {
        CLoadConnection c = connection();
        CGroup root;
        root.Open(*c, u"R");
        CGroups all;
        root.GetChildGroups(*c, 1, &all);
        return static_cast<std::size_t>(all.GetSize()) + 1;
    });
    ops.emplace_back("show the group of 1,000 members", [&] {
        tree->setCurrentItem(tree->FindGroupItem(u"R_1_1_1"));
        QCoreApplication::processEvents();
        const std::size_t n = ctrl.GetFrame()->GetGroupView()->GetMemberNames().size();
        // Away again (untimed in effect: a group without members is cheap).
        tree->setCurrentItem(tree->FindGroupItem(u"R_2"));
        return n;
    });
    ops.emplace_back("  baseline: members and their users", [&] {
        CLoadConnection c = connection();
        CGroup group;
        group.Open(*c, u"R_1_1_1");
        CGroupLeaders leaders;
        CGroupMembers members;
        group.GetLeaders(*c, &leaders);
        group.GetMembers(*c, &members);
        CUsers users;
        members.GetUsers(*c, &users);
        return static_cast<std::size_t>(users.GetSize());
    });
    ops.emplace_back("open Select Users on 10,000 users", [&] {
        struct Picker : organization::CUsersPickDialog {
            using CUsersPickDialog::CUsersPickDialog;
            using CUsersPickDialog::OnInitDialog;
        } picker(organization::ModuleConnection().Settings());
        picker.OnInitDialog();
        picker.show();
        QCoreApplication::processEvents();
        return static_cast<std::size_t>(picker.UsersList()->GetItemCount());
    });
    ops.emplace_back("  baseline: users in one request", [&] {
        CLoadConnection c = connection();
        CUsers users;
        users.Open(*c, 4);
        return static_cast<std::size_t>(users.GetSize());
    });

    // Requests per operation, once, through the relay.
    usePort(relay.Port());
    ctrl.setPort(relay.Port());
    for (Operation& op : ops) {
        const long before = relay.Requests();
        if (op.run() == 0) {
            std::fprintf(stderr, "%s found nothing\n", op.name);
            return 1;
        }
        op.requests = relay.Requests() - before;
    }
    usePort(server.Port());
    ctrl.setPort(server.Port());
    for (Operation& op : ops) op.run();  // warm

    auto run = [&](const char* title) {
        for (Operation& op : ops) op.ms.clear();
        for (int r = 0; r < rounds; ++r)
            for (Operation& op : ops) op.ms.push_back(Millis([&] { op.run(); }));
        std::printf("%s, %d rounds: ms min / median, requests\n", title, rounds);
        for (Operation& op : ops) {
            std::sort(op.ms.begin(), op.ms.end());
            std::printf("  %-40s %9.1f %9.1f %6ld\n", op.name, op.ms.front(),
                        op.ms[op.ms.size() / 2], op.requests);
        }
    };
    run("quiet");
    {
        const tessaron::bench::BusyThreads load(3);
        run("under load (three spinning threads)");
    }
    return 0;
}
