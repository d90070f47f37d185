/*
 * Records the finish of a task and recognises system actions by the name selected in a step,
 * ignoring case.
 */
#include "foundation/records/InstanceRecords.h"

namespace {
bool SameText(const CString& a, const char16_t* b) {
    return a.CompareNoCase(CString(b)) == 0;
}
}  // namespace

void CBTask::SetFinish(int value, const tessaron::RuntimeClock& clock) {
    // An earlier decision stands: a rejected task finished with 1 stays rejected.
    if (value == 1 && TASK_ApproveReject == 0) SetApprove();
    TASK_Finished = value;
    // The time is written for every value, including 0.
    TASK_FinishTime = clock.Now();
}

BOOL CBProc::IsSelPickup() const {
    return SameText(PRC_SelActName, u"sys_action_pickup") ? TRUE : FALSE;
}
BOOL CBProc::IsSelGiveBack() const {
    return SameText(PRC_SelActName, u"sys_action_giveback") ? TRUE : FALSE;
}
BOOL CBProc::IsSelRecedeBack() const {
    return SameText(PRC_SelActName, u"sys_action_recedeback") ? TRUE : FALSE;
}

BOOL CBProc::IsSelSysAction() const {
    static const CString kPrefix(u"sys_action_");
    // Matches on the prefix alone, so names beyond the three tested above count too.
    return PRC_SelActName.Left(kPrefix.GetLength()).CompareNoCase(kPrefix) == 0 ? TRUE : FALSE;
}
