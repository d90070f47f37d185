/*
 * Turns the server's arguments into settings in one pass. Known options fill fields of the result,
 * and everything else is joined with single spaces into one text, which FindServiceSwitch searches
 * once the loop has ended. A missing or unusable value ends the parse at once with an error text,
 * so the switch is then still None. An option given twice keeps its last value.
 */
#include "platform/service/CommandLine.h"

#include <charconv>

namespace tessaron {
namespace {

// Folds only the ASCII letters A to Z, so the result does not depend on the locale.
bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

}  // namespace

// In "my-program -Service" the hyphen at index 2 leaves "program -Service", which matches nothing;
// the one at index 11 leaves "Service", which does.
ServiceSwitch FindServiceSwitch(std::string_view commandLine) {
    struct Keyword {
        std::string_view text;
        ServiceSwitch value;
    };
    static constexpr Keyword kKeywords[] = {{"UnregServer", ServiceSwitch::UnregServer},
                                            {"RegServer", ServiceSwitch::RegServer},
                                            {"Service", ServiceSwitch::Service},
                                            {"ServiceAuto", ServiceSwitch::ServiceAuto}};
    for (std::size_t at = commandLine.find_first_of("-/"); at != std::string_view::npos;
         at = commandLine.find_first_of("-/", at + 1)) {
        // When the mark is the last character, at + 1 equals the size; substr allows that and
        // gives an empty rest, which equals no keyword.
        const std::string_view rest = commandLine.substr(at + 1);
        for (const Keyword& k : kKeywords)
            if (EqualsNoCase(rest, k.text)) return k.value;
    }
    return ServiceSwitch::None;
}

ServerCommandLine ParseServerCommandLine(const std::vector<std::string>& args) {
    ServerCommandLine result;
    std::string joined;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help") {
            result.help = true;
            continue;
        }

        static constexpr std::string_view kOptions[] = {"--home", "--profile", "--port", "--bind",
                                                        "--unit-dir"};
        std::string_view name;
        std::optional<std::string> value;
        for (std::string_view option : kOptions) {
            if (arg == option) {
                name = option;
                // The next argument is taken whatever it looks like, so "--home --help" sets the
                // home to "--help". The reference arg still names the option after i moves on.
                if (i + 1 < args.size()) value = args[++i];
            } else if (arg.size() > option.size() && arg.compare(0, option.size(), option) == 0 &&
                       arg[option.size()] == '=') {
                name = option;
                value = arg.substr(option.size() + 1);
            }
        }
        if (name.empty()) {
            // The switch scan sees only what is not an option, so an option's value (a path
            // ending in "/Service") is never taken for a switch.
            if (!joined.empty()) joined += ' ';
            joined += arg;
            continue;
        }
        // Catches both an option at the end of the line, which has no value, and an empty one such
        // as "--profile=".
        if (!value || value->empty()) {
            result.error = std::string(name) + " needs a value";
            return result;
        }
        if (name == "--home") {
            result.home = *value;
        } else if (name == "--profile") {
            result.profile = *value;
        } else if (name == "--bind") {
            result.bindAddress = *value;
        } else if (name == "--unit-dir") {
            result.unitDir = *value;
        } else {
            // from_chars stops at the first character that is no digit, so "7x" is caught by ptr
            // != end. "70000" parses but fails the range check, and a number too big for int sets
            // ec.
            int port = -1;
            const char* end = value->data() + value->size();
            auto [ptr, ec] = std::from_chars(value->data(), end, port);
            if (ec != std::errc() || ptr != end || port < 0 || port > 65535) {
                result.error = "--port needs a number from 0 to 65535, not \"" + *value + "\"";
                return result;
            }
            result.port = port;
        }
    }
    result.serviceSwitch = FindServiceSwitch(joined);
    return result;
}

}  // namespace tessaron
