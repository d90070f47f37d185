// Administration of a PostgreSQL server for set-up: roles and databases made and dropped over an
// administrator's connection. Names go into the statements through PQescapeIdentifier, so no name
// can change what a statement does. A password is sent only as its SCRAM-SHA-256 verifier, made
// here (PQencryptPasswordConn): the clear text reaches neither the server nor its log.
//
// The connection string has the database layer's form (Server, Port, Uid, Pwd, Database; the
// database defaults to "postgres"). Without a Server it is the local socket; when root opens it
// so, it connects as the local account that Uid names (peer authentication), as `runuser -u
// postgres` would.
//
// Thread safety: one object is used by one thread at a time; the local-socket connection of root
// changes the process's effective user for the moment of the connect, so set-up makes it before
// it starts any thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/text/String.h"

namespace tessaron {

class PgAdmin {
public:
    // The longest name PostgreSQL keeps whole (it would cut a longer one short).
    static constexpr std::size_t kMaxNameBytes = 63;

    // Connects; throws DbError with the server's message when it cannot.
    explicit PgAdmin(const CString& connectionString);
    ~PgAdmin();
    PgAdmin(const PgAdmin&) = delete;
    PgAdmin& operator=(const PgAdmin&) = delete;

    // Empty when the name can be a role's or database's name, else why not.
    static std::string CheckName(std::string_view name);

    // The server's address as a TCP client reaches it: its host ("127.0.0.1" when this connection
    // is the local socket) and port.
    std::string TcpHost() const;
    std::string Port() const;

    bool RoleExists(const std::string& role);
    bool DatabaseExists(const std::string& database);

    // A login role that is no superuser and may create neither roles nor databases, with the
    // password's SCRAM verifier.
    void CreateRole(const std::string& role, const std::string& password);
    // Gives the role a new password (its SCRAM verifier).
    void SetPassword(const std::string& role, const std::string& password);
    // A database owned by `owner`: from template0, UTF8, collation and character class "C".
    void CreateDatabase(const std::string& database, const std::string& owner);
    // `reader` may connect to the database and read every table that `owner` has made or makes
    // in its schema public, and nothing more.
    void GrantReadOnly(const std::string& database, const std::string& owner,
                       const std::string& reader);
    // The password as the server keeps it (its verifier), to give it back later; nothing when the
    // role has none (or does not exist). Needs a superuser's connection.
    std::optional<std::string> StoredPassword(const std::string& role);
    // Gives the role back a password StoredPassword read (nothing: none).
    void RestoreStoredPassword(const std::string& role, const std::optional<std::string>& stored);
    // Drops the database (closing its sessions) or the role; nothing when it does not exist.
    void DropDatabase(const std::string& database);
    void DropRole(const std::string& role);
    // Drops a role that was granted rights in the database (GrantReadOnly): the grants go first.
    void DropRoleGrantedIn(const std::string& role, const std::string& database);

private:
    struct Session;
    std::string m_connectionString;
    std::unique_ptr<Session> m_session;
};

}  // namespace tessaron
