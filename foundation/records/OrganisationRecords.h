// Organisation records: users, user elements, groups, group leaders and members, group types,
// job titles (leader types) and roles. Fields travel positionally in the order of each table.
// Names used as keys compare without regard to case (A-Z only).
#pragma once

#include "foundation/records/BPItem.h"

namespace tessaron::record {
inline bool SameName(const CString& a, const CString& b) {
    return a.CompareNoCase(b) == 0;
}
}  // namespace tessaron::record

namespace tessaron {
// The user types of a user element (UE_UserType): which users it names, from which parameters.
enum UserType : LONG {
    kUserTypeAccount = 0,                // the account UE_SPM1
    kUserTypeInitiator = 1,              // the context user (a task's initiator)
    kUserTypeLeader = 2,                 // the leaders of group UE_SPM1 with job title UE_SPM2
    kUserTypeRole = 3,                   // the users of role UE_SPM1
    kUserTypeStepHandler = 4,            // the handler of the task's step at node UE_SPM1
    kUserTypeFormField = 5,              // the accounts in the task's form field UE_SPM1.UE_SPM2
    kUserTypeGroupLeaders = 6,           // the leaders of group UE_SPM1 and the groups below
    kUserTypeGroupLeadersWithTitle = 7,  // those of them with job title UE_SPM2
    kUserTypeGroupMembers = 8,           // the members of group UE_SPM1 and the groups below
    kUserTypeParticipants = 9,           // the handlers of the task's steps
    kUserTypeEveryone = 10,              // every user not marked deleted
};
inline constexpr LONG kLastUserType = kUserTypeEveryone;

// The relation types of a user element (UE_RelType): what it takes of the users its type names.
enum UserRelation : LONG {
    kRelationSelf = 0,         // the users themselves
    kRelationSupervisors = 1,  // their supervisors
    kRelationLeaders = 2,      // their leaders with job title UE_RelSPM1
    kRelationCoWorkers = 3,    // their co-workers in groups of group type UE_RelSPM1
};
}  // namespace tessaron

#define TESSARON_CBUSER_FIELDS(X)                  \
    X(CString, USER_Account, CString())            \
    X(CString, USER_HRID, CString())               \
    X(CString, USER_PWD, CString())                \
    X(CString, USER_DspName, CString())            \
    X(CString, USER_Email, CString())              \
    X(CString, USER_Tel, CString())                \
    X(CString, USER_Mb, CString())                 \
    X(CString, USER_Fax, CString())                \
    X(COleDateTime, USER_JoinDate, COleDateTime()) \
    X(CString, USER_CostCenter, CString())         \
    X(CString, USER_LocationCode, CString())       \
    X(CString, USER_Language, CString())           \
    X(LONG, USER_IsOut, 0)                         \
    X(LONG, USER_PostConfirm, 1)                   \
    X(LONG, USER_ProcessConfirm, 1)                \
    X(LONG, USER_ForwardConfirm, 1)                \
    X(LONG, USER_RecedeConfirm, 1)                 \
    X(LONG, USER_Delete, 0)                        \
    X(LONG, USER_DataAccess, 0)                    \
    X(CString, USER_Agent, CString())

class CBUser : public CBPItem {
    TESSARON_RECORD(CBUser, 0x300100, TESSARON_CBUSER_FIELDS, virtual, protected)

    BOOL IsValid() const { return USER_Account.IsEmpty() ? FALSE : TRUE; }
    bool operator==(const CBUser& other) const {
        return tessaron::record::SameName(USER_Account, other.USER_Account);
    }
    bool operator==(const CString& account) const {
        return tessaron::record::SameName(USER_Account, account);
    }

    // The super administrator "sa", in any case.
    BOOL IsSa() const;
    LONG IsOut() const { return USER_IsOut; }

    BOOL CanAccUser() const { return Right(0); }
    BOOL CanAccOrg() const { return Right(1); }
    BOOL CanAccRole() const { return Right(2); }
    BOOL CanAccForm() const { return Right(3); }
    BOOL CanAccFlow() const { return Right(4); }
    BOOL CanAccDA() const { return Right(5); }
    BOOL CanAccReport() const { return Right(6); }
    BOOL CanAccSchema() const { return Right(7); }
    // A non-zero value sets the right, zero clears it; other rights are unchanged.
    void SetAccUser(int value) { SetRight(0, value); }
    void SetAccOrg(int value) { SetRight(1, value); }
    void SetAccRole(int value) { SetRight(2, value); }
    void SetAccForm(int value) { SetRight(3, value); }
    void SetAccFlow(int value) { SetRight(4, value); }
    void SetAccDA(int value) { SetRight(5, value); }
    void SetAccReport(int value) { SetRight(6, value); }
    void SetAccSchema(int value) { SetRight(7, value); }

