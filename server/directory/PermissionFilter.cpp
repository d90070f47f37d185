#include "server/directory/PermissionFilter.h"

#include "server/directory/DefinitionRows.h"
#include "server/directory/DirectorySql.h"
#include "server/directory/MemCaches.h"
#include "server/directory/User.h"
#include "server/directory/UserElement.h"

namespace tessaron::server {

CString FlowsFilterString(int slot, Connection& conn, const CUser& user,
                          const CWorkflows& workflows, const CUsers& users) {
    if (workflows.GetSize() == 0) return CString();
    CMemUserElements elements(slot, conn, FALSE);
    const CBTask noTask;
    CString terms;
    for (const CWorkflow& w : workflows) {
        CUserElements permissions, deny, allow;
        elements.GetWorkflowPermissions(permissions, w, 0);
        for (const CUserElement& e : permissions) {
            if (e.UE_Flag & kDenyReadBit) deny.Add(e);
            if (e.UE_Flag & kAllowReadBit) allow.Add(e);
        }
        CString term;
        term.Format(u"(TASK_WfCat=%s AND TASK_WfName=%s", SqlText(w.WF_Cat), SqlText(w.WF_Name));
        const bool everyoneDenied = deny.HasEveryOne() != FALSE;
        const bool everyoneAllowed = allow.HasEveryOne() && deny.GetSize() == 0;
        if (!everyoneAllowed) {
            CString accounts;
            if (!everyoneDenied) {
                for (const CUser& u : users) {
                    if (deny.IncludesUser(slot, conn, u, noTask, user) ||
                        !allow.IncludesUser(slot, conn, u, noTask, user))
                        continue;
                    if (!accounts.IsEmpty()) accounts += u",";
                    accounts += SqlText(u.USER_Account);
                }
            }
            if (accounts.IsEmpty()) accounts = SqlText(CString());  // no initiator matches
            term += u" AND TASK_Initiator IN (" + accounts + u")";
        }
        term += u")";
        if (!terms.IsEmpty()) terms += u" or ";
        terms += term;
    }
    return u" (" + terms + u") ";
}

CStringArray SplitFilterText(const CString& text) {
    CStringArray pieces;
    for (int i = 0; i < text.GetLength(); i += kFilterPieceLength)
        pieces.Add(text.Mid(i, kFilterPieceLength));
    return pieces;
}

}  // namespace tessaron::server
