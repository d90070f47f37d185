// kaServer's start as an operator meets it: a profile or database it cannot serve is refused with
// one clear line and exit code 1; what set-up and the server create is their owner's alone.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

#include "platform/db/Database.h"
#include "platform/fs/testing/TempFolder.h"
#include "platform/net/testing/LoopbackPort.h"
#include "platform/system/testing/ChildProcess.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs the real server and set-up programs as child processes and judges them by exit code,
// standard error and the files they leave. A test writes a profile, passes it to a program through
// Run or StartServer, and inspects the returned Exit. Everything lives in one temporary folder per
// test, where the profile and the error file have fixed names, so runs must follow one another and
// each replaces the files of the one before.
class ServerStart : public ::testing::Test {
protected:
    fs::path Profile(const std::string& lines) {
        const fs::path path = m_dir / "tessaron.ini";
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // a child opens the file.
        std::ofstream(path) << "[TessaronServer]\n" << lines;
        return path;
    }

    struct Exit {
        int code = -1;
        std::string err;
    };

    // Runs a program with its standard error in a file; stops it with SIGTERM once `until` holds
    // (never, when null) and waits for its exit.
    Exit Run(const std::vector<std::string>& args, const std::function<bool()>& until = nullptr) {
        const fs::path errFile = m_dir / "stderr.txt";
        // A `until` that reads this file would otherwise match text left by an earlier run and
        // stop the new child too early.
        fs::remove(errFile);
        using Output = tessaron::testing::ChildOptions::Output;
        tessaron::testing::ChildProcess child(
            args,
            {.output = Output::Discard, .error = Output::File, .errorFile = errFile.string()});
        Exit exit;
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (!child.Ended()) {
            // The 60 s deadline ends the wait just as `until` does and is not reported separately;
            // the caller sees it only through the exit code and error text.
            if ((until && until()) || std::chrono::steady_clock::now() > deadline) break;
            std::this_thread::sleep_for(10ms);
        }
        exit.code = child.Stop();
        // Read only after Stop, so the text includes what the child wrote while ending.
        std::ifstream in(errFile);
        exit.err.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return exit;
    }

    Exit StartServer(const fs::path& profile, const fs::path& home,
                     const std::function<bool()>& until = nullptr) {
        return Run(
            {TESSARON_KASERVER, "--home", home.string(), "--profile", profile.string(), "--port",
             std::to_string(tessaron::testing::FreeLoopbackPort()), "--bind", "127.0.0.1"},
            until);
    }

    static fs::perms Mode(const fs::path& path) {
        // The mask drops the set-user-ID, set-group-ID and sticky bits, leaving the nine rwx bits
        // to compare.
        return fs::status(path).permissions() & fs::perms::all;
    }

    tessaron::testing::TempFolder m_temp{"start"};
    // Refers into m_temp, so it must stay declared after it: members are initialised in
    // declaration order.
    const fs::path& m_dir = m_temp.Path();
};

TEST_F(ServerStart, RefusesWhatItCannotServeWithOneLine) {
    const std::string db = (m_dir / "tessaron.db").string();
    // A database without the tables.
    tessaron::Connection empty;
    // This file exists but holds only an unrelated table, so its case gets past the "does not
    // exist" refusal to the check of the tables.
    empty.Open(CString::FromUtf8("Driver=SQLite3;Database=" + m_dir.string() + "/empty.db"));
    empty.Execute(u"CREATE TABLE other (x int)");
    empty.Close();

    struct Case {
        std::string profile;
        std::string says;
    } const kCases[] = {
        {"", "no database is configured"},
        {"DBCN=Driver=Oracle;Database=x\n", "Unknown database driver 'oracle'"},
        {"DBCN=Database=" + db + "\n", "Unknown database driver ''"},
        {"DBCN=Driver=SQLite3;Database=" + db + "\n", "does not exist"},
        {"DBCN=Driver=SQLite3;Database=" + m_dir.string() + "/empty.db\n", "run tessaron-createdb"},
    };
    for (const Case& c : kCases) {
        // No `until` here: the server must exit by itself, and one that wrongly started would run
        // until the deadline.
        const Exit exit = StartServer(Profile(c.profile), m_dir / "home");
        EXPECT_EQ(exit.code, 1) << c.profile << exit.err;
        EXPECT_NE(exit.err.find(c.says), std::string::npos) << exit.err;
        EXPECT_EQ(std::count(exit.err.begin(), exit.err.end(), '\n'), 1) << exit.err;
        EXPECT_EQ(exit.err.find("serving"), std::string::npos) << exit.err;
    }
    EXPECT_FALSE(fs::exists(db)) << "the server creates no database";
}

TEST_F(ServerStart, SetUpAndTheServerCreateWhatOnlyTheirOwnerReads) {
    const fs::path db = m_dir / "tessaron.db";
    const fs::path profile = Profile("DBCN=Driver=SQLite3;Database=" + db.string() + "\n");
    // Children inherit this mask. Under 022 a file created with 0666 ends up 0644, so the 0600
    // expected below must come from the programs themselves.
    const mode_t old = ::umask(022);
    const Exit created = Run({TESSARON_CREATEDB, "--profile", profile.string()});
    ASSERT_EQ(created.code, 0) << created.err;
    EXPECT_EQ(Mode(db), fs::perms::owner_read | fs::perms::owner_write);

    const fs::path home = m_dir / "new-home";
    const Exit served = StartServer(profile, home, [&] {
        // Polled about every 10 ms; while the file is missing or still empty the text is empty and
        // the wait goes on.
        std::ifstream err(m_dir / "stderr.txt");
        const std::string text((std::istreambuf_iterator<char>(err)),
                               std::istreambuf_iterator<char>());
        return text.find("serving on") != std::string::npos;
    });
    ::umask(old);
    EXPECT_EQ(served.code, 0) << served.err;
    EXPECT_EQ(Mode(home), fs::perms::owner_all);
    EXPECT_EQ(Mode(home / "sa-password.txt"), fs::perms::owner_read | fs::perms::owner_write);
    for (const char* suffix : {"-wal", "-shm"}) {
        const fs::path file = db.string() + suffix;
        // SQLite normally removes its -wal and -shm files when the last connection closes, so
        // their absence is no failure.
        if (fs::exists(file)) {
            EXPECT_EQ(Mode(file), fs::perms::owner_read | fs::perms::owner_write) << file;
        }
    }
}

}  // namespace
