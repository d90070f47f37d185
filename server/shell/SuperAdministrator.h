// First-start set-up of the secrets the server needs: the super administrator "sa" with a
// random password (there is no built-in one), and the trusted-client key of the profile.
//
// Thread-safety: call once at start-up, before the worker serves clients.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <memory>

#include "platform/config/Profile.h"
#include "platform/db/Database.h"
#include "platform/text/String.h"

namespace tessaron::server {

// The file in the server home that receives sa's first password.
inline constexpr const char* kSaPasswordFile = "sa-password.txt";

// When the users table holds no "sa" (any case), or an "sa" without a password, creates it
// with every right (or gives it) a random password, writes the password to <home>/sa-password.txt
// (readable by the owner only) and prints it once to `out` (only the file's name when
// `showPassword` is false, as under a service manager whose journal keeps what the program prints).
// Returns true when sa was created. Throws CBPException when the account or the file cannot be
// written (nothing is left half done).
bool EnsureSuperAdministrator(int slot, Connection& conn, const std::filesystem::path& home,
                              std::ostream& out, bool showPassword = true);

class RequestDispatcher;
class WorkflowRuntime;

// The start-up check of the database, on `conn` (left open): the profile names one (DBCN), its
// driver is known, it exists (it is opened as the server opens it, creating nothing) and holds
// every table of the schema. Otherwise throws CBPException whose description is one line that
// says what is wrong and where.
void CheckDatabaseForStart(const Profile& profile, Connection& conn);

// Start-up of request handling, for the program's main before CServiceModule::Run: the files'
// place (SharedRoot and NodeName, server/sql/ServerFiles.h; the home without them), the check of
// the database above, the trusted-client key, "sa" on a database that has none, and the
// dispatcher that serves the sessions over the files' place. Any failure throws CBPException.
// With `nodeNameHolder`, a node with a NodeName on PostgreSQL (NodeNotices on) claims its name
// first (ClaimNodeName) and hands the holding connection out, for the node listener.
std::unique_ptr<RequestDispatcher> StartRequestHandling(
    const Profile& profile, const std::filesystem::path& home, std::ostream& out,
    bool showPassword = true, std::unique_ptr<Connection>* nodeNameHolder = nullptr);

// The lock of the node's name `node` (NodeListener.h) on a listener connection of its own, before
// the node touches anything of the shared root: the connection whose session holds it. A node of
// that name that runs is refused (CBPException naming NodeName); one that died leaves its lock
// to its session, which the database ends at once for a process that ended, and for a machine
// that vanished once its keepalives give up: the lock is tried for `patience` before the refusal.
std::unique_ptr<Connection> ClaimNodeName(const Profile& profile, const std::string& node,
                                          std::chrono::milliseconds patience);

// The workflow runtime of the server: the home (of its files), the profile's data sources and mail
// server, the clock (null: the system clock); its adapter threads wake the dispatcher's parked
// requests. `sharedFiles`: the home is a shared root that other nodes write too.
std::unique_ptr<server::WorkflowRuntime> MakeWorkflowRuntime(const Profile& profile,
                                                             const std::filesystem::path& home,
                                                             RequestDispatcher& dispatcher,
                                                             const RuntimeClock* clock = nullptr,
                                                             bool sharedFiles = false);

// The trusted-client key of the profile (section TessaronServer, key TrustedClientKey);
// generated and stored when missing. Empty when the profile cannot be written.
CString EnsureTrustedClientKey(Profile& profile);

}  // namespace tessaron::server
