/*
 * Checks user elements without a server: their display texts, their validity, the conversion from
 * a group leader and the two-marker formatting. The first two are driven by tables whose rows each
 * build one element through the full constructor, so a new user or relation type is covered by
 * adding rows. The types stand in the tables as plain numbers, which ties the tests to the numeric
 * values as well as to the texts.
 */
#include "foundation/client/UserElement.h"

#include <gtest/gtest.h>

#include "foundation/client/Group.h"

using namespace tessaron::client;

namespace {

struct DisplayCase {
    int userType;
    const char16_t* p1;
    const char16_t* p2;
    int relType;
    const char16_t* relParam;
    const char16_t* expected;
};

// The last two rows use a user type and a relation just past the known ones; both must give an
// empty text. The rows with relations 1 to 3 show that the base phrase stays in lower case inside
// the quotes.
const DisplayCase kDisplayCases[] = {
    {0, u"alice", u"", 0, u"", u"alice"},
    {1, u"", u"", 0, u"", u"Initiator"},
    {2, u"Sales", u"Manager", 0, u"", u"Manager of Sales"},
    // "%2s" pads a one-character text to two.
    {2, u"Sales", u"M", 0, u"", u" M of Sales"},
    {3, u"Clerks", u"", 0, u"", u"Clerks"},
    {4, u"Approve", u"", 0, u"", u"Processor of step Approve"},
    {5, u"orders", u"owner", 0, u"", u"User/users specify in form field <orders.owner>"},
    {6, u"IT", u"", 0, u"", u"All leader of IT"},
    {7, u"IT", u"Manager", 0, u"", u"all Manager in IT"},
    {8, u"Sales", u"", 0, u"", u"Member of Sales"},
    {9, u"", u"", 0, u"", u"All participator of the task"},
    {10, u"", u"", 0, u"", u"Every one in the company"},
    {8, u"Sales", u"", 1, u"", u"Supervisor of \"member of Sales\""},
    {0, u"bob", u"", 2, u"Director", u"Director of \"bob\""},
    {1, u"", u"", 3, u"Department", u"Co-worker in same Department with \"initiator\""},
    {11, u"x", u"", 0, u"", u""},
    {0, u"bob", u"", 4, u"", u""},
};

TEST(UserElementTest, DisplayNameFollowsUserTypeAndRelation) {
    for (const DisplayCase& c : kDisplayCases) {
        CUserElement element(c.userType, c.p1, c.p2, u"", c.relType, c.relParam);
        EXPECT_EQ(element.GetDisplayName(), CString(c.expected))
            << "user type " << c.userType << " rel " << c.relType;
    }
}

struct ValidCase {
    int userType;
    const char16_t* p1;
    const char16_t* p2;
    int relType;
    const char16_t* relParam;
    BOOL valid;
};

// Rows come close to the limits on purpose: -1 and 11 lie just outside the user types, -1 and 4
// just outside the relations, and {2, "g", ""} lacks only its second text.
const ValidCase kValidCases[] = {
    {1, u"", u"", 0, u"", TRUE},     {9, u"", u"", 1, u"", TRUE},
    {10, u"", u"", 0, u"", TRUE},    {0, u"", u"", 0, u"", FALSE},
    {0, u"a", u"", 0, u"", TRUE},    {2, u"g", u"", 0, u"", FALSE},
    {5, u"t", u"f", 0, u"", TRUE},   {7, u"", u"t", 0, u"", FALSE},
    {0, u"a", u"", 2, u"", FALSE},   {0, u"a", u"", 3, u"Dept", TRUE},
    {0, u"a", u"", 4, u"x", FALSE},  {-1, u"a", u"", 0, u"", FALSE},
    {11, u"a", u"b", 0, u"", FALSE}, {0, u"a", u"", -1, u"", FALSE},
};

TEST(UserElementTest, ValidityNeedsTheParametersOfItsTypes) {
    for (const ValidCase& c : kValidCases) {
        CUserElement element(c.userType, c.p1, c.p2, u"", c.relType, c.relParam);
        EXPECT_EQ(element.IsValid(), c.valid) << "user type " << c.userType << " rel " << c.relType;
    }
    // A default element has relation type 2 without its parameter.
    EXPECT_FALSE(CUserElement().IsValid());
}

TEST(UserElementTest, MadeFromLeaderNamesItsTitleInItsGroup) {
    CGroupLeader leader;
    leader.GPLD_Group = u"Sales";
    leader.GPLD_JobTitle = u"Manager";
    // The account is filled in to show that it leaves no trace in the element.
    leader.GPLD_User = u"carol";
    CUserElement element(leader);
    EXPECT_EQ(element.UE_UserType, 2);
    EXPECT_EQ(element.UE_SPM1, CString(u"Sales"));
    EXPECT_EQ(element.UE_SPM2, CString(u"Manager"));
    EXPECT_EQ(element.UE_RelType, 0);
    // The constructors do not assign this field, so the value is the record's default.
    EXPECT_EQ(element.UE_Flag, 7);
    EXPECT_TRUE(element.IsValid());
    EXPECT_EQ(element.GetDisplayName(), CString(u"Manager of Sales"));
}

// Lifts the protected ZFormat to public so that the test can call it directly.
class ZFormatProbe : public CUserElement {
public:
    using CUserElement::ZFormat;
};

TEST(UserElementTest, ZFormatNeedsBothMarkers) {
    ZFormatProbe probe;
    EXPECT_EQ(probe.ZFormat(u"%1s only", u"a", u"b"), CString());
    EXPECT_EQ(probe.ZFormat(u"%2s only", u"a", u"b"), CString());
    EXPECT_EQ(probe.ZFormat(u"%1s then %2s", u"a", u"bb"), CString(u"a then bb"));
    // The second text comes out first because its marker stands first; both are two characters
    // long, so no padding shows.
    EXPECT_EQ(probe.ZFormat(u"%2s then %1s", u"aa", u"bb"), CString(u"bb then aa"));
}

}  // namespace
