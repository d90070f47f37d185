// A password read from a file the administrator names for a set-up program: one line, its line
// end dropped (CRLF too). "-" reads one line of standard input, without echo and with a prompt
// when that is a terminal. Refused, with the reason: a folder or anything but a plain file, a file
// that cannot be read, an empty password, more than one line, a NUL. A file that other accounts
// may read is used, with a warning to keep it private.
//
// Thread safety: one call at a time per prompter.
#pragma once

#include <optional>
#include <string>

#include "setup/core/Prompter.h"

namespace tessaron::setup {

struct PasswordFromFile {
    std::optional<std::string> password;  // nothing: refused (error) or input ended
    std::string error;                    // why it was refused
    std::string warning;                  // used, but the file is open to others
};

// `question` is the prompt shown when "-" is a terminal ("Password of sa").
PasswordFromFile ReadPasswordFile(const std::string& file, int stdinFd, Prompter& prompter,
                                  const std::string& question);

}  // namespace tessaron::setup
