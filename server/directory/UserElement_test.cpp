/*
 * Checks how user elements turn into lists of users and how stored lists behave, once on SQLite
 * and once on PostgreSQL. An element is built in memory by Element and resolved by GetUsers,
 * GetReceptors or IncludesUser; Accounts turns the resulting lists into text, so that order is
 * compared too. Task data comes from the TaskServices object passed in, which one test swaps for
 * fixed answers. The list written to the table is read back through the cache once that is marked
 * for reload.
 */
#include "server/directory/UserElement.h"

#include <gtest/gtest.h>

#include "foundation/records/BPException.h"
#include "server/directory/MemCaches.h"
#include "server/directory/TaskServices.h"
#include "server/directory/User.h"
#include "server/directory/testing/DirectoryFixture.h"

namespace tessaron::server {

namespace {

// Nothing is sorted or merged, so order and repeats count in a comparison: a user resolved twice
// must stand twice in the expected text.
std::string Accounts(const CUsers& users) {
    std::string s;
    for (int i = 0; i < users.GetSize(); ++i) s += (i ? "," : "") + users[i].USER_Account.ToUtf8();
    return s;
}

// Sets the five fields that resolution is tested on; a test that needs UE_Flag, for exclusion or
// start bits, sets it on the returned element.
CUserElement Element(LONG userType, const char16_t* p1, const char16_t* p2, LONG relType,
                     const char16_t* rel) {
    CUserElement e;
    e.UE_UserType = userType;
    e.UE_SPM1 = p1;
    e.UE_SPM2 = p2;
    e.UE_RelType = relType;
    e.UE_RelSPM1 = rel;
    return e;
}

class UserElementTest : public tessaron::testing::OrganisationTest {
protected:
    void SetUp() override {
        OrganisationTest::SetUp();
        task.TASK_ID = 7;
    }
    CUser Open(const char16_t* account) {
        CUser u;
        u.Open(0, db.Conn(), CString(account));
        return u;
    }

