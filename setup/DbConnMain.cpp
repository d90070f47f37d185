// tessaron-dbconn: repoints kaServer at a database, and the web tier's reports with it. It offers
// the values of the profile's DBCN (its password only as "keep"), tests the connection and the
// Tessaron tables without changing the database, and writes the profiles only when the test
// passed; --restart restarts the services and checks that kaServer serves the new database.
//
// Exit codes: 0 repointed, 1 refused or failed, 2 usage, 130 interrupted (setup/core/Setup.h).
#include <iostream>
#include <string>
#include <vector>

#include "platform/system/Terminal.h"
#include "setup/core/DbConn.h"
#include "setup/core/Setup.h"

int main(int argc, char** argv) {
    using namespace tessaron;
    using namespace tessaron::setup;
    DbConnOptions options;
    const std::string error = ParseDbConnArgs({argv + 1, argv + argc}, options);
    if (!error.empty()) {
        std::cerr << "tessaron-dbconn: " << error << "\n"
                  << kDbConnUsage << "Try 'tessaron-dbconn --help' for more information.\n";
        return kExitUsage;
    }
    if (options.help) {
        std::cout << kDbConnHelp;
        return kExitSucceeded;
    }
    std::cout << std::unitbuf;
    CatchInterrupts();
    TerminalPrompter prompter(0, 2);
    return RunDbConn(options, prompter, SystemServiceHost(), 0, std::cout);
}
