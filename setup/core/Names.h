// The rules for what an administrator types into the set-up programs: database names, the
// PostgreSQL administrator's connection, addresses and paths, checked before anything is made.
// Each check gives the text that says what is wrong, empty when the value is good.
//
// Thread safety: stateless.
#pragma once

#include <string>
#include <string_view>

namespace tessaron::setup {

// A PostgreSQL database name, which also names its role and, with the web part, the reports'
// role NAME_reader: no control characters, no blanks at its ends, and short enough that every
// role name fits PostgreSQL's 63 bytes.
std::string CheckDatabaseName(const std::string& name, bool withReader);
inline constexpr char kReaderSuffix[] = "_reader";

// An administrator's connection string (Driver=PostgreSQL;Server=...;Port=...;Uid=...;
// Database=...): every part a known key with a value, and no password (a command line is seen by
// every user).
std::string CheckPgAdminConnection(const std::string& connection);

// An http:// or https:// address with a host, without blanks or control characters.
std::string CheckPublicAddress(const std::string& address);

// "host:port" or "[v6]:port" with a port from 1 to 65535.
bool ListenAddressIsValid(const std::string& address);
// The host and the port of such an address (no brackets around an IPv6 host).
std::string ListenHost(const std::string& address);
int ListenPort(const std::string& address);
// True for the addresses that only this machine reaches (127.0.0.0/8, ::1, localhost).
bool IsLoopbackHost(const std::string& host);
// True for the addresses that mean every interface (0.0.0.0, ::, empty).
bool IsWildcardHost(const std::string& host);

bool HasControlCharacter(std::string_view text);
// The text with its control characters written as \n, \t, \xNN, for a message.
std::string Printable(std::string_view text);

// The driver of a connection string is SQLite's ("SQLite3", "sqlite", any case).
bool IsSqliteDriver(const std::string& driver);

// The text with A-Z made a-z.
std::string Lower(std::string text);

// "--name=value" split into its name and value (true); any other argument is left (false).
bool SplitLongOption(std::string& name, std::string& value);

}  // namespace tessaron::setup
