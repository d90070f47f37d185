#include "server/runtime/ScheduleStarts.h"

#include "server/definitions/DefinitionCaches.h"
#include "server/definitions/FlowDefinition.h"
#include "server/definitions/Schedules.h"
#include "server/definitions/Workflow.h"
#include "server/directory/UserElement.h"
#include "server/runtime/Notices.h"
#include "server/runtime/Task.h"
#include "server/sql/Rows.h"
#include "server/store/TableCache.h"

namespace tessaron::server {

bool ClaimSchedule(RuntimeCall& rt, CSchema& schedule) {
    bool found = false;
    QueryRows(
        rt.conn, CString(u"SELECT SCHEMA_LastInstance FROM SYS_BPS_SCHEMAS WHERE SCHEMA_Name=?"),
        {CComVariant(schedule.SCHEMA_Name)},
        [&](const Row& row) {
            found = true;
            schedule.SCHEMA_LastInstance = COleDateTime();
            ReadDate(row, 0L, schedule.SCHEMA_LastInstance);
        },
        LockType::Pessimistic);
    return found && schema::IsDue(schedule, rt.Now());
}

void StartSchedule(RuntimeCall& rt, CSchema& schedule) {
    CUserElements receivers;
    schema::GetUserElements(rt.slot, rt.conn, schedule, receivers);
    CUsers resolved;
    receivers.GetUsers(rt.slot, rt.conn, rt.taskServices, resolved);
    CUsers users;
    for (const CUser& u : resolved)
        if (!CString(u.USER_Account).IsEmpty()) users.Add(u);
    DropRepeatedUsers(users);

    if (!users.IsEmpty()) {
        CWorkflow workflow =
            workflow::Open(rt.slot, rt.conn, schedule.SCHEMA_WFCat, schedule.SCHEMA_WFName);
        workflow::LoadFullFlowDefine(rt.slot, rt.conn, workflow);
        CUser sa;
        if (rt.env.smtp.IsConfigured()) sa.Open(rt.slot, rt.conn, CString(u"sa"));
        for (const CUser& user : users) {
            CProc first;
            const CTask task = CreateTask(rt, workflow, user, schedule.SCHEMA_Priority, &first);
            if (!rt.env.smtp.IsConfigured()) continue;  // nothing could be handed over
            NoticeEvent event;
            event.task = task;
            event.step = first;
            NoticeParties parties;
            parties.sender = sa;
            parties.to.Add(user);
            rt.notices.push_back(ComposeNotice(rt.slot, rt.conn, rt.taskServices,
                                               NoticeKind::ScheduledStart, event, parties));
        }
    }

    // Only the start time, bound at full precision: a time written as a six-place literal can
    // round below the target time and make the schedule due (and start) again at the next pass;
    // and the other columns stay as an administrator may have just changed them.
    schedule.SCHEMA_LastInstance = rt.Now();
    rt.conn.Execute(
        CString(u"UPDATE SYS_BPS_SCHEMAS SET SCHEMA_LastInstance=? WHERE SCHEMA_Name=?"),
        SqlParams{CComVariant(schedule.SCHEMA_LastInstance), CComVariant(schedule.SCHEMA_Name)});
    // The schedules cache follows the row: others read the new start time once this commits.
    RowsWritten(rt.conn, CacheId::Schemas,
                {{u"SCHEMA_Name", schedule.SCHEMA_Name, schedule.SCHEMA_Name}});
}

}  // namespace tessaron::server
