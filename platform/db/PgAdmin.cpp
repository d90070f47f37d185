/*
 * Runs PostgreSQL set-up statements for roles and databases over one libpq session that lives as
 * long as the object. Names and passwords that become part of a statement's text go through the
 * session's checking and quoting helpers first, while look-ups send the name as a bound value.
 * Failures meet in Fail, which throws DbError. Rights inside another database need a session
 * there, so those methods open a second one from the kept connection string and close it before
 * they return or throw.
 */
#include "platform/db/PgAdmin.h"

#include <libpq-fe.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <vector>

#include "platform/db/ConnectionString.h"
#include "platform/db/Database.h"

namespace tessaron {
namespace {

constexpr char16_t kSource[] = u"tessaron.db.admin";

// Cuts the line ends that libpq puts after its messages, so "no such role\n" is reported as "no
// such role". The error code is the generic one whatever went wrong; only the text tells failures
// apart.
[[noreturn]] void Fail(const std::string& what) {
    std::string text = what;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    throw DbError(kDbGenericError, kSource, CString::FromUtf8(text));
}

// Sets the effective user for the life of the object, when asked to; back to root afterwards.
class EffectiveUser {
public:
    explicit EffectiveUser(const passwd* pw) {
        if (!pw) return;
        // The group goes first: once the effective user is no longer root, the process may not
        // change its group.
        if (setegid(pw->pw_gid) != 0) Fail("cannot take the group of " + std::string(pw->pw_name));
        // A constructor that throws gets no destructor call, so the group already taken has to be
        // given back by hand here.
        if (seteuid(pw->pw_uid) != 0) {
            (void)setegid(0);
            Fail("cannot act as the account " + std::string(pw->pw_name));
        }
        m_active = true;
    }
    // The reverse order of the constructor: the user becomes root again first, since only root may
    // then take group 0.
    ~EffectiveUser() {
        if (!m_active) return;
        // Back to root: without it every later step would run with the wrong rights.
        if (seteuid(0) != 0 || setegid(0) != 0) std::abort();
    }
    EffectiveUser(const EffectiveUser&) = delete;
    EffectiveUser& operator=(const EffectiveUser&) = delete;

private:
    bool m_active = false;
};

// Opens a connection that the caller owns and must end with PQfinish. The database is an argument
// and a "database" entry in the parameters is not read here, so one connection string serves for
// sessions in several databases.
PGconn* Connect(const std::map<std::string, std::string>& params, const std::string& database) {
    static const std::pair<const char*, const char*> kKeys[] = {
        {"server", "host"},  {"host", "host"},    {"port", "port"},        {"uid", "user"},
        {"user id", "user"}, {"pwd", "password"}, {"password", "password"}};
    std::vector<std::string> keys, values;
    for (const auto& [ours, pq] : kKeys) {
        auto it = params.find(ours);
        if (it == params.end()) continue;
        keys.push_back(pq);
        values.push_back(it->second);
    }
    keys.insert(keys.end(), {"dbname", "connect_timeout", "client_encoding"});
    values.insert(values.end(), {database, "10", "UTF8"});
    // The pointers are taken only when both string vectors are complete: a later push_back could
    // move the strings and leave the pointers dangling.
    std::vector<const char*> k, v;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        k.push_back(keys[i].c_str());
        v.push_back(values[i].c_str());
    }
    // libpq finds the end of the two arrays by a null keyword, not by a count.
    k.push_back(nullptr);
    v.push_back(nullptr);

    // Root on the local socket is the local account of the role (peer authentication).
    const passwd* pw = nullptr;
    auto user = params.find("uid");
    // An account switch is tried only by root, without a host, for a role other than root. Where
    // no local account has the role's name, getpwnam gives null and the connect runs as root.
    if (geteuid() == 0 && !params.count("server") && !params.count("host") &&
        user != params.end() && user->second != "root")
        pw = getpwnam(user->second.c_str());
    PGconn* conn = nullptr;
    {
        // The switch lasts for this block alone. The connect call returns only when the login has
        // succeeded or failed, so nothing after it needs the other account.
        EffectiveUser as(pw);
        conn = PQconnectdbParams(k.data(), v.data(), 0);
    }
    if (!conn || PQstatus(conn) != CONNECTION_OK) {
        // The message belongs to the connection and is copied before PQfinish frees it; PQfinish
        // accepts null.
        const std::string message = conn ? PQerrorMessage(conn) : "out of memory";
        PQfinish(conn);
        Fail("Cannot connect to PostgreSQL: " + message);
    }
    return conn;
}

}  // namespace

struct PgAdmin::Session {
    PGconn* conn = nullptr;
    // PQfinish does nothing for null, so a session whose Connect threw can be destroyed like any
    // other.
    ~Session() { PQfinish(conn); }

