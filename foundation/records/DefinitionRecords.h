// Definition records: workflow categories, workflows, node actions, links and schedules.
#pragma once

#include "foundation/records/BPItem.h"
#include "foundation/records/OrganisationRecords.h"

namespace tessaron {
// One move of a drawn link line: dx in the low 16 bits, dy in the high 16 bits, both signed.
inline DWORD LinkPathWord(int dx, int dy) {
    // Each half goes through an unsigned 16-bit type first. Without that, a dx of -1 would widen
    // to 0xFFFFFFFF and overwrite dy; with it, the move (-1, 2) becomes 0x0002FFFF. Only moves
    // from -32768 to 32767 survive: a dx of 40000 reads back as -25536.
    return (static_cast<DWORD>(static_cast<std::uint16_t>(dy)) << 16) |
           static_cast<std::uint16_t>(dx);
}
inline int LinkPathDX(DWORD word) {
    // The signed 16-bit cast brings the sign back: the low half 0xFFFF becomes -1, not 65535.
    return static_cast<std::int16_t>(word & 0xFFFFu);
}
inline int LinkPathDY(DWORD word) {
    // The shift of an unsigned word fills with zeros, so the cast has to restore the sign here
    // too: a high half of 0xFFFD becomes -3.
    return static_cast<std::int16_t>(word >> 16);
}
}  // namespace tessaron

// Each X entry gives a field's type, name and starting value. The record macro below is handed
// this list, so a field is added or changed here and not in the class body.
#define TESSARON_CBWORKFLOWCAT_FIELDS(X) X(CString, WFCAT_Name, CString())

class CBWorkflowCat : public CBPItem {
    TESSARON_RECORD(CBWorkflowCat, 0x300C01, TESSARON_CBWORKFLOWCAT_FIELDS, virtual, protected)

    BOOL IsValid() const { return TRUE; }
    // Categories are the same when their names are, and the overload below applies the same rule
    // to a bare name, so a category can be found without building a record for it.
    bool operator==(const CBWorkflowCat& other) const {
        return tessaron::record::SameName(WFCAT_Name, other.WFCAT_Name);
    }
    bool operator==(const CString& name) const {
        return tessaron::record::SameName(WFCAT_Name, name);
    }
};

// A new workflow starts active, with empty names and default dates.
#define TESSARON_CBWORKFLOW_FIELDS(X)            \
    X(CString, WF_Name, CString())               \
    X(CString, WF_Cat, CString())                \
    X(CString, WF_Creator, CString())            \
    X(COleDateTime, WF_Created, COleDateTime())  \
    X(CString, WF_Modifier, CString())           \
    X(COleDateTime, WF_Modifyed, COleDateTime()) \
    X(LONG, WF_Active, 1)

class CBWorkflow : public CBPItem {
    TESSARON_RECORD(CBWorkflow, 0x300C02, TESSARON_CBWORKFLOW_FIELDS, virtual, protected)

    // From a full name "category\name" (split at the first backslash; without one the category
    // is empty).
    explicit CBWorkflow(const CString& fullName);
    // The category may be empty, as it is for a full name without a backslash; only the name is
    // required.
    BOOL IsValid() const { return WF_Name.IsEmpty() ? FALSE : TRUE; }
    // Both parts must match: Sales\Order equals sales\ORDER but not Buy\Order.
    bool operator==(const CBWorkflow& other) const {
        return tessaron::record::SameName(WF_Cat, other.WF_Cat) &&
               tessaron::record::SameName(WF_Name, other.WF_Name);
    }
};

#define TESSARON_CBACTION_FIELDS(X)       \
    X(CString, ACT_WfCatName, CString())  \
    X(CString, ACT_WfName, CString())     \
    X(CString, ACT_NodeName, CString())   \
    X(CString, ACT_ActionName, CString()) \
    X(LONG, ACT_GotoEndAsReject, 0)       \
    X(LONG, ACT_Auth, 0)                  \
    X(LONG, ACT_Memo, 0)

class CBAction : public CBPItem {
    TESSARON_RECORD(CBAction, 0x300C03, TESSARON_CBACTION_FIELDS, virtual, protected)

    BOOL IsValid() const { return ACT_ActionName.IsEmpty() ? FALSE : TRUE; }
    // Compares the action name alone and leaves out workflow and node. Two actions called Approve
    // on different nodes are therefore equal, so a search with this operator tells actions apart
    // only within one node.
    bool operator==(const CBAction& other) const {
        return tessaron::record::SameName(ACT_ActionName, other.ACT_ActionName);
    }
    bool operator==(const CString& name) const {
        return tessaron::record::SameName(ACT_ActionName, name);
    }
};

