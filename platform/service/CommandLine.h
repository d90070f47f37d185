// The server's command line: the service switches and the options that place a server.
//
// A switch follows "-" or "/" and must be the last thing on the command line: every "-" and "/"
// of the line is tried in turn, and the whole rest after it is compared, ignoring case, with the
// keywords RegServer, UnregServer, Service and ServiceAuto (so "-service" is "-Service", and
// "-Service now" is no switch at all). Options come before it:
//   --home DIR       server home (Attachments, Forms, Reports, Temp)
//   --profile FILE   the INI profile (else $TESSARON_PROFILE, else /etc/tessaron/tessaron.ini)
//   --port N         listening port, 0 for any free one (default 710)
//   --bind ADDRESS   listening address (default every local address)
//   --unit-dir DIR   folder of the systemd unit (else $TESSARON_UNIT_DIR, else /etc/systemd/system)
//   --help           the usage, then nothing else
// Each option also takes the form --name=VALUE. Only the arguments that are not options take part
// in the switch scan.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaron {

enum class ServiceSwitch { None, RegServer, UnregServer, Service, ServiceAuto };

inline constexpr int kDefaultServerPort = 710;

struct ServerCommandLine {
    ServiceSwitch serviceSwitch = ServiceSwitch::None;
    std::optional<std::string> home;
    std::optional<std::string> profile;
    int port = kDefaultServerPort;
    std::string bindAddress;  // empty: every local address
    std::optional<std::string> unitDir;
    bool help = false;  // --help: print the usage and end
    std::string error;  // not empty when the line cannot be used
};

// The switch of a whole command line as one text, by the rule above.
ServiceSwitch FindServiceSwitch(std::string_view commandLine);

// Parses the arguments after the program name.
ServerCommandLine ParseServerCommandLine(const std::vector<std::string>& args);

}  // namespace tessaron
