// What a page shows beside the steps and tasks it lists, read from the server once per page:
// each listed step's task, and people's display names by account. A page then names workflows,
// initiators and handlers as people read them, not as task numbers and accounts.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "foundation/client/BPConnection.h"
#include "foundation/client/Instances.h"
#include "foundation/client/Task.h"
#include "platform/text/String.h"

namespace tessaron::web {

struct PageBook {
    std::map<LONG, client::CTask> tasks;
    std::map<std::u16string, CString> names;  // by the account in upper case

    // The task of that id, or null when the page could not read it.
    const client::CTask* Task(LONG id) const;
    // The account's display name; the account itself where it has none or is not known.
    CString NameOf(const CString& account) const;
};

// Reads the tasks of the steps (one request per task) and the names of their initiators. A task
// the server will not show the account is left out: its row shows the step alone.
void AddTasksOfSteps(const client::CBPConnection& connection,
                     const std::vector<const client::CProcs*>& lists, PageBook& book);
// Reads the display names of the accounts not known yet (one request per account).
void AddNames(const client::CBPConnection& connection, const std::vector<CString>& accounts,
              PageBook& book);

// True for an error a page may show in place of what it could not read; false for a lost
// connection or an ended session, which the session's handling must see.
bool IsPageLocalError(DWORD code);

}  // namespace tessaron::web
