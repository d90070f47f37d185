// tessaron-dbconn: repoints kaServer at a database. It offers the values of the profile's DBCN
// (never its password), tests the connection and the Tessaron tables, and writes DBCN only when
// the test passed; --restart restarts kaServer's service and checks that it runs.
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "platform/system/Terminal.h"
#include "setup/core/DbConn.h"

int main(int argc, char** argv) {
    using namespace tessaron;
    using namespace tessaron::setup;
    DbConnOptions options;
    const std::string error = ParseDbConnArgs({argv + 1, argv + argc}, options);
    if (!error.empty()) {
        std::cerr << "tessaron-dbconn: " << error << "\n" << kDbConnUsage;
        return 2;
    }
    if (options.help) {
        std::cout << kDbConnUsage;
        return 0;
    }
    CatchInterrupts();
    TerminalPrompter prompter(STDIN_FILENO, STDERR_FILENO);
    return RunDbConn(options, prompter, SystemServiceHost(), STDIN_FILENO, std::cout);
}
