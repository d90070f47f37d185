/*
 * Checks and takes apart the text an administrator types, working on the strings alone without
 * touching the machine. The Check functions stop at the first rule broken and return its message,
 * so the order of their tests decides which reason is shown. ListenHost and ListenPort do no
 * checking and count on ListenAddressIsValid having accepted the address; the host they yield,
 * without brackets, is the form IsLoopbackHost and IsWildcardHost compare.
 */
#include "setup/core/Names.h"

#include <cstdio>
#include <cstdlib>
#include <set>

#include "platform/db/ConnectionString.h"
#include "platform/db/PgAdmin.h"

namespace tessaron::setup {
namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

}  // namespace

// Changes ASCII letters only, whatever the locale, so UTF-8 bytes and the text's length stay as
// they are.
std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

bool SplitLongOption(std::string& name, std::string& value) {
    const auto eq = name.find('=');
    if (name.rfind("--", 0) != 0 || eq == std::string::npos) return false;
    // The value is cut out before name is shortened, since both come from name. The first '='
    // divides them: "--a=b=c" gives "--a" and "b=c", and "--a=" an empty value.
    value = name.substr(eq + 1);
    name = name.substr(0, eq);
    return true;
}

bool HasControlCharacter(std::string_view text) {
    // As unsigned char, the UTF-8 bytes from 0x80 up are not mistaken for values below 0x20.
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f) return true;
    return false;
}

std::string Printable(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string CheckDatabaseName(const std::string& name, bool withReader) {
    // Must come first: front() and back() below are undefined on an empty string.
    if (name.empty()) return "the database name may not be empty";
    if (HasControlCharacter(name))
        return "the database name \"" + Printable(name) +
               "\" holds a control character (a line break, a tab, ...)";
    if (IsBlank(name.front()) || IsBlank(name.back()))
        return "the database name \"" + name + "\" begins or ends with a blank";
    if (std::string why = PgAdmin::CheckName(name); !why.empty()) return why;
    // The sizeof counts the ending NUL, hence the - 1: "_reader" takes 7 of PostgreSQL's 63 bytes,
    // so a name of 56 bytes passes and one of 57 does not.
    const std::size_t room = PgAdmin::kMaxNameBytes - (sizeof kReaderSuffix - 1);
    if (withReader && name.size() > room)
        return "the database name \"" + name + "\" is longer than " + std::to_string(room) +
               " bytes: the reports' role " + name + kReaderSuffix + " must fit PostgreSQL's " +
               std::to_string(PgAdmin::kMaxNameBytes) + " (or give --no-web)";
    return {};
}

std::string CheckPgAdminConnection(const std::string& connection) {
    static const std::set<std::string> kKeys = {"driver", "server",  "host",    "port",
                                                "uid",    "user id", "database"};
    const std::string example =
        " (such as Driver=PostgreSQL;Server=127.0.0.1;Port=5432;Uid=postgres)";
    bool any = false;
    for (const ConnectionStringPart& part : SplitConnectionString(connection)) {
        // A part with neither key nor value does not set any, so a connection of nothing else is
        // refused as empty.
        if (part.key.empty() && !part.hasValue) continue;
        // Tested ahead of kKeys, which lacks both words, so that a password gets its own reason
        // instead of the general one.
        if (part.key == "pwd" || part.key == "password")
            return "--pg-admin takes no password (a command line is visible to every user): "
                   "leave it to ~/.pgpass or PGPASSFILE";
        if (!part.hasValue || !kKeys.count(part.key))
            return "--pg-admin takes a connection of Driver, Server, Port, Uid and Database" +
                   example + ", not \"" + Printable(connection) + "\"";
        // Compared in any case; a connection that names no driver passes.
        if (part.key == "driver" && Lower(part.value) != "postgresql")
            return "--pg-admin connects to PostgreSQL: its Driver is PostgreSQL";
        any = true;
    }
    if (!any) return "--pg-admin may not be empty" + example;
    return {};
}

std::string CheckPublicAddress(const std::string& address) {
    const std::string lower = Lower(address);
    const std::size_t scheme = lower.rfind("https://", 0) == 0  ? 8
                               : lower.rfind("http://", 0) == 0 ? 7
                                                                : 0;
    if (scheme == 0 || address.size() == scheme || address[scheme] == '/')
        return "--public-address takes an http:// or https:// address with a host, such as "
               "https://tessaron.example.org/Kalumbra";
    for (unsigned char c : address)
        if (c <= 0x20 || c == 0x7f || c == '"' || c == '<' || c == '>' || c == '\\')
            return "--public-address may not hold blanks, quotes or control characters";
    return {};
}

bool ListenAddressIsValid(const std::string& address) {
    // The last colon ends the host, so "[::1]:8080" splits into "[::1]" and "8080".
    const std::size_t colon = address.rfind(':');
    if (colon == std::string::npos || colon + 1 >= address.size()) return false;
    const std::string port = address.substr(colon + 1);
    // At most five digits reach strtol, so it cannot overflow; the range test then refuses 0 and
    // 65536 to 99999.
    if (port.find_first_not_of("0123456789") != std::string::npos || port.size() > 5) return false;
    const long n = std::strtol(port.c_str(), nullptr, 10);
    if (n < 1 || n > 65535) return false;
    const std::string host = address.substr(0, colon);
    if (host.empty() || HasControlCharacter(host) || host.find(' ') != std::string::npos)
        return false;
    if (host.front() == '[') return host.size() > 2 && host.back() == ']';
    // An IPv6 host needs its brackets: "::1:8080" leaves "::1" here and is refused.
    return host.find(':') == std::string::npos;
}

std::string ListenHost(const std::string& address) {
    std::string host = address.substr(0, address.rfind(':'));
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    return host;
}

int ListenPort(const std::string& address) {
    return std::atoi(address.c_str() + address.rfind(':') + 1);
}

bool IsLoopbackHost(const std::string& host) {
    return host.rfind("127.", 0) == 0 || host == "::1" || Lower(host) == "localhost";
}

bool IsWildcardHost(const std::string& host) {
    return host.empty() || host == "0.0.0.0" || host == "::";
}

bool IsSqliteDriver(const std::string& driver) {
    const std::string d = Lower(driver);
    return d == "sqlite" || d == "sqlite3";
}

}  // namespace tessaron::setup