    CBTask task;
    SqlTaskServices tasks;
};

TEST_P(UserElementTest, ResolvesEveryUserTypeAndRelation) {
    struct Case {
        LONG type;
        const char16_t* p1;
        const char16_t* p2;
        // Where a relation applies, 0 gives the named users themselves, 1 their supervisors, 2 the
        // leaders with the title in relParam and 3 the co-workers for the value in relParam.
        // Relation 7 and type 11 give nobody, without an error.
        LONG rel;
        const char16_t* relParam;
        const char16_t* context;
        bool withTask;
        const char* users;
    } const kCases[] = {
        {0, u"bob", u"", 0, u"", u"", false, "bob"},
        {0, u"bob", u"", 1, u"", u"", false, "eastlead,carol"},  // his supervisors
        {0, u"nobody", u"", 0, u"", u"", false, ""},
        {1, u"", u"", 0, u"", u"alice", false, "alice"},
        {1, u"", u"", 0, u"", u"", false, ""},  // no context user
        {1, u"", u"", 2, u"Manager", u"alice", false, "eastlead"},
        {2, u"Sales", u"manager", 1, u"", u"", false, "salesboss"},  // relation not applied
        {2, u"Corp", u"Manager", 0, u"", u"", false, ""},            // that group only
        {3, u"Approvers", u"", 0, u"", u"", false, "salesboss,itboss"},
        {3, u"Nobody", u"", 0, u"", u"", false, ""},
        {4, u"Review", u"", 0, u"", u"", true, "bob"},  // the later of the visits
        {4, u"Review", u"", 0, u"", u"", false, ""},
        {4, u"Never", u"", 0, u"", u"", true, ""},
        {5, u"FORM_Data", u"Approvers", 0, u"", u"", true, "bob,carol,dave"},
        {6, u"Sales", u"", 1, u"", u"", false, "salesboss,eastlead,carol"},
        {7, u"Corp", u"MANAGER", 0, u"", u"", false, "itboss,salesboss,eastlead"},
        {8, u"Sales", u"", 0, u"", u"", false, "carol,alice,bob"},
        {8, u"Helpdesk", u"", 3, u"Dept", u"", false, "dave,erin"},
        {9, u"", u"", 0, u"", u"", true, "alice,bob,carol"},
        {9, u"", u"", 0, u"", u"", false, ""},
        {10, u"", u"", 0, u"", u"", false,
         "alice,bob,carol,ceo,dave,eastlead,erin,itboss,sa,salesboss"},
        {0, u"carol", u"", 3, u"Dept", u"", false, "carol,alice,bob,salesboss,eastlead,carol"},
        {11, u"bob", u"", 0, u"", u"", false, ""},
        {0, u"bob", u"", 7, u"", u"", false, ""},
    };
    for (const Case& c : kCases) {
        CBTask t;
        // Without a task t keeps TASK_ID -1, and types 4 and 9 then resolve to nobody.
        if (c.withTask) t = task;
        CUsers out;
        Element(c.type, c.p1, c.p2, c.rel, c.relParam)
            .GetUsers(0, db.Conn(), tasks, Open(c.context), t, out);
        EXPECT_EQ(Accounts(out), c.users)
            << "type " << c.type << " " << CString(c.p1).ToUtf8() << " rel " << c.rel;
    }
}

// What a runtime answers for a task, whatever the task tables hold.
class CannedTaskServices : public TaskServices {
public:
    CString LastHandlerAtNode(Connection&, LONG, const CString&) override { return u"erin"; }
    std::vector<CString> StepHandlers(Connection&, LONG) override {
        // The blank and the second dave are there to be dropped: type 9 is expected to give
        // "dave,ceo".
        return {CString(u"dave"), CString(), CString(u"dave"), CString(u"ceo")};
    }
    bool FormFieldValue(Connection&, LONG, const CString&, const CString&,
                        CComVariant& value) override {
        // One text value can name several users: it is split at the semicolon and gives carol,
        // then bob.
        value = CComVariant(CString(u"carol;bob"));
        return true;
    }
    BOOL FormatMailLink(const CString&, int, Connection&, const CBTask*, const CBProc*,
                        const CBUser&, CString&) override {
        return FALSE;
    }
};

// The answers differ from what the tables hold for task 7: step Review gives erin here but bob
// through SqlTaskServices. A resolution that bypassed the object passed in would fail.
TEST_P(UserElementTest, TaskTypesAskTheServicesPassedIn) {
    CannedTaskServices canned;
    struct Case {
        LONG type;
        const char* users;
    } const kCases[] = {{4, "erin"}, {5, "carol,bob"}, {9, "dave,ceo"}};
    for (const Case& c : kCases) {
        CUsers out;
        Element(c.type, u"Review", u"Approvers", 0, u"")
            .GetUsers(0, db.Conn(), canned, CUser(), task, out);
        EXPECT_EQ(Accounts(out), c.users) << "type " << c.type;
    }
}

TEST_P(UserElementTest, FormFieldThatIsNotTextFails) {
    CUsers out;
    try {
        // Amount holds a value that isn't text, which must raise an error, whereas an unknown user
        // or step just gives an empty list.
        Element(5, u"FORM_Data", u"Amount", 0, u"")
            .GetUsers(0, db.Conn(), tasks, CUser(), task, out);
        FAIL() << "no error";
    } catch (const CBPException& e) {
        EXPECT_EQ(e.GetErrCode(), kErrFormFieldNotText);
    }
}

// Sales gives carol, alice, bob; the excluded bob is taken out, the second carol is dropped in
// favour of the first, and ghost resolves to no valid user. That leaves "carol,alice".
TEST_P(UserElementTest, ReceptorsIncludedMinusExcluded) {
    CUserElements list;
    list.Add(Element(8, u"Sales", u"", 0, u""));
    CUserElement bob = Element(0, u"bob", u"", 0, u"");
    bob.SetExcludeFlag(1);
    list.Add(bob);
    list.Add(Element(0, u"carol", u"", 0, u""));  // a later duplicate
    list.Add(Element(0, u"ghost", u"", 0, u""));
    CUsers out;
    list.GetReceptors(0, db.Conn(), tasks, CUser(), task, out);
    EXPECT_EQ(Accounts(out), "carol,alice");

    EXPECT_TRUE(list.IncludesUser(0, db.Conn(), tasks, CUser(), task, Open(u"ALICE")));
    EXPECT_FALSE(list.IncludesUser(0, db.Conn(), tasks, CUser(), task, Open(u"erin")));
    list.Add(Element(10, u"", u"", 0, u""));
    EXPECT_TRUE(list.HasEveryOne());
    EXPECT_TRUE(list.IncludesUser(0, db.Conn(), tasks, CUser(), task, Open(u"erin")));
}

TEST_P(UserElementTest, StoredListsReadBackInOrderAndLoseTaskStartBits) {
    CBWorkflow wf;
    wf.WF_Cat = u"Buy";
    wf.WF_Name = u"Order";
    CUserElements list;
    list.Add(Element(1, u"", u"", 0, u""));  // the initiator: start bits cleared when read
    list.Add(Element(0, u"bob", u"", 0, u""));
    list[0].UE_Flag = 0x00010003;
    list[1].UE_Flag = 0x00010003;
    // Without the delete the second pass would add to the first, and four rows would come back
    // instead of two.
    for (int pass = 0; pass < 2; ++pass) {  // stored twice: the owner's list is replaced
        DeleteWorkflowPermissions(db.Conn(), wf);
        list.InsertAsPermision(db.Conn(), wf);
    }
    MarkAllCachesForReload();
    CUserElements read;
    CMemUserElements(0, db.Conn(), FALSE).GetWorkflowPermissions(read, wf, 0);
    ASSERT_EQ(read.GetSize(), 2);
    EXPECT_EQ(read[0].UE_UserType, 1);
    // 0x00010003 without the start bits 0x00010001 leaves 0x2. Bob's element needs no task and
    // keeps its value.
    EXPECT_EQ(read[0].UE_Flag, 0x2);
    EXPECT_EQ(read[1].UE_Flag, 0x00010003);
    EXPECT_EQ(db.Scalar(CString(
                  u"SELECT MAX(UE_Ord) FROM SYS_BPS_USERELEMENTS WHERE UE_Cat=N'Permision'")),
              CString(u"1"));
    CUserElements masked;
    // Mask 0x1 asks for elements with that bit. The initiator lost it on reading, so bob's element
    // alone remains; mask 0 above filters nothing.
    CMemUserElements(0, db.Conn(), FALSE).GetWorkflowPermissions(masked, wf, 0x1);
    EXPECT_EQ(masked.GetSize(), 1);
}

TEST_P(UserElementTest, OwnerCascades) {
    CBNode node;
    node.NODE_WfCatName = u"Buy";
    node.NODE_WfName = u"Order";
    node.NODE_NodeName = u"Check";
    CUserElements list;
    list.Add(Element(0, u"bob", u"", 0, u""));
    list.InsertAsReceptor(db.Conn(), node);
    // Gives Sell a list of its own before Buy is renamed to it.
    node.NODE_WfCatName = u"Sell";
    list.InsertAsTo(db.Conn(), node);

    RenameWorkflowCatInUserElements(db.Conn(), CString(u"Buy"),
                                    CString(u"Sell"));  // Sell's first go
    EXPECT_EQ(
        db.Scalar(CString(u"SELECT COUNT(*) FROM SYS_BPS_USERELEMENTS WHERE UE_CatSPM1=N'Sell'")),
        CString(u"1"));
    EXPECT_EQ(
        db.Scalar(CString(u"SELECT UE_Cat FROM SYS_BPS_USERELEMENTS WHERE UE_CatSPM1=N'Sell'")),
        CString(u"Receptor"));

    // Goes by the account an element names, not by its owner, so it reaches the row just moved to
    // Sell.
    DeleteAccountUserElements(db.Conn(), CString(u"bob"));
    EXPECT_EQ(db.Scalar(CString(u"SELECT COUNT(*) FROM SYS_BPS_USERELEMENTS WHERE UE_SPM1=N'bob'")),
              CString(u"0"));
}

INSTANTIATE_TEST_SUITE_P(Backends, UserElementTest,
                         ::testing::Values(DbBackend::SQLite, DbBackend::PostgreSQL),
                         tessaron::testing::BackendTestName);

}  // namespace

}  // namespace tessaron::server
