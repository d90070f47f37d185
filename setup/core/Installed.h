// What an earlier run of tessaron-setup installed, as a new run finds it: the server's profile
// (DBCN, and section TessaronSetup, where each run keeps what it chose), the web tier's profile,
// and, for an install made before that section existed, the unit of kaServer and the nginx site.
//
// Thread safety: stateless.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "setup/core/Setup.h"

namespace tessaron::setup {

// Section TessaronSetup of the server's profile: what set-up chose.
inline constexpr char16_t kSetupSection[] = u"TessaronSetup";

struct Installed {
    bool present = false;  // the profile names a database (DBCN)
    std::string dbcn;
    DbKind db = DbKind::SQLite;
    std::string database;  // PostgreSQL: the database's name; SQLite: its file

    std::string home;              // empty: unknown
    std::string sharedRoot, node;  // a node of several: SharedRoot and NodeName
    int port = 0;                  // 0: unknown
    std::optional<bool> services, web;
    std::string proxy, proxyCertificate, proxyKey;

    // The web tier's profile.
    bool webProfile = false;
    std::string listen, publicAddress, reportDbcn, trustedProxy, tlsCertificate, tlsKey;
};

Installed ReadInstalled(const std::filesystem::path& profile,
                        const std::filesystem::path& webProfile, const std::string& unitDir,
                        const std::string& nginxDir);

// The web tier's profile of a server profile: tessaron-web.ini beside it.
std::filesystem::path WebProfileBeside(const std::filesystem::path& profile);

}  // namespace tessaron::setup