    // The account before / after its first backslash (domain\account).
    CString GetAccountDomain() const;
    CString GetAccountAcc() const;
    CString GetDisplayName() const { return USER_DspName.IsEmpty() ? USER_Account : USER_DspName; }
    // Full comparison of the personal fields, case-sensitive (confirmations, rights and agent are
    // not compared).
    BOOL EuqalTo(const CBUser& other) const;
    // The account as one positional text field.
    operator CField() const { return CField(USER_Account); }

private:
    BOOL Right(int bit) const {
        return (static_cast<DWORD>(USER_DataAccess) >> bit) & 1u ? TRUE : FALSE;
    }
    void SetRight(int bit, int value);
};

namespace tessaron {
// Administration rights: the bits of a user's rights word (USER_DataAccess). "sa" holds them all,
// whatever its stored word says.
enum Right : DWORD {
    kRightNone = 0,
    kRightUser = 0x01,
    kRightOrg = 0x02,
    kRightRole = 0x04,
    kRightForm = 0x08,
    kRightFlow = 0x10,
    kRightReport = 0x40,
    kRightSchema = 0x80,
    kRightAny = 0xFFFFFFFF,  // any one administration right
};

// The rights word as it counts: every bit for sa, else the stored word.
DWORD RightsOf(const CBUser& user);
// True when the user holds `right`: every bit of it, or any one right for kRightAny. The one rule
// of the server's checks and of the pages' (which only help: kaServer decides).
bool HasRight(const CBUser& user, DWORD right);
}  // namespace tessaron

#define TESSARON_CBUSERELEMENT_FIELDS(X) \
    X(LONG, UE_Cat, -1)                  \
    X(CString, UE_CatSPM1, CString())    \
    X(CString, UE_CatSPM2, CString())    \
    X(CString, UE_CatSPM3, CString())    \
    X(CString, UE_CatSPM4, CString())    \
    X(LONG, UE_UserType, 1)              \
    X(CString, UE_SPM1, CString())       \
    X(CString, UE_SPM2, CString())       \
    X(CString, UE_SPM3, CString())       \
    X(LONG, UE_RelType, 2)               \
    X(CString, UE_RelSPM1, CString())    \
    X(LONG, UE_Flag, 7)

class CBUserElement : public CBPItem {
    TESSARON_RECORD(CBUserElement, 0x300301, TESSARON_CBUSERELEMENT_FIELDS, virtual, protected)

    static constexpr int kCategoryCount = 12;

    // Same users named: user type, relation type, the three parameters and the relation parameter
    // (texts without regard to case); category, owner keys and flags are not compared.
    bool operator==(const CBUserElement& other) const;

    virtual void SetExcludeFlag(int value);
    virtual int IsExcludeFlagSeted() const { return GetFlagBit(31); }

    // Names exactly one user: user type 0 with the account, relation 0.
    void Copy(const CBUser& user);
    static CString CatIDToType(int id);
    static int CatTypeToID(const CString& name);

    int GetFlagBit(int bit) const {
        return (static_cast<DWORD>(UE_Flag) >> (bit & 31)) & 1u ? 1 : 0;
    }
    // Sets the bit for the value 1 only; every other value clears it.
    void SetFlagBit(int bit, int value);
    int GetAllowStart() const { return GetFlagBit(0); }
    int GetAllowRead() const { return GetFlagBit(1); }
    int GetAllowTrace() const { return GetFlagBit(2); }
    int GetAllowDelete() const { return GetFlagBit(3); }
    int GetDenyStart() const { return GetFlagBit(16); }
    int GetDenyRead() const { return GetFlagBit(17); }
    int GetDenyTrace() const { return GetFlagBit(18); }
    int GetDenyDelete() const { return GetFlagBit(19); }
    void SetAllowStart(int value) { SetFlagBit(0, value); }
    void SetAllowRead(int value) { SetFlagBit(1, value); }
    void SetAllowTrace(int value) { SetFlagBit(2, value); }
    void SetAllowDelete(int value) { SetFlagBit(3, value); }
    void SetDenyStart(int value) { SetFlagBit(16, value); }
    void SetDenyRead(int value) { SetFlagBit(17, value); }
    void SetDenyTrace(int value) { SetFlagBit(18, value); }
    void SetDenyDelete(int value) { SetFlagBit(19, value); }

