// sa's password: its verifier loaded with the schema of a new database, or set on a kept database
// (--reset-sa), where the old verifier is written into the journal first so that the undo puts it
// back.
#include "platform/config/Profile.h"
#include "server/directory/PasswordVerifier.h"
#include "server/schema/Schema.h"
#include "setup/core/SetupRun.h"
#include "setup/core/Steps.h"

namespace tessaron::setup {

void LoadSchema(SetupRun& run, Connection& connection) {
    const CString verifier = server::MakePasswordVerifier(CString::FromUtf8(run.saPassword));
    if (run.seams.loadSchema)
        run.seams.loadSchema(connection, verifier);
    else
        server::CreateDatabase(connection, verifier);
}

namespace {

// Sets USER_PWD of sa (a verifier, or NULL for a variant without one).
void SetSaVerifier(Connection& cn, const CComVariant& verifier) {
    const long n =
        cn.Execute(u"UPDATE SYS_BPS_USERS SET USER_PWD = ? WHERE USER_Account = 'sa'", {verifier});
    if (n != 1) throw DbError(kDbGenericError, u"setup", u"the database holds no account sa");
}

}  // namespace

void ResetSaPassword(SetupRun& run) {
    try {
        Connection cn;
        cn.SetOptions({.createDatabase = false});
        cn.Open(CString::FromUtf8(run.dbcn));
        Recordset rs;
        rs.Open(u"SELECT USER_PWD FROM SYS_BPS_USERS WHERE USER_Account = 'sa'", cn);
        const CComVariant old = rs.IsEOF() ? CComVariant() : rs.GetValue(0L);
        rs.Close();
        // A password sa never had (NULL) is written back as NULL, never as an empty one.
        const bool had = old.vt == VT_BSTR;
        const std::size_t step = run.Record({.change = Change::kSaPasswordSet,
                                             .name = run.profile.string(),
                                             .where = had ? "" : "none",
                                             .backup = had ? old.bstrVal.ToUtf8() : std::string()});
        SetSaVerifier(cn,
                      CComVariant(server::MakePasswordVerifier(CString::FromUtf8(run.saPassword))));
        run.Made(step);
    } catch (const DbError& e) {
        run.Fail("cannot set the password of sa: " + e.Description().ToUtf8());
    }
    run.Say("set the password of sa");
}

bool UndoSaPassword(const JournalEntry& entry, UndoContext&) {
    const Profile profile(CString::FromUtf8(entry.name));
    Connection cn;
    cn.SetOptions({.createDatabase = false});
    cn.Open(profile.GetString(u"TessaronServer", u"DBCN"));
    SetSaVerifier(
        cn, entry.where == "none" ? CComVariant() : CComVariant(CString::FromUtf8(entry.backup)));
    return true;
}

}  // namespace tessaron::setup
