// How set-up programs ask the administrator: a question with a default, and a secret typed
// without echo. The programs ask a terminal; tests answer from a list.
//
// Thread safety: one prompter per program, on its main thread.
#pragma once

#include <optional>
#include <string>

namespace tessaron::setup {

class Prompter {
public:
    virtual ~Prompter() = default;
    // The answer (the default when the line is empty); nothing when input ended or was interrupted.
    virtual std::optional<std::string> Ask(const std::string& question,
                                           const std::string& defaultValue) = 0;
    // A line typed without echo; nothing when input ended or was interrupted.
    virtual std::optional<std::string> AskSecret(const std::string& question) = 0;
};

// Asks on a terminal (or whatever the descriptors are): questions go to `outFd`.
class TerminalPrompter : public Prompter {
public:
    TerminalPrompter(int inFd, int outFd) : in_(inFd), out_(outFd) {}
    std::optional<std::string> Ask(const std::string& question,
                                   const std::string& defaultValue) override;
    std::optional<std::string> AskSecret(const std::string& question) override;

private:
    int in_, out_;
};

// A new password asked twice without echo: empty, or two different entries, are refused with
// `error` set (nothing returned, `error` empty, when input ended).
std::optional<std::string> AskNewPassword(Prompter& prompter, const std::string& whose,
                                          std::string& error);

}  // namespace tessaron::setup
