// tessaron-restore: restores a backup of tessaron-backup into a fresh install, after checking the
// whole archive; an install that holds work only with --force.
//
// Exit codes: 0 restored, 1 refused or failed (nothing changed), 2 usage (setup/core/Setup.h).
#include <iostream>
#include <string>
#include <vector>

#include "setup/core/Backup.h"
#include "setup/core/Setup.h"

int main(int argc, char** argv) {
    using namespace tessaron::setup;
    BackupOptions options;
    const std::string error = ParseRestoreArgs({argv + 1, argv + argc}, options);
    if (!error.empty()) {
        std::cerr << "tessaron-restore: " << error << "\n"
                  << kRestoreUsage << "Try 'tessaron-restore --help' for more information.\n";
        return kExitUsage;
    }
    if (options.help) {
        std::cout << kRestoreHelp;
        return kExitSucceeded;
    }
    return RunRestore(options, std::cout, std::cerr);
}