// A new link has an automatic path, no moves in LINK_Path, and neither a condition nor an
// initiator filter switched on.
#define TESSARON_CBLINK_FIELDS(X)              \
    X(CString, LINK_WfCatName, CString())      \
    X(CString, LINK_WfName, CString())         \
    X(CString, LINK_FromNodeName, CString())   \
    X(CString, LINK_FromActionName, CString()) \
    X(CString, LINK_ToNodeName, CString())     \
    X(LONG, LINK_AutoPath, 1)                  \
    X(CDWordArray, LINK_Path, CDWordArray())   \
    X(LONG, LINK_UseInitiatorFilter, 0)        \
    X(LONG, LINK_UseCond, 0)                   \
    X(CString, LINK_CondExpress, CString())    \
    X(CString, LINK_CondDisplay, CString())    \
    X(LONG, LINK_Order, 0)                     \
    X(LONG, LINK_Break, 0)                     \
    X(LONG, LINK_TextRelayPoint, -2)

// LINK_Path holds the moves of the drawn line (tessaron::LinkPathWord); loading replaces them.
class CBLink : public CBPItem {
    TESSARON_RECORD(CBLink, 0x300C04, TESSARON_CBLINK_FIELDS, virtual, protected)

    BOOL IsValid() const {
        // A link needs both of its ends and the action that leads out of the first. The path, the
        // condition and the workflow names do not count, so a link without drawn moves is valid.
        return LINK_FromNodeName.IsEmpty() || LINK_FromActionName.IsEmpty() ||
                       LINK_ToNodeName.IsEmpty()
                   ? FALSE
                   : TRUE;
    }
};

// The cycle starts at 1 while the six parameters start at -1, so a new schedule has no time of day
// until they are set. The workflow's category and name carry the kKeep marker where the other
// fields have a starting value.
#define TESSARON_CBSCHEMA_FIELDS(X)                    \
    X(CString, SCHEMA_Name, CString())                 \
    X(CString, SCHEMA_Desc, CString())                 \
    X(LONG, SCHEMA_Cycle, 1)                           \
    X(LONG, SCHEMA_LPM1, -1)                           \
    X(LONG, SCHEMA_LPM2, -1)                           \
    X(LONG, SCHEMA_LPM3, -1)                           \
    X(LONG, SCHEMA_LPM4, -1)                           \
    X(LONG, SCHEMA_LPM5, -1)                           \
    X(LONG, SCHEMA_LPM6, -1)                           \
    X(COleDateTime, SCHEMA_StartDt, COleDateTime())    \
    X(CString, SCHEMA_WFCat, tessaron::record::kKeep)  \
    X(CString, SCHEMA_WFName, tessaron::record::kKeep) \
    X(LONG, SCHEMA_Priority, 0)                        \
    X(LONG, SCHEMA_Active, 1)                          \
    X(COleDateTime, SCHEMA_LastInstance, COleDateTime())

// A schedule that starts a workflow periodically. Cycle 1 daily (LPM1 hour, LPM2 minute),
// 2 weekly (day 1 = Sunday, hour, minute), 3 monthly (day, hour, minute), 4 yearly (month, day,
// hour, minute), 5 once (year, month, day, hour, minute); unused parameters are -1.
class CBSchema : public CBPItem {
    // By the numbering above, every Monday at 08:30 is cycle 2 with LPM1 = 2, LPM2 = 8 and LPM3 =
    // 30, while LPM4 to LPM6 stay -1. The meaning of a parameter shifts with the cycle: LPM1 is an
    // hour for cycle 1 but a month for cycle 4.
    TESSARON_RECORD(CBSchema, 0x301701, TESSARON_CBSCHEMA_FIELDS, virtual, protected)

    BOOL IsValid() const { return SCHEMA_Name.IsEmpty() ? FALSE : TRUE; }
    // Schedules are identified by name only: two with the same name are equal even if they start
    // different workflows.
    bool operator==(const CBSchema& other) const {
        return tessaron::record::SameName(SCHEMA_Name, other.SCHEMA_Name);
    }
    bool operator==(const CString& name) const {
        return tessaron::record::SameName(SCHEMA_Name, name);
    }
};
