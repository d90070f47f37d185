/*
 * Fills the book of one page and answers from it. AddTasksOfSteps opens the task of a listed step,
 * gathers the initiators and hands them to AddNames, which opens one user record per account; Task
 * and NameOf then only look into the two maps. Both fillers skip what the book already holds, so
 * they can run again for further lists of the same page.
 */
#include "web/server/PageBook.h"

#include "foundation/client/User.h"
#include "foundation/protocol/ErrorCodes.h"
#include "foundation/records/BPException.h"

namespace tessaron::web {
namespace {

// The lookup and the insert both go through this key, so "anna" and "Anna" share one entry and one
// request.
std::u16string KeyOf(const CString& account) {
    CString upper = account;
    upper.MakeUpper();
    return std::u16string(upper.GetString());
}

}  // namespace

const client::CTask* PageBook::Task(LONG id) const {
    const auto found = tasks.find(id);
    return found == tasks.end() ? nullptr : &found->second;
}

CString PageBook::NameOf(const CString& account) const {
    const auto found = names.find(KeyOf(account));
    // An empty stored name marks an account that was asked for without result, so it falls back to
    // the account just as a missing entry does.
    return found == names.end() || found->second.IsEmpty() ? account : found->second;
}

bool IsPageLocalError(DWORD code) {
    const bool transport = code >= kErrSocketCreate && code <= kErrBadPiece;
    return !transport && code != tessaron::kErrSessionCredentialsChanged;
}

void AddTasksOfSteps(const client::CBPConnection& connection,
                     const std::vector<const client::CProcs*>& lists, PageBook& book) {
    std::vector<CString> initiators;
    for (const client::CProcs* steps : lists) {
        for (const client::CProc& step : *steps) {
            if (book.tasks.count(step.PRC_TaskID) != 0) continue;
            client::CTask task;
            try {
                task.Open(connection, static_cast<DWORD>(step.PRC_TaskID));
            } catch (const CBPException& e) {
                if (!IsPageLocalError(e.GetErrCode())) throw;
                // Nothing is stored for a task that failed, so a later step of the same task asks
                // the server again.
                continue;
            }
            if (!task.IsValid()) continue;
            initiators.push_back(task.TASK_Initiator);
            book.tasks.emplace(step.PRC_TaskID, task);
        }
    }
    AddNames(connection, initiators, book);
}

void AddNames(const client::CBPConnection& connection, const std::vector<CString>& accounts,
              PageBook& book) {
    for (const CString& account : accounts) {
        if (account.IsEmpty() || book.names.count(KeyOf(account)) != 0) continue;
        client::CUser user;
        try {
            user.Open(connection, account);
        } catch (const CBPException& e) {
            if (!IsPageLocalError(e.GetErrCode())) throw;
        }
        // Stored even when the read failed: the empty name keeps the account from being requested
        // again for this page.
        book.names[KeyOf(account)] = user.IsValid() ? user.USER_DspName : CString();
    }
}

}  // namespace tessaron::web