    // Returns the name with its surrounding quotes, inner ones doubled: a"b becomes "a""b". The
    // check comes first because the server would cut a name that is too long and then act on
    // another role or database.
    std::string Identifier(const std::string& name) const {
        const std::string why = CheckName(name);
        if (!why.empty()) Fail(why);
        char* quoted = PQescapeIdentifier(conn, name.data(), name.size());
        if (!quoted) Fail(PQerrorMessage(conn));
        std::string out(quoted);
        PQfreemem(quoted);
        return out;
    }
    // The password as the server stores it, made here: only the SCRAM verifier crosses the wire,
    // so the clear text reaches neither the server nor its log.
    std::string Verifier(const std::string& role, const std::string& password) const {
        // The password goes on as a C string, which ends at the first NUL: without this check the
        // role would silently get a shorter password.
        if (password.find('\0') != std::string::npos) Fail("a password may not hold NUL");
        char* verifier =
            PQencryptPasswordConn(conn, password.c_str(), role.c_str(), "scram-sha-256");
        if (!verifier) Fail(PQerrorMessage(conn));
        std::string out(verifier);
        PQfreemem(verifier);
        return Literal(out);
    }
    // Returns the text with its quotes, ready to stand in a statement. It also quotes verifiers,
    // both new ones and those read back from the server.
    std::string Literal(const std::string& text) const {
        if (text.find('\0') != std::string::npos) Fail("a password may not hold NUL");
        char* quoted = PQescapeLiteral(conn, text.data(), text.size());
        if (!quoted) Fail(PQerrorMessage(conn));
        std::string out(quoted);
        PQfreemem(quoted);
        return out;
    }
    // The result's error, or the connection's when there is no result (the server went away).
    std::string ErrorOf(PGresult* r) const {
        std::string message = r ? PQresultErrorMessage(r) : "";
        if (message.empty()) message = PQerrorMessage(conn);
        if (message.empty()) message = "the server did not answer";
        return message;
    }
    // Status and message are taken before PQclear frees the result. A null result counts as a
    // fatal error to PQresultStatus, so a lost connection throws as well.
    void Exec(const std::string& sql) const {
        PGresult* r = PQexec(conn, sql.c_str());
        const ExecStatusType status = PQresultStatus(r);
        const std::string message = ErrorOf(r);
        PQclear(r);
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) Fail(message);
    }
    // The name is sent apart from the statement as $1, so it needs no quoting; the statement's
    // text must have exactly one parameter.
    bool Exists(const char* sql, const std::string& name) const {
        const char* params[] = {name.c_str()};
        PGresult* r = PQexecParams(conn, sql, 1, nullptr, params, nullptr, nullptr, 0);
        if (PQresultStatus(r) != PGRES_TUPLES_OK) {
            const std::string message = ErrorOf(r);
            PQclear(r);
            Fail(message);
        }
        const bool found = PQntuples(r) > 0;
        PQclear(r);
        return found;
    }
};

PgAdmin::PgAdmin(const CString& connectionString)
    : m_connectionString(connectionString.ToUtf8()), m_session(std::make_unique<Session>()) {
    const auto params = ParseConnectionString(m_connectionString);
    auto db = params.find("database");
    m_session->conn = Connect(params, db != params.end() ? db->second : "postgres");
    // Keeps notices away, such as the one DROP ... IF EXISTS gives for a missing object; libpq
    // would print them to stderr.
    m_session->Exec("SET client_min_messages = warning");
}

PgAdmin::~PgAdmin() = default;

std::string PgAdmin::CheckName(std::string_view name) {
    if (name.empty()) return "a name may not be empty";
    // The limit counts bytes, not characters: a name of 22 Chinese characters at 3 bytes each has
    // 66 and is refused.
    if (name.size() > kMaxNameBytes)
        return "the name \"" + std::string(name) + "\" is longer than " +
               std::to_string(kMaxNameBytes) + " bytes";
    if (name.find('\0') != std::string_view::npos) return "a name may not hold NUL";
    // Only a name that comes back byte for byte from the conversion to CString and back is
    // accepted.
    if (CString::FromUtf8(std::string(name)).ToUtf8() != name)
        return "the name \"" + std::string(name) + "\" is not valid UTF-8";
    return {};
}

std::string PgAdmin::TcpHost() const {
    const char* host = PQhost(m_session->conn);
    // For a local socket libpq reports the socket's folder as the host, which begins with a slash.
    if (!host || !*host || host[0] == '/') return "127.0.0.1";
    return host;
}

std::string PgAdmin::Port() const {
    const char* port = PQport(m_session->conn);
    return port && *port ? port : "5432";
}

bool PgAdmin::RoleExists(const std::string& role) {
    return m_session->Exists("SELECT 1 FROM pg_roles WHERE rolname = $1", role);
}

