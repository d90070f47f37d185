// tessaron-setup: installs Tessaron on this machine: the database (SQLite or PostgreSQL), the
// profiles, the server home and the services of kaServer and tessaron-web, then checks that they
// serve. What is not given on the command line is asked (see --help). Passwords are never taken
// from the command line: they are typed without echo or read from a file.
//
// Exit codes: 0 installed, 1 refused or failed, 2 usage, 130 interrupted (setup/core/Setup.h).
#include <iostream>
#include <string>
#include <vector>

#include "platform/system/Terminal.h"
#include "setup/core/Setup.h"

int main(int argc, char** argv) {
    using namespace tessaron;
    using namespace tessaron::setup;
    SetupOptions options;
    const std::string error = ParseSetupArgs({argv + 1, argv + argc}, options);
    if (!error.empty()) {
        std::cerr << "tessaron-setup: " << error << "\n"
                  << kSetupUsage << "Try 'tessaron-setup --help' for more information.\n";
        return kExitUsage;
    }
    if (options.help) {
        std::cout << kSetupHelp;
        return kExitSucceeded;
    }
    // Every progress line goes out at once, also into a file: a run that is killed leaves what it
    // said.
    std::cout << std::unitbuf;
    // Ctrl-C from here on ends the run at its next step, after undoing what it changed.
    CatchInterrupts();
    TerminalPrompter prompter(0, 2);
    SetupSeams seams;
    seams.prompter = &prompter;
    seams.host = &SystemServiceHost();
    seams.passwordFd = 0;
    return RunSetup(options, seams, std::cout);
}
