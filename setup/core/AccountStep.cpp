// The service accounts: kaServer's, and the web tier's when the web part is set up. An account
// the run made is removed again by the undo; one that was there stays.
#include "setup/core/SetupRun.h"
#include "setup/core/Steps.h"

namespace tessaron::setup {

void MakeAccounts(SetupRun& run) {
    const std::pair<std::string, std::string> accounts[] = {
        {run.o.serverAccount, run.home.string()}, {run.o.webAccount, run.webHome.string()}};
    for (const auto& [account, home] : accounts) {
        if (account == run.o.webAccount && !run.withWeb) continue;
        if (LookUpAccount(account)) continue;
        const std::size_t step = run.Record({.change = Change::kAccountMade, .name = account});
        if (!run.seams.host->EnsureAccount(account, home))
            run.Fail("could not create the account " + account);
        run.Made(step);
        run.Say("created the account " + account);
    }
}

bool UndoAccount(const JournalEntry& entry, UndoContext& context) {
    if (!LookUpAccount(entry.name)) return false;
    if (!context.host.RemoveAccount(entry.name))
        throw std::runtime_error("userdel " + entry.name + " failed");
    return true;
}

}  // namespace tessaron::setup
