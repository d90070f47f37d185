/*
 * Puts questions to the administrator and turns lines of input into answers. The terminal class
 * handles one exchange at a time, while the two free functions build their retry loops on the
 * Prompter interface, so they work with any implementation. An empty optional travels up unchanged
 * through each layer, and the caller must find out why no answer came.
 */
#include "setup/core/Prompter.h"

#include "platform/system/Terminal.h"
#include "setup/core/Names.h"

namespace tessaron::setup {
namespace {

constexpr int kPasswordTries = 3;

}  // namespace

std::optional<std::string> TerminalPrompter::Ask(const std::string& question,
                                                 const std::string& defaultValue) {
    // With the default "a", the question "Home" is shown as "Home [a]: "; without one, as "Home:
    // ".
    const std::string prompt =
        question + (defaultValue.empty() ? std::string() : " [" + defaultValue + "]") + ": ";
    if (!WriteText(m_out, prompt)) return std::nullopt;
    std::string line;
    if (!ReadLine(m_in, line)) return std::nullopt;
    return line.empty() ? defaultValue : line;
}

std::optional<std::string> TerminalPrompter::AskSecret(const std::string& question) {
    std::string line;
    if (!ReadLineWithoutEcho(m_in, m_out, question + ": ", line)) return std::nullopt;
    return line;
}

void TerminalPrompter::Tell(const std::string& line) {
    WriteText(m_out, line + "\n");
}

std::optional<std::string> AskChoice(Prompter& prompter, const std::string& question,
                                     const std::vector<std::string>& choices) {
    std::string offered;
    for (const std::string& c : choices) offered += (offered.empty() ? "" : " or ") + c;
    for (;;) {
        const std::optional<std::string> answer =
            prompter.Ask(question + " (" + offered + ")", choices.front());
        if (!answer) return std::nullopt;
        // The spelling in `choices` is returned, so callers may compare the result exactly.
        for (const std::string& c : choices)
            if (Lower(*answer) == Lower(c)) return c;
        prompter.Tell("\"" + *answer + "\" is none of " + offered + "; answer again");
    }
}

std::optional<std::string> AskNewPassword(Prompter& prompter, const std::string& whose,
                                          std::string& error) {
    // Cleared at the start of the call only: input that ends on a later try returns with the
    // reason of the try before.
    error.clear();
    for (int attempt = 1;; ++attempt) {
        const std::optional<std::string> first = prompter.AskSecret("Password of " + whose);
        if (!first) return std::nullopt;
        if (first->empty()) {
            error = "the password of " + whose + " may not be empty";
        } else {
            const std::optional<std::string> second = prompter.AskSecret("Password again");
            if (!second) return std::nullopt;
            if (*second == *first) return first;
            error = "the two passwords differ";
        }
        // Tested before Tell, so the third failure is left to the caller in `error`.
        if (attempt == kPasswordTries) return std::nullopt;
        prompter.Tell(error + "; type it again");
    }
}

}  // namespace tessaron::setup
