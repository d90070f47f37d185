/*
 * Runs small /bin/sh scripts through ChildProcess and RunChild and compares what comes back: the
 * collected text, the exit code, and a log file's contents and mode. Tables pair a script and its
 * options with the expected result, and the Shell helper turns one such script into its output.
 * The last test instead drives a child step by step: wait for a mark, drain, stop.
 */
#include "platform/system/testing/ChildProcess.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/fs/testing/TempFolder.h"

namespace tessaron::testing {
namespace {

using namespace std::chrono_literals;
using Output = ChildOptions::Output;

// The args follow -c, so the first entry is the script. The output is read to its end before Wait:
// a child writing more than a pipe holds would block and not exit while nobody reads. A script
// that exits non-zero fails the test here.
std::string Shell(const std::vector<std::string>& args, const ChildOptions& options = {}) {
    std::vector<std::string> argv = {"/bin/sh", "-c"};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildProcess child(argv, options);
    child.ReadAll();
    EXPECT_EQ(child.Wait(), 0);
    return child.Output();
}

TEST(ChildProcess, OutputEnvironmentAndMask) {
    // What the program sees of its input, environment and mask, and where its output goes.
    ::setenv("TESSARON_CHILD_KEPT", "kept", 1);
    ::setenv("TESSARON_CHILD_GONE", "gone", 1);
    // An environment entry with '=' sets a variable and a bare name removes it: ${NAME-none} gives
    // none for an unset variable, not for an empty one.
    struct Case {
        std::string script;
        ChildOptions options;
        std::string output;
    } const kCases[] = {
        {"echo out; echo err >&2", {}, "out\nerr\n"},
        {"echo out; echo err >&2", {.error = Output::Discard}, "out\n"},
        {"echo out; echo err >&2", {.output = Output::Discard, .error = Output::Pipe}, "err\n"},
        {"cat; echo end", {}, "end\n"},  // standard input is empty
        {"echo \"$TESSARON_CHILD_KEPT/${TESSARON_CHILD_GONE-none}/$TESSARON_CHILD_NEW\"",
         {.environment = {"TESSARON_CHILD_GONE", "TESSARON_CHILD_NEW=new"}},
         "kept/none/new\n"},
        {"echo \"$TESSARON_CHILD_KEPT\"",
         {.environment = {"TESSARON_CHILD_KEPT=changed"}},
         "changed\n"},
        {"umask", {.umask = 027}, "0027\n"},
    };
    for (const Case& c : kCases) EXPECT_EQ(Shell({c.script}, c.options), c.output) << c.script;
}

TEST(ChildProcess, FileOutputIsAppendedAndPrivate) {
    TempFolder temp("child");
    const std::string log = (temp.Path() / "run.log").string();
    const ChildOptions options{.output = Output::File, .file = log};
    // Only output names the file, yet the line written to standard error is expected there too, as
    // error follows output unless set.
    EXPECT_EQ(RunChild({"/bin/sh", "-c", "echo one; echo two >&2"}, options), 0);
    EXPECT_EQ(RunChild({"/bin/sh", "-c", "echo three; exit 4"}, options), 4);
    EXPECT_EQ(RunChild({"/bin/sh", "-c", "echo dropped; echo four >&2"},
                       {.output = Output::Discard, .error = Output::File, .errorFile = log}),
              0);
    std::ifstream in(log);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "one\ntwo\nthree\nfour\n");
    struct stat st {};
    ASSERT_EQ(::stat(log.c_str(), &st), 0);
    // The mask keeps the permission bits and drops the file type that stat also reports.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(ChildProcess, ExitCodesAndPrograms) {
    // A code of -1 stands both for a program that could not be started and for one ended by a
    // signal.
    struct Case {
        std::vector<std::string> argv;
        ChildOptions options;
        int code;
    } const kCases[] = {
        {{"/bin/sh", "-c", "exit 3"}, {.output = Output::Discard}, 3},
        {{"sh", "-c", "exit 5"}, {.output = Output::Discard, .searchPath = true}, 5},
        {{"sh", "-c", "exit 5"}, {.output = Output::Discard, .searchPath = true, .umask = 077}, 5},
        {{"sh", "-c", "exit 5"}, {.output = Output::Discard}, -1},  // not a path
        {{"/nonexistent/program"}, {}, -1},
        {{"/bin/sh", "-c", "kill -KILL $$"}, {}, -1},
    };
    for (const Case& c : kCases) EXPECT_EQ(RunChild(c.argv, c.options), c.code) << c.argv.back();
    EXPECT_THROW(ChildProcess({"/nonexistent/program"}), std::runtime_error);
}

TEST(ChildProcess, WaitsForAMarkThenStops) {
    // exec makes sleep take over the shell's process, so the signal from Stop reaches sleep itself
    // and no grandchild is left holding the output open.
    ChildProcess server({"/bin/sh", "-c", "echo starting; echo 'ready on 42'; exec sleep 600"});
    ASSERT_TRUE(server.ReadUntil("ready on ", 60s)) << server.Output();
    EXPECT_EQ(server.Output(), "starting\nready on 42\n");
    EXPECT_FALSE(server.Ended());
    server.DrainInBackground();
    EXPECT_EQ(server.Stop(), -1);  // ended by SIGTERM
    EXPECT_TRUE(server.Ended());
    EXPECT_EQ(server.Stop(), -1);  // once stopped, stays so

    // A mark never written: the output's end answers, not the time limit.
    ChildProcess quiet({"/bin/sh", "-c", "echo other"});
    EXPECT_FALSE(quiet.ReadUntil("ready", 600s));
    EXPECT_EQ(quiet.Wait(), 0);
    EXPECT_EQ(quiet.Output(), "other\n");
}

}  // namespace
}  // namespace tessaron::testing
