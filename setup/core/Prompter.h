// How set-up programs ask the administrator: a question with a default, a choice asked again until
// it is one of those offered, and secrets typed without echo (a new password twice). The programs
// ask a terminal; tests answer from a list.
//
// Every question gives nothing back when the input ended or the run was interrupted; the caller
// tells the two apart by Interrupted() (platform/system/Terminal.h).
//
// Thread safety: one prompter per program, on its main thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tessaron::setup {

class Prompter {
public:
    virtual ~Prompter() = default;
    // The answer (the default when the line is empty); nothing when input ended or was interrupted.
    virtual std::optional<std::string> Ask(const std::string& question,
                                           const std::string& defaultValue) = 0;
    // A line typed without echo; nothing when input ended or was interrupted.
    virtual std::optional<std::string> AskSecret(const std::string& question) = 0;
    // A line for the one who answers (why a question is asked again).
    virtual void Tell(const std::string& line) { (void)line; }
};

// Asks on a terminal (or whatever the descriptors are): questions go to `outFd`.
class TerminalPrompter : public Prompter {
public:
    TerminalPrompter(int inFd, int outFd) : m_in(inFd), m_out(outFd) {}
    std::optional<std::string> Ask(const std::string& question,
                                   const std::string& defaultValue) override;
    std::optional<std::string> AskSecret(const std::string& question) override;
    void Tell(const std::string& line) override;

private:
    int m_in, m_out;
};

// Asks until the answer is one of `choices` (compared without regard to case; the first choice
// is the default); the choice as `choices` writes it.
std::optional<std::string> AskChoice(Prompter& prompter, const std::string& question,
                                     const std::vector<std::string>& choices);

// A new password asked twice without echo; an empty one, or two entries that differ, are told
// and asked again, up to three times, then refused with `error` set (nothing returned, `error`
// empty, when input ended).
std::optional<std::string> AskNewPassword(Prompter& prompter, const std::string& whose,
                                          std::string& error);

}  // namespace tessaron::setup