    // User types that resolve without a task: 0, 2, 3, 6, 7, 8, 10.
    BOOL IsIndependencyUE() const;
    BOOL IsEveryOneUE() const {
        const bool everyone = UE_UserType == tessaron::kUserTypeEveryone;
        return everyone && UE_RelType == tessaron::kRelationSelf ? TRUE : FALSE;
    }
};

#define TESSARON_CBGROUP_FIELDS(X)      \
    X(CString, GROUP_Name, CString())   \
    X(CString, GROUP_Parent, CString()) \
    X(CString, GROUP_Type, CString())

class CBGroup : public CBPItem {
    TESSARON_RECORD(CBGroup, 0x300200, TESSARON_CBGROUP_FIELDS, virtual, protected)

    BOOL IsValid() const { return GROUP_Name.IsEmpty() ? FALSE : TRUE; }
    bool operator==(const CBGroup& other) const {
        return tessaron::record::SameName(GROUP_Name, other.GROUP_Name);
    }
    bool operator==(const CString& name) const {
        return tessaron::record::SameName(GROUP_Name, name);
    }
    // The parent's name; a null parent makes the group a root group.
    void SetParent(const CBGroup* parent) {
        GROUP_Parent = parent ? parent->GROUP_Name : CString();
    }
    BOOL IsRootGroup() const { return GROUP_Parent.IsEmpty() ? TRUE : FALSE; }
};

#define TESSARON_CBGROUPLEADER_FIELDS(X) \
    X(CString, GPLD_Group, CString())    \
    X(CString, GPLD_JobTitle, CString()) \
    X(CString, GPLD_User, CString())     \
    X(LONG, GPLD_IsPrimTitle, 1)

class CBGroupLeader : public CBPItem {
    TESSARON_RECORD(CBGroupLeader, 0x300201, TESSARON_CBGROUPLEADER_FIELDS, virtual, protected)

    BOOL IsValid() const;
    // Group, job title and user; the primary flag is not compared.
    bool operator==(const CBGroupLeader& other) const;
};

#define TESSARON_CBGROUPMEMBER_FIELDS(X) \
    X(CString, GPMEM_Group, CString())   \
    X(CString, GPMEM_User, CString())    \
    X(LONG, GPMEM_IsPrimTerm, 1)

class CBGroupMember : public CBPItem {
    TESSARON_RECORD(CBGroupMember, 0x300202, TESSARON_CBGROUPMEMBER_FIELDS, virtual, protected)

    BOOL IsValid() const { return GPMEM_Group.IsEmpty() || GPMEM_User.IsEmpty() ? FALSE : TRUE; }
    bool operator==(const CBGroupMember& other) const {
        return tessaron::record::SameName(GPMEM_Group, other.GPMEM_Group) &&
               tessaron::record::SameName(GPMEM_User, other.GPMEM_User);
    }
};

// A group type (the distinct values of GROUP_Type).
#define TESSARON_CBGROUPTYPE_FIELDS(X) X(CString, Name, CString())

class CBGroupType : public CBPItem {
    TESSARON_RECORD(CBGroupType, 0x300204, TESSARON_CBGROUPTYPE_FIELDS, virtual, protected)

    BOOL IsValid() const { return Name.IsEmpty() ? FALSE : TRUE; }
    bool operator==(const CBGroupType& other) const {
        return tessaron::record::SameName(Name, other.Name);
    }
    bool operator==(const CString& name) const { return tessaron::record::SameName(Name, name); }
};

// A job title (the distinct values of GPLD_JobTitle).
#define TESSARON_CBGROUPLEADERTYPE_FIELDS(X) X(CString, Name, CString())

class CBGroupLeaderType : public CBPItem {
    TESSARON_RECORD(CBGroupLeaderType, 0x300203, TESSARON_CBGROUPLEADERTYPE_FIELDS, virtual,
                    protected)

    BOOL IsValid() const { return Name.IsEmpty() ? FALSE : TRUE; }
    bool operator==(const CBGroupLeaderType& other) const {
        return tessaron::record::SameName(Name, other.Name);
    }
    bool operator==(const CString& name) const { return tessaron::record::SameName(Name, name); }
};

// Its members are user elements of category "Role".
#define TESSARON_CBROLE_FIELDS(X) X(CString, ROLE_NAME, CString())

class CBRole : public CBPItem {
    TESSARON_RECORD(CBRole, 0x300401, TESSARON_CBROLE_FIELDS, , protected)

    BOOL IsValid() const { return ROLE_NAME.IsEmpty() ? FALSE : TRUE; }
    bool operator==(const CBRole& other) const {
        return tessaron::record::SameName(ROLE_NAME, other.ROLE_NAME);
    }
    bool operator==(const CString& name) const {
        return tessaron::record::SameName(ROLE_NAME, name);
    }
};
