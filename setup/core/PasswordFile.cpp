/*
 * Gets a password from standard input or from a file and holds both to the same rule, one line
 * that is not empty. The result carries a password, an error, or neither when the input ended or
 * was interrupted, so a caller has to tell three cases apart. A file open to other accounts still
 * gives its password, with a warning beside it.
 */
#include "setup/core/PasswordFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/fs/FileMode.h"
#include "platform/system/Terminal.h"

namespace tessaron::setup {
namespace {

constexpr std::size_t kMaxPasswordFileBytes = 4096;

// The password of a file's text: one line with or without its end.
std::optional<std::string> OneLine(std::string text, const std::string& file, std::string& error) {
    // Takes off one line end, "\n" or "\r\n", and nothing more: "abc\r\n" becomes "abc", while
    // "abc\n\n" keeps a line break and is refused below. Blanks stay part of the password.
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (!text.empty() && text.back() == '\r') text.pop_back();
    if (text.find('\n') != std::string::npos) {
        error = file + " holds more than one line: the password is its one line";
        return std::nullopt;
    }
    if (text.find('\0') != std::string::npos) {
        error = file + " holds a NUL: a password cannot";
        return std::nullopt;
    }
    if (text.empty()) {
        error = "the password in " + file + " is empty";
        return std::nullopt;
    }
    return text;
}

}  // namespace

PasswordFromFile ReadPasswordFile(const std::string& file, int stdinFd, Prompter& prompter,
                                  const std::string& question) {
    PasswordFromFile r;
    if (file == "-") {
        std::optional<std::string> line;
        // Only a terminal is asked the question; piped input is read as a line without a prompt.
        if (IsTerminal(stdinFd)) {
            line = prompter.AskSecret(question);
        } else if (std::string read; ReadLine(stdinFd, read)) {
            line = read;
        }
        if (!line) return r;  // the input ended, or an interrupt
        r.password = OneLine(*line, "standard input", r.error);
        return r;
    }
    int error = 0;
    std::error_code ec;
    // A link is followed: the file it names is the one others may read.
    const std::filesystem::path target = std::filesystem::weakly_canonical(file, ec);
    // When the link cannot be resolved, the path is looked at as given.
    const std::optional<PathState> state = StateOfPath(ec ? file : target.string(), &error);
    if (!state || state->kind == PathKind::kMissing) {
        // A missing path is a successful look with no error number, so ENOENT stands in for it.
        r.error = "cannot read " + file + ": " + std::strerror(state ? ENOENT : error);
        return r;
    }
    if (state->kind == PathKind::kFolder) {
        r.error = file + " is a folder, not a file with the password";
        return r;
    }
    const std::optional<std::string> text = ReadWholeFile(file, kMaxPasswordFileBytes, &error);
    if (!text) {
        r.error = error == EINVAL ? file + " is not a plain file"
                                  : "cannot read " + file + ": " + std::strerror(error);
        return r;
    }
    r.password = OneLine(*text, file, r.error);
    // The mask keeps the group's and others' bits: 0640 leaves 0040 and warns, 0600 leaves 0.
    if (r.password && (state->mode & 0077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", state->mode);
        r.warning = "warning: other accounts may read " + file + " (mode " + mode +
                    "): keep it 0600, or remove it once set-up has ended";
    }
    return r;
}

}  // namespace tessaron::setup
