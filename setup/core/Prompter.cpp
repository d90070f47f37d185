#include "setup/core/Prompter.h"

#include <unistd.h>

#include "platform/system/Terminal.h"

namespace tessaron::setup {

std::optional<std::string> TerminalPrompter::Ask(const std::string& question,
                                                 const std::string& defaultValue) {
    const std::string prompt =
        question + (defaultValue.empty() ? std::string() : " [" + defaultValue + "]") + ": ";
    if (::write(out_, prompt.data(), prompt.size()) < 0) return std::nullopt;
    std::string line;
    if (!ReadLine(in_, line)) return std::nullopt;
    return line.empty() ? defaultValue : line;
}

std::optional<std::string> TerminalPrompter::AskSecret(const std::string& question) {
    std::string line;
    if (!ReadLineWithoutEcho(in_, out_, question + ": ", line)) return std::nullopt;
    return line;
}

std::optional<std::string> AskNewPassword(Prompter& prompter, const std::string& whose,
                                          std::string& error) {
    error.clear();
    const std::optional<std::string> first = prompter.AskSecret("Password of " + whose);
    if (!first) return std::nullopt;
    if (first->empty()) {
        error = "the password of " + whose + " may not be empty";
        return std::nullopt;
    }
    const std::optional<std::string> second = prompter.AskSecret("Password again");
    if (!second) return std::nullopt;
    if (*second != *first) {
        error = "the two passwords differ";
        return std::nullopt;
    }
    return first;
}

}  // namespace tessaron::setup
