// Instance records: tasks, steps, step links, statistics rows, attachment names and the empty
// work-calendar record.
#pragma once

#include "foundation/records/BPItem.h"
#include "platform/time/Clock.h"

#define TESSARON_CBTASK_FIELDS(X)                    \
    X(LONG, TASK_ID, -1)                             \
    X(CString, TASK_WfCat, CString())                \
    X(CString, TASK_WfName, CString())               \
    X(LONG, TASK_Enable, 1)                          \
    X(LONG, TASK_Finished, 0)                        \
    X(LONG, TASK_ApproveReject, 0)                   \
    X(LONG, TASK_Status, 0)                          \
    X(CString, TASK_Initiator, CString())            \
    X(COleDateTime, TASK_CreateTime, COleDateTime()) \
    X(COleDateTime, TASK_FinishTime, COleDateTime()) \
    X(LONG, TASK_Priority, 0)                        \
    X(CString, TASK_Name, CString())                 \
    X(CString, TASK_OPUID, CString())                \
    X(COleDateTime, TASK_OPTime, COleDateTime())

// TASK_ApproveReject: 0 none, 1 approved, 2 rejected. TASK_Status bits: 1 suspended, 2 stopped.
class CBTask : public CBPItem {
    TESSARON_RECORD(CBTask, 0x300E01, TESSARON_CBTASK_FIELDS, virtual, protected)

    BOOL IsValid() const { return TASK_ID != -1 ? TRUE : FALSE; }
    void SetApprove() { TASK_ApproveReject = 1; }
    void SetReject() { TASK_ApproveReject = 2; }
    BOOL IsApproved() const { return TASK_ApproveReject == 1 ? TRUE : FALSE; }
    BOOL IsRejected() const { return TASK_ApproveReject == 2 ? TRUE : FALSE; }
    int IsSuspend() const { return TASK_Status & 1; }
    int IsStop() const { return (TASK_Status >> 1) & 1; }
    // Stores the value and the clock's time as finish time; finishing (1) without a decision
    // approves the task first.
    void SetFinish(int value, const tessaron::RuntimeClock& clock);
    LONG IsFinished() const { return TASK_Finished; }
    CString GetTaskName() const { return TASK_Name.IsEmpty() ? TASK_WfName : TASK_Name; }
};

#define TESSARON_CBPROC_FIELDS(X)                         \
    X(LONG, PRC_ID, -1)                                   \
    X(LONG, PRC_TaskID, 0)                                \
    X(LONG, PRC_IsShareProc, 0)                           \
    X(LONG, PRC_IsRecedeProc, 0)                          \
    X(LONG, PRC_Type, -1)                                 \
    X(CString, PRC_NodeName, CString())                   \
    X(CString, PRC_SelActName, CString())                 \
    X(CString, PRC_ProcUser, CString())                   \
    X(COleDateTime, PRC_RecvTime, COleDateTime())         \
    X(COleDateTime, PRC_OpenTime, COleDateTime())         \
    X(COleDateTime, PRC_ProcTime, COleDateTime())         \
    X(LONG, PRC_Finished, 0)                              \
    X(CString, PRC_Note, CString())                       \
    X(COleDateTime, PRC_LastNotifyTime, COleDateTime())   \
    X(LONG, PRC_NotifyCount, 0)                           \
    X(COleDateTime, PRC_ExpireNotifyFrom, COleDateTime()) \
    X(double, PRC_NotifyEvery, 4.0)                       \
    X(COleDateTime, PRC_ExpireProcFrom, COleDateTime())   \
    X(CString, PRC_FormFile, CString())

// A step of a task. PRC_Type is the type of its node (1 start, 2 process, 8 end, 9 HQ).
class CBProc : public CBPItem {
    TESSARON_RECORD(CBProc, 0x300D01, TESSARON_CBPROC_FIELDS, virtual, protected)

    BOOL IsValid() const { return PRC_ID != -1 ? TRUE : FALSE; }
    bool operator==(DWORD id) const { return static_cast<DWORD>(PRC_ID) == id; }
    LONG IsShareProc() const { return PRC_IsShareProc; }
    BOOL IsGot() const { return PRC_ProcUser.IsEmpty() ? FALSE : TRUE; }
    BOOL IsTypeStart() const { return PRC_Type == 1 ? TRUE : FALSE; }
    BOOL IsTypeProc() const { return PRC_Type == 2 ? TRUE : FALSE; }
    BOOL IsTypeEnd() const { return PRC_Type == 8 ? TRUE : FALSE; }
    BOOL IsTypeHQ() const { return PRC_Type == 9 ? TRUE : FALSE; }
    BOOL IsHumanStep() const {
        return PRC_Type == 1 || PRC_Type == 2 || PRC_Type == 9 ? TRUE : FALSE;
    }
    BOOL IsSelPickup() const;
    BOOL IsSelGiveBack() const;
    BOOL IsSelRecedeBack() const;
    // The selected action begins with "sys_action_" (without regard to case).
    BOOL IsSelSysAction() const;
};

#define TESSARON_CBPROCLINK_FIELDS(X) \
    X(LONG, PL_LinkID, -1)            \
    X(LONG, PL_TaskID, 0)             \
    X(LONG, PL_ProcIDFrom, -1)        \
    X(LONG, PL_ProcIDTo, -1)          \
    X(CString, PL_SPM1, CString())

class CBProcLink : public CBPItem {
    TESSARON_RECORD(CBProcLink, 0x300F01, TESSARON_CBPROCLINK_FIELDS, virtual, protected)

    BOOL IsValid() const { return PL_LinkID != -1 ? TRUE : FALSE; }
};

// One row of a performance statistic: what it is about, the average time in minutes and the
// number of tasks or steps averaged.
#define TESSARON_CBPERFITEM_FIELDS(X) \
    X(CString, Title, CString())      \
    X(LONG, UsedTime, 0)              \
    X(LONG, Count, 0)

class CBPerfItem : public CBPItem {
    TESSARON_RECORD(CBPerfItem, 0x301001, TESSARON_CBPERFITEM_FIELDS, virtual, protected)

    BOOL IsValid() const { return Count != 0 ? TRUE : FALSE; }
};

#define TESSARON_CBATTACHMENT_FIELDS(X) X(CString, FileName, CString())

// The file name of one attachment of a task.
class CBAttachment : public CBPItem {
    TESSARON_RECORD(CBAttachment, 0x301102, TESSARON_CBATTACHMENT_FIELDS, virtual, protected)

    explicit CBAttachment(const CString& fileName) : FileName(fileName) {}
    BOOL IsValid() const { return FileName.IsEmpty() ? FALSE : TRUE; }
};

// A record without data: its block has the type and no fields.
class CBWorkCalendar : public CBPItem {
public:
    static constexpr LONG kBlockType = 0x301401;

    void LoadFromBlock(const CBlock& /*block*/) override {}
    void GetBlock(CBlock* block) const override { block->m_nType = kBlockType; }
    void LoadFromFields(const CFields& /*fields*/) {}
    void GetFields(CFields* /*fields*/) const {}
    BOOL IsValid() const { return TRUE; }
    template <class Self, class Visitor>
    static void Visit(Self& /*self*/, Visitor&& /*visit*/) {}

protected:
    void Reset() {}
};
