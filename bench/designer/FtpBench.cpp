// designer_ftp_bench: the adapter sheets' FTP folder browser against the loopback FTP server
// (python3-pyftpdlib, started by the test helpers) holding /big with 1,000 subfolders, every
// other one holding a file, and /files with 1,000 files.
//
// Each round, interleaved: expanding /big in the folder tree (CFtpDirTree::ListFolder: the
// listing, a probe of every subfolder over the same connection, and the 1,000 items), the bare
// FtpListFolders call on /big, and as the baseline the listing of /files (as many entries, no
// folder to probe). The rounds run quiet and again while three other threads spin; the figures
// are the minimum and the median in milliseconds. The goal for the expansion is under 2 s.
//
//   designer_ftp_bench [--rounds N]        (default 5)
#include <QApplication>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench/BusyThreads.h"
#include "ocx/designer/sheets/AdapterSheets.h"
#include "platform/inet/Transfer.h"
#include "platform/inet/testing/LoopbackPeers.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

struct Operation {
    Operation(const char* n, std::function<std::size_t()> r) : name(n), run(std::move(r)) {}
    const char* name;
    std::function<std::size_t()> run;  // returns the entries found, to check
    std::vector<double> ms;
};

}  // namespace

int main(int argc, char** argv) {
    int rounds = 5;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int qtArgc = 1;
    QApplication app(qtArgc, argv);

    tessaron::testing::FtpServer ftp;
    if (!ftp.Ok()) {
        std::fprintf(stderr, "FTP server: %s\n", ftp.Error().c_str());
        return 1;
    }
    const fs::path root(ftp.Root());
    for (int i = 0; i < 1000; ++i) {
        const fs::path folder = root / "big" / ("f" + std::to_string(1000 + i));
        fs::create_directories(folder);
        if (i % 2 == 0) std::ofstream(folder / "x.txt") << "x";
        fs::create_directories(root / "files");
        std::ofstream(root / "files" / ("g" + std::to_string(1000 + i) + ".txt")) << "x";
    }
    tessaron::inet::FtpLogin login;
    login.server = CString::FromUtf8("127.0.0.1:" + std::to_string(ftp.Port()));
    login.user = u"ada";
    login.password = u"s3cret";

    static const zintab::CModuleResources module(zintab::CModuleResources::FolderOf("designer"));
    daskin::CFtpDirTree tree(&module);
    tree.resize(400, 600);
    tree.show();
    tree.Fill(&login, CString());
    QTreeWidgetItem* top = tree.topLevelItem(0);
    QTreeWidgetItem* big = nullptr;
    for (int i = 0; top && i < top->childCount(); ++i)
        if (top->child(i)->text(0) == QStringLiteral("big")) big = top->child(i);
    if (big == nullptr) {
        std::fprintf(stderr, "no folder big in the tree\n");
        return 1;
    }

    std::vector<Operation> ops;
    ops.emplace_back("expand /big in the folder tree", [&] {
        tree.ListFolder(u"/big", big);
        QCoreApplication::processEvents();
        return static_cast<std::size_t>(big->childCount());
    });
    ops.emplace_back("FtpListFolders /big (list + 1,000 probes)",
                     [&] { return tessaron::inet::FtpListFolders(login, u"/big").size() + 1; });
    ops.emplace_back("  baseline: list /files (1,000 files, no probe)",
                     [&] { return tessaron::inet::FtpListFolders(login, u"/files").size() + 1; });
    for (Operation& op : ops) {
        if (op.run() == 0) {
            std::fprintf(stderr, "%s found nothing\n", op.name);
            return 1;
        }
    }

    auto run = [&](const char* title) {
        for (Operation& op : ops) op.ms.clear();
        for (int r = 0; r < rounds; ++r) {
            for (Operation& op : ops) {
                const auto start = Clock::now();
                op.run();
                op.ms.push_back(
                    std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            }
        }
        std::printf("%s, %d rounds: ms min / median\n", title, rounds);
        for (Operation& op : ops) {
            std::sort(op.ms.begin(), op.ms.end());
            std::printf("  %-50s %9.1f %9.1f\n", op.name, op.ms.front(), op.ms[op.ms.size() / 2]);
        }
    };
    run("quiet");
    {
        const tessaron::bench::BusyThreads load(3);
        run("under load (three spinning threads)");
    }
    return 0;
}
