// tessaron-backup: a backup of the install taken while kaServer serves (the database and the
// home's files as they stood at one moment, into one archive with a manifest of digests), or,
// with --verify, the check of an archive.
//
// Exit codes: 0 done or sound, 1 refused or failed, 2 usage (setup/core/Setup.h).
#include <iostream>
#include <string>
#include <vector>

#include "setup/core/Backup.h"
#include "setup/core/Setup.h"

int main(int argc, char** argv) {
    using namespace tessaron::setup;
    BackupOptions options;
    const std::string error = ParseBackupArgs({argv + 1, argv + argc}, options);
    if (!error.empty()) {
        std::cerr << "tessaron-backup: " << error << "\n"
                  << kBackupUsage << "Try 'tessaron-backup --help' for more information.\n";
        return kExitUsage;
    }
    if (options.help) {
        std::cout << kBackupHelp;
        return kExitSucceeded;
    }
    return RunBackup(options, std::cout, std::cerr);
}
