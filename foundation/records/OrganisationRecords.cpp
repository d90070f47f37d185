/*
 * Holds the rules of the organisation records that go beyond plain field access: administration
 * rights, account names, user elements and group leaders. Rights and element flags are bits in a
 * signed LONG field, changed through an unsigned copy and then stored back. HasRight goes through
 * RightsOf, so the special standing of "sa" is decided in one place. Category ids are positions in
 * a fixed name table that serves both directions of the conversion.
 */
#include "foundation/records/OrganisationRecords.h"

namespace {

// User-element categories; the names are stored in the database and travel on the wire.
constexpr const char16_t* kCategories[CBUserElement::kCategoryCount] = {u"Receptor",
                                                                        u"To",
                                                                        u"Cc",
                                                                        u"Bcc",
                                                                        u"Role",
                                                                        u"LinkInitiatorFilter",
                                                                        u"Schema",
                                                                        u"SysTaskShare",
                                                                        u"SysDelegateShare",
                                                                        u"TaskShare",
                                                                        u"DelegateShare",
                                                                        u"Permision"};

}  // namespace

BOOL CBUser::IsSa() const {
    return USER_Account.CompareNoCase(CString(u"sa")) == 0 ? TRUE : FALSE;
}

namespace tessaron {

DWORD RightsOf(const CBUser& user) {
    return user.IsSa() ? 0xFFFFFFFFu : static_cast<DWORD>(user.USER_DataAccess);
}

bool HasRight(const CBUser& user, DWORD right) {
    const DWORD rights = RightsOf(user);
    // kRightAny has every bit set, so it needs its own test; the mask comparison would demand all
    // 32 bits. With rights 0x05, 0x01 is held, but 0x03 is not, because 0x05 & 0x03 gives only
    // 0x01.
    return right == kRightAny ? rights != 0 : (rights & right) == right;
}

}  // namespace tessaron

// Any non-zero value sets the bit here, unlike SetFlagBit, where 2 would clear it. The bit number
// is not masked and must stay within 0 to 31; the callers in CBUser pass 0 to 7.
void CBUser::SetRight(int bit, int value) {
    DWORD word = static_cast<DWORD>(USER_DataAccess);
    if (value) {
        word |= 1u << bit;
    } else {
        word &= ~(1u << bit);
    }
    USER_DataAccess = static_cast<LONG>(word);
}

CString CBUser::GetAccountDomain() const {
    const int pos = USER_Account.Find(u'\\');
    // "corp\bob" gives "corp". An account without a backslash is returned whole, while
    // GetAccountAcc then returns an empty text.
    return pos < 0 ? USER_Account : USER_Account.Left(pos);
}

CString CBUser::GetAccountAcc() const {
    const int pos = USER_Account.Find(u'\\');
    // Only the first backslash divides, so "a\b\c" gives "b\c".
    return pos < 0 ? CString() : USER_Account.Mid(pos + 1);
}

// The join date is compared by status as well as by value, since two dates can carry the same
// number while one of them is not valid. Unlike operator==, a change of case in the account counts
// as a difference.
BOOL CBUser::EuqalTo(const CBUser& o) const {
    const bool same =
        USER_Account == o.USER_Account && USER_HRID == o.USER_HRID && USER_PWD == o.USER_PWD &&
        USER_DspName == o.USER_DspName && USER_Email == o.USER_Email && USER_Tel == o.USER_Tel &&
        USER_Mb == o.USER_Mb && USER_Fax == o.USER_Fax &&
        USER_JoinDate.GetStatus() == o.USER_JoinDate.GetStatus() &&
        USER_JoinDate.m_dt == o.USER_JoinDate.m_dt && USER_CostCenter == o.USER_CostCenter &&
        USER_LocationCode == o.USER_LocationCode && USER_Language == o.USER_Language &&
        USER_IsOut == o.USER_IsOut && USER_Delete == o.USER_Delete;
    return same ? TRUE : FALSE;
}

bool CBUserElement::operator==(const CBUserElement& o) const {
    using tessaron::record::SameName;
    // The parameters count even when the user type makes no use of them, so a leftover UE_SPM3
    // makes two elements differ.
    return UE_UserType == o.UE_UserType && UE_RelType == o.UE_RelType &&
           SameName(UE_SPM1, o.UE_SPM1) && SameName(UE_SPM2, o.UE_SPM2) &&
           SameName(UE_SPM3, o.UE_SPM3) && SameName(UE_RelSPM1, o.UE_RelSPM1);
}

// Uses bit 31, the one IsExcludeFlagSeted reads. The default flags 7 become 0x80000007, which is
// negative as a LONG, so the field must not be tested by its sign or size.
void CBUserElement::SetExcludeFlag(int value) {
    DWORD word = static_cast<DWORD>(UE_Flag);
    word = value ? (word | 0x80000000u) : (word & ~0x80000000u);
    UE_Flag = static_cast<LONG>(word);
}

// Allow and deny are separate bits: SetDenyStart(1) on the default 7 gives 0x10007, and the allow
// bit stays set.
void CBUserElement::SetFlagBit(int bit, int value) {
    const DWORD mask = 1u << (bit & 31);
    DWORD word = static_cast<DWORD>(UE_Flag);
    word = value == 1 ? (word | mask) : (word & ~mask);
    UE_Flag = static_cast<LONG>(word);
}

void CBUserElement::Copy(const CBUser& user) {
    // Reset must come before the assignments, or it would undo them. The declared defaults are
    // user type 1 and relation 2, so both are set explicitly to name the account itself.
    Reset();
    UE_UserType = tessaron::kUserTypeAccount;
    UE_SPM1 = user.USER_Account;
    UE_RelType = tessaron::kRelationSelf;
}

CString CBUserElement::CatIDToType(int id) {
    // An id outside the table, such as the default category -1, gives an empty text.
    return id >= 0 && id < kCategoryCount ? CString(kCategories[id]) : CString();
}

int CBUserElement::CatTypeToID(const CString& name) {
    for (int id = 0; id < kCategoryCount; ++id) {
        if (name.CompareNoCase(CString(kCategories[id])) == 0) return id;
    }
    // -1 is also the default of UE_Cat, so an unknown name reads as no category.
    return -1;
}

BOOL CBUserElement::IsIndependencyUE() const {
    using namespace tessaron;
    // The remaining types need a task to resolve. A new user type counts as task-dependent until
    // it is listed here, and the relation type plays no part.
    switch (UE_UserType) {
        case kUserTypeAccount:
        case kUserTypeLeader:
        case kUserTypeRole:
        case kUserTypeGroupLeaders:
        case kUserTypeGroupLeadersWithTitle:
        case kUserTypeGroupMembers:
        case kUserTypeEveryone:
            return TRUE;
        default:
            return FALSE;
    }
}

BOOL CBGroupLeader::IsValid() const {
    return GPLD_Group.IsEmpty() || GPLD_JobTitle.IsEmpty() || GPLD_User.IsEmpty() ? FALSE : TRUE;
}

bool CBGroupLeader::operator==(const CBGroupLeader& o) const {
    using tessaron::record::SameName;
    // One user leading the same group under two job titles makes two different records.
    return SameName(GPLD_Group, o.GPLD_Group) && SameName(GPLD_JobTitle, o.GPLD_JobTitle) &&
           SameName(GPLD_User, o.GPLD_User);
}