bool PgAdmin::DatabaseExists(const std::string& database) {
    return m_session->Exists("SELECT 1 FROM pg_database WHERE datname = $1", database);
}

void PgAdmin::CreateRole(const std::string& role, const std::string& password) {
    m_session->Exec("CREATE ROLE " + m_session->Identifier(role) +
                    " LOGIN NOSUPERUSER NOCREATEDB NOCREATEROLE NOREPLICATION PASSWORD " +
                    m_session->Verifier(role, password));
}

void PgAdmin::SetPassword(const std::string& role, const std::string& password) {
    m_session->Exec("ALTER ROLE " + m_session->Identifier(role) + " PASSWORD " +
                    m_session->Verifier(role, password));
}

// Only template0 may be copied with an encoding or locale that differs from the template's own.
// CREATE DATABASE cannot run in a transaction block, so it is sent as a statement alone.
void PgAdmin::CreateDatabase(const std::string& database, const std::string& owner) {
    m_session->Exec("CREATE DATABASE " + m_session->Identifier(database) + " OWNER " +
                    m_session->Identifier(owner) +
                    " TEMPLATE template0 ENCODING 'UTF8' LC_COLLATE 'C' LC_CTYPE 'C'");
}

void PgAdmin::GrantReadOnly(const std::string& database, const std::string& owner,
                            const std::string& reader) {
    const std::string r = m_session->Identifier(reader), o = m_session->Identifier(owner);
    // The right to connect is given on the administrator's session and stands by itself: it
    // remains if a later step fails.
    m_session->Exec("GRANT CONNECT ON DATABASE " + m_session->Identifier(database) + " TO " + r);
    Session inDatabase;
    inDatabase.conn = Connect(ParseConnectionString(m_connectionString), database);
    inDatabase.Exec("SET client_min_messages = warning");
    // One transaction: if a grant fails, the rest is skipped and closing the session rolls back
    // what was done. The first table grant covers the tables that exist now; the default
    // privileges cover only those that the owner creates later.
    inDatabase.Exec("BEGIN; GRANT USAGE ON SCHEMA public TO " + r +
                    "; GRANT SELECT ON ALL TABLES IN SCHEMA public TO " + r +
                    "; ALTER DEFAULT PRIVILEGES FOR ROLE " + o +
                    " IN SCHEMA public GRANT SELECT ON "
                    "TABLES TO " +
                    r + "; COMMIT");
}

std::optional<std::string> PgAdmin::StoredPassword(const std::string& role) {
    const char* params[] = {role.c_str()};
    PGresult* r =
        PQexecParams(m_session->conn, "SELECT rolpassword FROM pg_authid WHERE rolname = $1", 1,
                     nullptr, params, nullptr, nullptr, 0);
    if (PQresultStatus(r) != PGRES_TUPLES_OK) {
        const std::string message = m_session->ErrorOf(r);
        PQclear(r);
        Fail(message);
    }
    std::optional<std::string> stored;
    // A role without a password gives a row with NULL, a missing role gives no row; both leave the
    // result empty.
    if (PQntuples(r) > 0 && !PQgetisnull(r, 0, 0)) stored = PQgetvalue(r, 0, 0);
    PQclear(r);
    return stored;
}

void PgAdmin::RestoreStoredPassword(const std::string& role,
                                    const std::optional<std::string>& stored) {
    // A verifier given as the password is kept as it is (the server does not hash it again).
    m_session->Exec("ALTER ROLE " + m_session->Identifier(role) + " PASSWORD " +
                    (stored ? m_session->Literal(*stored) : std::string("NULL")));
}

// DROP OWNED has no IF EXISTS, hence the early return for a missing role. It also drops whatever
// the role owns in that database, tables included, not just its grants. When the database is gone
// its grants went with it, and the role can be dropped directly.
void PgAdmin::DropRoleGrantedIn(const std::string& role, const std::string& database) {
    if (!RoleExists(role)) return;
    if (DatabaseExists(database)) {
        Session inDatabase;
        inDatabase.conn = Connect(ParseConnectionString(m_connectionString), database);
        inDatabase.Exec("SET client_min_messages = warning");
        inDatabase.Exec("DROP OWNED BY " + m_session->Identifier(role));
    }
    DropRole(role);
}

void PgAdmin::DropDatabase(const std::string& database) {
    m_session->Exec("DROP DATABASE IF EXISTS " + m_session->Identifier(database) + " WITH (FORCE)");
}

// The server refuses to drop a role that still owns something or holds grants in some database, so
// those have to go first.
void PgAdmin::DropRole(const std::string& role) {
    m_session->Exec("DROP ROLE IF EXISTS " + m_session->Identifier(role));
}

}  // namespace tessaron
