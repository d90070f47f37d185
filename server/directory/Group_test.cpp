/*
 * Runs the group tree against database tables on two backends. Each test starts from the fixture's
 * organisation, with Corp as the root above IT and Sales, changes or extends it through CGroup or
 * by direct SQL where needed, and checks the outcome through the cached reads or with a query.
 * Rows written by direct SQL are sure to show up in cached reads once the caches have been marked
 * for reload, so that call stands between the two.
 */
#include "server/directory/Group.h"

#include <gtest/gtest.h>

#include "foundation/records/BPException.h"
#include "foundation/records/testing/TestSupport.h"
#include "server/directory/MemCaches.h"
#include "server/directory/User.h"
#include "server/directory/testing/DirectoryFixture.h"

namespace tessaron::server {

using tessaron::testing::CodeOf;

namespace {

// Puts the separator before an entry once the text so far is non-empty, so an empty list gives an
// empty string and a leading empty entry leaves no comma.
template <class List, class F>
std::string Join(const List& list, F text) {
    std::string s;
    for (const auto& e : list) s += (s.empty() ? "" : ",") + text(e).ToUtf8();
    return s;
}
std::string Names(const CGroups& g) {
    return Join(g, [](const CGroup& x) { return x.GROUP_Name; });
}

class GroupTest : public tessaron::testing::OrganisationTest {
protected:
    CGroup Open(const char16_t* name) {
        CGroup g;
        g.Open(0, db.Conn(), CString(name));
        return g;
    }
    std::string Roots() {
        CGroups roots;
        roots.OpenRootGroups(0, db.Conn());
        return Names(roots);
    }
    std::string Below(const char16_t* name, int all) {
        CGroups out;
        Open(name).GetChildGroups(0, db.Conn(), out, all);
        return Names(out);
    }
    // Asks the database itself, past the caches, and returns the value as text: a count arrives as
    // "1", a boolean as "False".
    CString Q(const char16_t* sql) { return db.Scalar(CString(sql)); }
};

TEST_P(GroupTest, TreeReads) {
    struct Case {
        const char16_t* group;
        int all;
        const char* below;
    } const kCases[] = {{u"Corp", 0, "IT,Sales"},
                        {u"Corp", 1, "Helpdesk,IT,Sales,SalesEast"},  // name order, not tree order
                        {u"sales", 1, "SalesEast"},
                        {u"SalesEast", 1, ""}};
    for (const Case& c : kCases)
        EXPECT_EQ(Below(c.group, c.all), c.below) << CString(c.group).ToUtf8();
    EXPECT_EQ(Roots(), "Corp");

    CGroupLeaders nearest;
    nearest.OpenNearest(0, db.Conn(), Open(u"Helpdesk"), CString(u"manager"));
    EXPECT_EQ(nearest.GetSize(), 1);
    EXPECT_EQ(nearest[0].GPLD_User, CString(u"itboss"));
    // The list still holds itboss from the call before, so a size of 0 also proves that
    // OpenNearest empties it.
    nearest.OpenNearest(0, db.Conn(), Open(u"Helpdesk"), CString(u"Janitor"));
    EXPECT_EQ(nearest.GetSize(), 0);

    CGroupLeaderTypes titles;
    titles.Open(0, db.Conn());
    EXPECT_EQ(Join(titles, [](const CGroupLeaderType& t) { return t.Name; }), "CEO,Manager,Deputy");
    CGroupTypes types;
    types.Open(0, db.Conn());
    EXPECT_EQ(Join(types, [](const CGroupType& t) { return t.Name; }), "Company,Team,Dept");
}

TEST_P(GroupTest, InsertKeepsLeaderOrderAndThePrimaryRule) {
    CGroup g;
    g.GROUP_Name = u"West";
    g.GROUP_Parent = u"Sales";
    CGroupLeaders leaders;
    // zed comes before alice, so a read sorted by name would turn them round and fail the check
    // below. zed also has no account, which gives the empty user at index 0.
    for (const char16_t* u : {u"zed", u"alice"}) {
        CGroupLeader l;
        l.GPLD_User = u;
        l.GPLD_JobTitle = u"Lead";
        leaders.Add(l);
    }
    CGroupMembers members;
    // The group name given here must not survive: the query on bob's primary row below expects
    // West, the name of the group being inserted.
    members.Add(CGroupMember(CString(u"ignored"), CString(u"bob"), 1));
    g.Insert(0, db.Conn(), leaders, members, 0);
    MarkAllCachesForReload();

    CGroupLeaders read;
    Open(u"West").GetLeaders(0, db.Conn(), read);
    EXPECT_EQ(Join(read, [](const CGroupLeader& l) { return l.GPLD_User; }), "zed,alice");
    CUsers users;
    read.GetUsers(0, db.Conn(), users);
    ASSERT_EQ(users.GetSize(), 2);  // an unknown account gives an empty user in its place
    EXPECT_FALSE(users[0].IsValid());
    EXPECT_EQ(users[1].USER_Account, CString(u"alice"));
    // alice's leader row took the primary flag from her SalesEast membership; bob's new one too.
    EXPECT_EQ(Q(u"SELECT GPMEM_IsPrimTerm FROM SYS_BPS_GPMEMLNK WHERE GPMEM_User=N'alice'"),
              CString(u"False"));
    EXPECT_EQ(
        Q(u"SELECT COUNT(*) FROM SYS_BPS_GPMEMLNK WHERE GPMEM_User=N'bob' AND GPMEM_IsPrimTerm=1"),
        CString(u"1"));
    EXPECT_EQ(Q(u"SELECT GPMEM_Group FROM SYS_BPS_GPMEMLNK WHERE GPMEM_User=N'bob' AND "
                u"GPMEM_IsPrimTerm=1"),
              CString(u"West"));

    // The same name again is refused because West now stands in the tree; the unnamed group gets
    // the same code for its empty name.
    EXPECT_EQ(CodeOf([&] { g.Insert(0, db.Conn(), leaders, members, 0); }), kErrGroupInUse);
    CGroup unnamed;
    EXPECT_EQ(CodeOf([&] { unnamed.Insert(0, db.Conn(), leaders, members, 0); }), kErrGroupInUse);
}

TEST_P(GroupTest, InsertOverAnOrphanPurgesIt) {
    // Nowhere has no row, so Lost and LostChild hang below a missing parent. Insert may therefore
    // reuse the name, but has to clear the old subtree and its links, or LostChild would reappear
    // below the new group.
    db.Exec(
        CString(u"INSERT INTO SYS_BPS_GROUPS (GROUP_Name,GROUP_Parent) VALUES (N'Lost',N'Nowhere'),"
                u"(N'LostChild',N'Lost');\n"
                u"INSERT INTO SYS_BPS_GPMEMLNK (GPMEM_Group,GPMEM_User,GPMEM_IsPrimTerm) VALUES "
                u"(N'LostChild',N'x',0)"));
    MarkAllCachesForReload();
    CGroup g(CString(u"lost"));
    CGroupLeaders none;
    CGroupMembers noMembers;
    g.Insert(0, db.Conn(), none, noMembers, 0);
    EXPECT_EQ(Q(u"SELECT COUNT(*) FROM SYS_BPS_GROUPS WHERE GROUP_Name=N'LostChild'"),
              CString(u"0"));
    EXPECT_EQ(Q(u"SELECT COUNT(*) FROM SYS_BPS_GPMEMLNK WHERE GPMEM_Group=N'LostChild'"),
              CString(u"0"));
    EXPECT_EQ(Q(u"SELECT GROUP_Name FROM SYS_BPS_GROUPS WHERE GROUP_Name=N'lost'"),
              CString(u"lost"));
}

TEST_P(GroupTest, RenameMovesChildrenAndLinkRows) {
    db.Exec(
        CString(u"INSERT INTO SYS_BPS_USERELEMENTS "
                u"(UE_Cat,UE_CatSPM1,UE_UserType,UE_SPM1,UE_RelType) VALUES "
                u"(N'Receptor',N'Buy',8,N'Sales',0)"));
    MarkAllCachesForReload();
    const auto before = DirectoryStatementCount();
    // Sales and SALES are the same name, so Rename has nothing to write. Open loads the group
    // cache marked above, and that is the one statement counted.
    Open(u"Sales").Rename(0, db.Conn(), CString(u"SALES"), 0);
    EXPECT_EQ(DirectoryStatementCount(), before + 1);  // the group cache's load only

    Open(u"Sales").Rename(0, db.Conn(), CString(u"Revenue"), 0);
    MarkAllCachesForReload();
    EXPECT_EQ(Below(u"Revenue", 0), "SalesEast");
    EXPECT_EQ(Below(u"Corp", 0), "IT,Revenue");
    CGroupLeaders leaders;
    Open(u"Revenue").GetLeaders(0, db.Conn(), leaders);
    EXPECT_EQ(leaders.GetSize(), 1);
    // A rule that names the group follows its new name, so that it neither grants nor denies
    // anything of its own after the rename.
    EXPECT_EQ(Q(u"SELECT UE_SPM1 FROM SYS_BPS_USERELEMENTS WHERE UE_UserType=8"),
              CString(u"Revenue"));

    EXPECT_EQ(CodeOf([&] { Open(u"Revenue").Rename(0, db.Conn(), CString(u"IT"), 0); }),
              kErrGroupInUse);
    EXPECT_EQ(CodeOf([&] { Open(u"Revenue").Rename(0, db.Conn(), CString(), 0); }), kErrGroupInUse);
}

TEST_P(GroupTest, RenameOntoANameOfItsOwnParentChainIsRefused) {
    // An orphan chain LostChild -> Lost -> Nowhere (no row): renaming onto a name of the chain
    // would delete the group's ancestors or the group itself.
    db.Exec(
        CString(u"INSERT INTO SYS_BPS_GROUPS (GROUP_Name,GROUP_Parent) VALUES (N'Lost',N'Nowhere'),"
                u"(N'LostChild',N'Lost')"));
    MarkAllCachesForReload();
    // The pairs cover a grandparent name without a row, a direct parent name without a row, and a
    // direct parent that has one; two differ in case from the stored name.
    const char16_t* const kCases[][2] = {
        {u"LostChild", u"nowhere"}, {u"Lost", u"Nowhere"}, {u"LostChild", u"LOST"}};
    for (const auto& c : kCases) {
        EXPECT_EQ(CodeOf([&] { Open(c[0]).Rename(0, db.Conn(), CString(c[1]), 0); }),
                  kErrGroupInUse)
            << CString(c[1]).ToUtf8();
        MarkCacheForReload(CacheId::Groups);
        EXPECT_EQ(
            Q(u"SELECT COUNT(*) FROM SYS_BPS_GROUPS WHERE GROUP_Name IN (N'Lost',N'LostChild')"),
            CString(u"2"));
    }
}

TEST_P(GroupTest, DeleteTakesTheSubtreeAlsoWhenMarkedBefore) {
    MarkAllCachesForReload();
    CGroup sales = Open(u"Sales");
    // Marked after Sales was opened, so Delete begins with a group cache due for reload and has to
    // load it before it can find SalesEast. Skipping that would leave the child and its link rows
    // behind.
    MarkCacheForReload(CacheId::Groups);
    sales.Delete(0, db.Conn(), TRUE);
    EXPECT_EQ(Q(u"SELECT COUNT(*) FROM SYS_BPS_GROUPS WHERE GROUP_Name IN (N'Sales',N'SalesEast')"),
              CString(u"0"));
    EXPECT_EQ(
        Q(u"SELECT COUNT(*) FROM SYS_BPS_GPLDLNK WHERE GPLD_Group IN (N'Sales',N'SalesEast')"),
        CString(u"0"));
    EXPECT_EQ(
        Q(u"SELECT COUNT(*) FROM SYS_BPS_GPMEMLNK WHERE GPMEM_Group IN (N'Sales',N'SalesEast')"),
        CString(u"0"));
    MarkAllCachesForReload();
    EXPECT_EQ(Below(u"Corp", 1), "Helpdesk,IT");
}

TEST_P(GroupTest, MovesKeepTheTreeFreeOfCycles) {
    struct Case {
        const char16_t* group;
        const char16_t* parent;
        DWORD code;
        const char* roots;
    } const kCases[] = {
        {u"Sales", u"Sales", kErrGroupInUse, "Corp"},
        {u"Sales", u"saleseast", kErrGroupInUse, "Corp"},  // under its own descendant
        {u"Corp", u"Helpdesk", kErrGroupInUse, "Corp"},
        {u"Sales", u"", 0, "Corp,Sales"},   // becomes a root
        {u"Sales", u"Nowhere", 0, "Corp"},  // an orphan
        {u"Sales", u"Helpdesk", 0, "Corp"},
    };
    // The cases run in order on the same tree, so each starts where the last accepted move left
    // Sales: first under Corp, then a root, then an orphan, at last under Helpdesk.
    for (const Case& c : kCases) {
        // An update that changes the parent is a move too; it must not get round the check.
        CGroupLeaders leaders;
        CGroupMembers members;
        CGroup updated = Open(c.group);
        updated.GetLeaders(0, db.Conn(), leaders);
        updated.GetMembers(0, db.Conn(), members);
        updated.GROUP_Parent = c.parent;
        // Update is tried on the refused moves only. An accepted one would have moved the group
        // already, and the MoveTo below would prove nothing.
        if (c.code != 0) {
            EXPECT_EQ(CodeOf([&] { updated.Update(0, db.Conn(), leaders, members); }), c.code)
                << CString(c.parent).ToUtf8();
        }
        EXPECT_EQ(CodeOf([&] { Open(c.group).MoveTo(0, db.Conn(), CString(c.parent)); }), c.code)
            << CString(c.parent).ToUtf8();
        MarkCacheForReload(CacheId::Groups);
        EXPECT_EQ(Roots(), c.roots) << CString(c.parent).ToUtf8();
    }
    EXPECT_EQ(Below(u"IT", 1), "Helpdesk,Sales,SalesEast");

    CGroup selfParent(CString(u"Loop"));
    // Loop has no row yet, so a search of the stored descendants would find nothing; the group's
    // own name has to be compared as well, without regard to case.
    selfParent.GROUP_Parent = u"loop";
    CGroupLeaders noLeaders;
    CGroupMembers noMembers;
    EXPECT_EQ(CodeOf([&] { selfParent.Insert(0, db.Conn(), noLeaders, noMembers, 0); }),
              kErrGroupInUse);
}

TEST_P(GroupTest, WalksEndOnACycleLeftInTheTable) {
    // Sales and SalesEast now name each other as parent, which cuts both off from Corp. Walks up
    // from them never reach a root, and walks down from Corp no longer meet them.
    db.Exec(
        CString(u"UPDATE SYS_BPS_GROUPS SET GROUP_Parent=N'SalesEast' WHERE GROUP_Name=N'Sales'"));
    MarkAllCachesForReload();
    EXPECT_FALSE(Open(u"SalesEast").IsInTree(0, db.Conn()));
    EXPECT_EQ(Below(u"Corp", 1), "Helpdesk,IT");
    CGroupLeaders nearest;
    nearest.OpenNearest(0, db.Conn(), Open(u"SalesEast"), CString(u"CEO"));
    EXPECT_EQ(nearest.GetSize(), 0);
}

// Walks over deep and wide trees: every group once, in name order, through the child index; a
// cycle stored by hand ends the walk instead of hanging it.
TEST_P(GroupTest, WalksOverDeepAndWideTrees) {
    constexpr int kDepth = 300;
    // The names go into the SQL text as they are, so they must hold no quote.
    auto add = [&](const CString& name, const CString& parent) {
        db.Exec(FormatString(CString(u"INSERT INTO SYS_BPS_GROUPS (GROUP_Name,GROUP_Parent) "
                                     u"VALUES (N'%s',N'%s')"),
                             name, parent));
    };
    // Three digits keep name order equal to chain order: Chain009 sorts before Chain010. The check
    // by index below depends on it.
    for (int i = 0; i < kDepth; ++i)
        add(FormatString(CString(u"Chain%03d"), i),
            i == 0 ? CString() : FormatString(CString(u"Chain%03d"), i - 1));
    // The leaves go in from 299 down to 0 and before their parent, so a result in rising order
    // comes from sorting and not from the order of insertion.
    for (int i = kDepth - 1; i >= 0; --i)
        add(FormatString(CString(u"Leaf%03d"), i), CString(u"Wide"));
    add(CString(u"Wide"), CString());
    add(CString(u"LoopA"), CString(u"LoopB"));
    add(CString(u"LoopB"), CString(u"LoopA"));
    // The Head sits at Chain010, so the search from Chain299 has to climb 289 levels to find it.
    db.Exec(
        CString(u"INSERT INTO SYS_BPS_GPLDLNK (GPLD_Group,GPLD_JobTitle,GPLD_User,"
                u"GPLD_IsPrimTitle,GPLD_Ord) VALUES (N'Chain010',N'Head',N'ceo',0,0)"));
    MarkAllCachesForReload();

    CGroups chain;
    Open(u"Chain000").GetChildGroups(0, db.Conn(), chain, 1);
    ASSERT_EQ(chain.GetSize(), kDepth - 1);
    for (int i = 1; i < kDepth; ++i)
        EXPECT_EQ(chain[i - 1].GROUP_Name, FormatString(CString(u"Chain%03d"), i));
    EXPECT_EQ(Below(u"Chain298", 1), "Chain299");
    EXPECT_EQ(Below(u"Chain100", 0), "Chain101");

    CGroups wide;
    Open(u"Wide").GetChildGroups(0, db.Conn(), wide, 1);
    ASSERT_EQ(wide.GetSize(), kDepth);
    for (int i = 0; i < kDepth; ++i)
        EXPECT_EQ(wide[i].GROUP_Name, FormatString(CString(u"Leaf%03d"), i));

    const CGroup deepest = Open(u"Chain299");
    EXPECT_TRUE(deepest.IsInTree(0, db.Conn()));
    EXPECT_TRUE(deepest.IsChildOf(0, db.Conn(), Open(u"Chain000"), TRUE));
    EXPECT_FALSE(Open(u"Chain000").IsChildOf(0, db.Conn(), deepest, TRUE));
    CGroupLeaders nearest;
    nearest.OpenNearest(0, db.Conn(), deepest, CString(u"head"));
    EXPECT_EQ(Join(nearest, [](const CGroupLeader& l) { return l.GPLD_Group; }), "Chain010");

    // LoopA is its own grandparent, yet the list stops at LoopB and does not return to the start.
    EXPECT_EQ(Below(u"LoopA", 1), "LoopB");
    EXPECT_FALSE(Open(u"LoopA").IsInTree(0, db.Conn()));
    EXPECT_FALSE(Open(u"LoopA").IsChildOf(0, db.Conn(), Open(u"Wide"), TRUE));
}

// Each test runs once per backend, so the SQL written in the tests has to work through the fixture
// on both.
INSTANTIATE_TEST_SUITE_P(Backends, GroupTest,
                         ::testing::Values(DbBackend::SQLite, DbBackend::PostgreSQL),
                         tessaron::testing::BackendTestName);

}  // namespace

}  // namespace tessaron::server
