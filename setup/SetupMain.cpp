// tessaron-setup: installs Tessaron on this machine: the database (SQLite or PostgreSQL), the
// profiles, the server home and the services of kaServer and tessaron-web, then checks that they
// serve. What is not given on the command line is asked (see --help). Passwords are never taken
// from the command line: they are typed without echo or read from a file.
#include <unistd.h>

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
        std::cerr << "tessaron-setup: " << error << "\n" << kSetupUsage;
        return 2;
    }
    if (options.help) {
        std::cout << kSetupUsage;
        return 0;
    }
    // Ctrl-C from here on ends the run at its next step, after undoing what it made.
    CatchInterrupts();
    TerminalPrompter prompter(STDIN_FILENO, STDERR_FILENO);
    SetupSeams seams;
    seams.prompter = &prompter;
    seams.host = &SystemServiceHost();
    seams.passwordFd = STDIN_FILENO;
    return RunSetup(options, seams, std::cout);
}
