/*
 * Exercises the user, user element, group, group leader, role and group member records as plain
 * in-memory values. The tests set public fields, then check what the accessors, comparisons and
 * block conversion make of them. Much of the work is pinning down which fields a comparison looks
 * at, and where letter case counts. No state passes from one test to the next.
 */
#include "foundation/records/OrganisationRecords.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

namespace {

// The account splits at its first backslash, so a\b\c gives domain a and account part b\c. Without
// a backslash the whole text is the domain and the account part is empty. A trailing space is not
// trimmed, so "sa " is not the super administrator.
TEST(CBUser, AccountPartsAndSuperAdministrator) {
    struct Case {
        const char16_t* account;
        const char16_t* domain;
        const char16_t* acc;
        BOOL sa;
    } const cases[] = {
        {u"CORP\\ann", u"CORP", u"ann", FALSE}, {u"a\\b\\c", u"a", u"b\\c", FALSE},
        {u"ann", u"ann", u"", FALSE},           {u"SA", u"SA", u"", TRUE},
        {u"sa ", u"sa ", u"", FALSE},
    };
    for (const Case& c : cases) {
        CBUser user;
        user.USER_Account = c.account;
        EXPECT_EQ(user.GetAccountDomain(), CString(c.domain));
        EXPECT_EQ(user.GetAccountAcc(), CString(c.acc));
        EXPECT_EQ(user.IsSa(), c.sa);
    }
}

TEST(CBUser, DefaultsRightsAndComparisons) {
    CBUser user;
    EXPECT_EQ(user.USER_PostConfirm + user.USER_ProcessConfirm + user.USER_ForwardConfirm +
                  user.USER_RecedeConfirm,
              4);
    EXPECT_FALSE(user.IsValid());
    user.SetAccRole(2);  // any non-zero value sets
    user.SetAccSchema(1);
    // The role right is 0x04 and the schema right 0x80, together 0x84; clearing the role must
    // leave 0x80.
    EXPECT_EQ(user.USER_DataAccess, 0x84);
    EXPECT_EQ(user.CanAccRole(), TRUE);
    user.SetAccRole(0);
    EXPECT_EQ(user.USER_DataAccess, 0x80);
    EXPECT_EQ(user.CanAccSchema(), TRUE);
    EXPECT_EQ(user.CanAccUser(), FALSE);

    user.USER_Account = u"Ann";
    EXPECT_EQ(user.GetDisplayName(), CString(u"Ann"));
    CBUser other = user;
    other.USER_Account = u"aNN";
    // Both == forms ignore letter case, while EuqalTo distinguishes Ann from aNN.
    EXPECT_TRUE(user == other);
    EXPECT_TRUE(user == CString(u"ANN"));
    EXPECT_FALSE(user.EuqalTo(other));
    other = user;
    other.USER_DspName = u"ANN";
    user.USER_DspName = u"Ann";
    EXPECT_FALSE(user.EuqalTo(other));
    other.USER_DspName = u"Ann";
    // EuqalTo leaves the access rights and the agent out of the comparison.
    other.USER_DataAccess = 0xFF;
    other.USER_Agent = u"bob";
    EXPECT_TRUE(user.EuqalTo(other));
    const CField account = user;
    EXPECT_EQ(account.GetString(), CString(u"Ann"));
}

TEST(CBUserElement, DefaultsFlagsAndCategories) {
    CBUserElement ue;
    EXPECT_EQ(ue.UE_Flag, 7);
    EXPECT_EQ(ue.UE_UserType, 1);
    EXPECT_EQ(ue.UE_RelType, 2);
    EXPECT_FALSE(ue.IsIndependencyUE());
    // Any value but 1 clears the bit: 7 without bit 1 is 5. SetExcludeFlag differs, as 5 sets it.
    ue.SetAllowRead(2);  // only 1 sets
    EXPECT_EQ(ue.UE_Flag, 5);
    ue.SetDenyDelete(1);
    ue.SetExcludeFlag(5);
    EXPECT_EQ(static_cast<DWORD>(ue.UE_Flag), 0x80080005u);
    EXPECT_EQ(ue.IsExcludeFlagSeted(), 1);
    // Bit numbers wrap at 32, so 63 reads bit 31.
    EXPECT_EQ(ue.GetFlagBit(31 + 32), 1);
    ue.SetExcludeFlag(0);
    EXPECT_EQ(ue.IsExcludeFlagSeted(), 0);

    EXPECT_EQ(CBUserElement::CatTypeToID(CString(u"receptor")), 0);
    // Lookup goes by the spelling PERMISION; an unknown name gives -1 and an unknown id an empty
    // string.
    EXPECT_EQ(CBUserElement::CatTypeToID(CString(u"Permission")), -1);
    EXPECT_EQ(CBUserElement::CatTypeToID(CString(u"PERMISION")), 11);
    EXPECT_EQ(CBUserElement::CatIDToType(12), CString());
    EXPECT_EQ(CBUserElement::CatIDToType(5), CString(u"LinkInitiatorFilter"));

    // The loop also tries -1, so a type below the listed ones must count as not independent.
    const int independent[] = {0, 2, 3, 6, 7, 8, 10};
    for (int type = -1; type <= 11; ++type) {
        ue.UE_UserType = type;
        EXPECT_EQ(ue.IsIndependencyUE(), std::find(std::begin(independent), std::end(independent),
                                                   type) != std::end(independent));
    }
    ue.UE_UserType = 10;
    ue.UE_RelType = 0;
    EXPECT_TRUE(ue.IsEveryOneUE());
}

TEST(CBUserElement, EqualityIgnoresOwnerAndFlagsAndCopyNamesOneUser) {
    CBUser user;
    user.USER_Account = u"ann";
    CBUserElement a, b;
    a.UE_Cat = 0;
    a.UE_CatSPM1 = u"Sales";
    a.Copy(user);
    EXPECT_EQ(a.UE_Cat, -1);
    EXPECT_EQ(a.UE_UserType, 0);
    EXPECT_EQ(a.UE_RelType, 0);
    EXPECT_EQ(a.UE_SPM1, CString(u"ann"));
    b.Copy(user);
    // From here b differs from a in category, owner keys, flags and the case of the user name, and
    // still compares equal; only the relation type separates them.
    b.UE_Cat = 4;
    b.UE_CatSPM2 = u"Order";
    b.UE_SPM1 = u"ANN";
    b.UE_Flag = 0;
    EXPECT_TRUE(a == b);
    b.UE_RelType = 1;
    EXPECT_FALSE(a == b);

    CBUserElement owned;
    owned.UE_CatSPM1 = u"k1";
    owned.UE_CatSPM2 = u"k2";
    owned.UE_CatSPM3 = u"k3";
    owned.UE_CatSPM4 = u"k4";
    CBlock block;
    owned.GetBlock(&block);
    CBUserElement back;
    back.LoadFromBlock(block);
    // Joining the four keys in order reveals a swapped key as well as a lost one.
    EXPECT_EQ(back.UE_CatSPM1 + back.UE_CatSPM2 + back.UE_CatSPM3 + back.UE_CatSPM4,
              CString(u"k1k2k3k4"));
}

TEST(OrganisationRecords, ValidityAndNameComparisons) {
    CBGroupLeader l1, l2;
    l1.GPLD_Group = l2.GPLD_Group = u"Sales";
    l1.GPLD_JobTitle = u"Head";
    l2.GPLD_JobTitle = u"HEAD";
    l1.GPLD_User = l2.GPLD_User = u"ann";
    // Leader equality ignores the primary title flag and the case of the job title.
    l2.GPLD_IsPrimTitle = 0;
    EXPECT_TRUE(l1 == l2);
    EXPECT_TRUE(l1.IsValid());
    l2.GPLD_User.Empty();
    EXPECT_FALSE(l2.IsValid());

    CBGroup root, child;
    root.GROUP_Name = u"Root";
    child.GROUP_Name = u"Child";
    child.SetParent(&root);
    EXPECT_EQ(child.GROUP_Parent, CString(u"Root"));
    EXPECT_FALSE(child.IsRootGroup());
    // A null parent clears the parent name, which is what makes the group a root again.
    child.SetParent(nullptr);
    EXPECT_TRUE(child.IsRootGroup());
    EXPECT_TRUE(root == CString(u"ROOT"));

    CBRole role;
    EXPECT_FALSE(role.IsValid());
    role.ROLE_NAME = u"Approvers";
    EXPECT_TRUE(role == CString(u"approvers"));
    CBGroupMember m;
    EXPECT_EQ(m.GPMEM_IsPrimTerm, 1);
    EXPECT_FALSE(m.IsValid());
}

}  // namespace
