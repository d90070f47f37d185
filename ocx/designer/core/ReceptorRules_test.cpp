#include "ocx/designer/core/ReceptorRules.h"

#include <gtest/gtest.h>

namespace daskin {
namespace {

const char16_t* const kWaiting =
    u"Waiting for input: fill in the chosen row (the ... button picks a user or a group), then OK.";

// Every user type and relation through the dialog's choice: the element built, whether it is
// valid and the result line.
TEST(ReceptorRules, EveryChoiceBuildsItsElement) {
    struct Case {
        std::set<UINT> checked;
        std::map<UINT, CString> texts;
        LONG type, relType;
        const char16_t *spm1, *spm2, *relSpm1;
        bool valid;
        const char16_t* shown;  // result line
    };
    const Case kCases[] = {
        {{1053}, {{253, u"ada"}}, 0, 0, u"ada", u"", u"", true, u"ada"},
        {{1053}, {}, 0, 0, u"", u"", u"", false, kWaiting},
        {{1049}, {}, 1, 0, u"", u"", u"", true, u"Initiator"},
        {{1039},
         {{256, u"Sales"}, {1046, u"Manager"}},
         2,
         0,
         u"Sales",
         u"Manager",
         u"",
         true,
         u"Manager of Sales"},
        {{1039}, {{256, u"Sales"}}, 2, 0, u"Sales", u"", u"", false, kWaiting},
        {{1040}, {{1050, u"Clerk"}}, 3, 0, u"Clerk", u"", u"", true, u"Clerk"},
        {{1042}, {{1051, u"Check"}}, 4, 0, u"Check", u"", u"", true, u"Processor of step Check"},
        {{1118},
         {{1059, u"Orders"}, {1060, u"Owner"}},
         5,
         0,
         u"Orders",
         u"Owner",
         u"",
         true,
         u"User/users specify in form field <Orders.Owner>"},
        {{1055}, {{259, u"Sales"}}, 6, 0, u"Sales", u"", u"", true, u"All leader of Sales"},
        {{1056},
         {{261, u"Sales"}, {1048, u"Boss"}},
         7,
         0,
         u"Sales",
         u"Boss",
         u"",
         true,
         u"all Boss in Sales"},
        {{1052}, {{257, u"Sales"}}, 8, 0, u"Sales", u"", u"", true, u"Member of Sales"},
        {{1044}, {}, 9, 0, u"", u"", u"", true, u"All participator of the task"},
        {{1043}, {}, 10, 0, u"", u"", u"", true, u"Every one in the company"},
        // Relations; a checked "Use Relationship" without a relation radio is "Leader".
        {{1053, 251, 1119},
         {{253, u"ada"}},
         0,
         1,
         u"ada",
         u"",
         u"",
         true,
         u"Supervisor of \"ada\""},
        {{1053, 251},
         {{253, u"ada"}, {1058, u"Boss"}},
         0,
         2,
         u"ada",
         u"",
         u"Boss",
         true,
         u"Boss of \"ada\""},
        {{1049, 251}, {}, 1, 2, u"", u"", u"", false, kWaiting},
        {{1053, 251, 1057},
         {{253, u"ada"}, {1047, u"Team"}},
         0,
         3,
         u"ada",
         u"",
         u"Team",
         true,
         u"Co-worker in same Team with \"ada\""},
        // Relation radios count only while "Use Relationship" is checked.
        {{1053, 1057}, {{253, u"ada"}, {1047, u"Team"}}, 0, 0, u"ada", u"", u"", true, u"ada"},
        // Texts of rows not chosen are ignored; nothing checked builds type -1.
        {{1040}, {{1050, u"Clerk"}, {253, u"ada"}}, 3, 0, u"Clerk", u"", u"", true, u"Clerk"},
        {{}, {{253, u"ada"}}, -1, 0, u"", u"", u"", false, kWaiting},
    };
    for (const Case& c : kCases) {
        ReceptorChoice choice{c.checked, c.texts};
        CUserElement element;
        element.UE_SPM3 = u"stale";
        BuildElement(choice, element);
        SCOPED_TRACE(CString(c.shown).ToUtf8());
        EXPECT_EQ(element.UE_UserType, c.type);
        EXPECT_EQ(element.UE_RelType, c.relType);
        EXPECT_EQ(element.UE_SPM1, CString(c.spm1));
        EXPECT_EQ(element.UE_SPM2, CString(c.spm2));
        EXPECT_TRUE(element.UE_SPM3.IsEmpty());
        EXPECT_EQ(element.UE_RelSPM1, CString(c.relSpm1));
        bool valid = false;
        EXPECT_EQ(ReceptorResultText(element, valid), CString(c.shown));
        EXPECT_EQ(valid, c.valid);
        // What is built shows again as the same choice.
        if (c.type >= 0) {
            ReceptorChoice again = ChoiceOfElement(element);
            CUserElement rebuilt;
            BuildElement(again, rebuilt);
            EXPECT_TRUE(rebuilt == element);
        }
    }
    // Building with "Use Relationship" and no relation radio checks "Leader".
    ReceptorChoice choice{{1049, 251}, {}};
    CUserElement element;
    BuildElement(choice, element);
    EXPECT_TRUE(choice.IsChecked(1054));
}

TEST(ReceptorRules, NewElementOpensAsInitiatorThroughItsLeader) {
    CUserElement fresh;  // type 1, relation 2 after reset
    ReceptorChoice choice = ChoiceOfElement(fresh);
    EXPECT_TRUE(choice.IsChecked(1049));
    EXPECT_TRUE(choice.IsChecked(kUseRelationship));
    EXPECT_TRUE(choice.IsChecked(1054));
    const auto enabled = ReceptorEnables(choice, {});
    EXPECT_TRUE(enabled.at(1058));
    EXPECT_FALSE(enabled.at(1047));
    EXPECT_FALSE(enabled.at(253));
    CUserElement built;
    BuildElement(choice, built);
    bool valid = true;
    ReceptorResultText(built, valid);
    EXPECT_FALSE(valid);
    choice.texts[1058] = u"Boss";
    BuildElement(choice, built);
    ReceptorResultText(built, valid);
    EXPECT_TRUE(valid);
}

TEST(ReceptorRules, DisabledTypesAndEnables) {
    CUserElement element(4, u"Check", CString(), CString(), 0, CString());
    ReceptorChoice choice = ChoiceOfElement(element);
    const auto enabled = ReceptorEnables(choice, {1, 4, 9});
    EXPECT_FALSE(enabled.at(1049));
    EXPECT_FALSE(enabled.at(1042));
    EXPECT_FALSE(enabled.at(1044));
    EXPECT_TRUE(enabled.at(1053));
    EXPECT_FALSE(choice.IsChecked(1042));  // unchecked: cannot be confirmed as it is
    EXPECT_FALSE(enabled.at(1051));
    EXPECT_FALSE(enabled.at(1119));  // relation radios follow "Use Relationship"
    CUserElement built;
    BuildElement(choice, built);
    EXPECT_EQ(built.UE_UserType, -1);

    ReceptorChoice group{{1039}, {}};
    const auto on = ReceptorEnables(group, {});
    EXPECT_TRUE(on.at(256));
    EXPECT_TRUE(on.at(255));
    EXPECT_TRUE(on.at(1046));
    EXPECT_FALSE(on.at(1060));
}

TEST(ReceptorRules, UseRelationshipFollowsTheClickedType) {
    EXPECT_TRUE(UseRelationshipAfterClick(1, 0, 0));   // Initiator checks it
    EXPECT_FALSE(UseRelationshipAfterClick(3, 0, 1));  // any other clears it
    EXPECT_TRUE(UseRelationshipAfterClick(3, 3, 2));   // back to the opened type: its own
    EXPECT_FALSE(UseRelationshipAfterClick(1, 1, 0));
}

CUserElement Group(LONG type, const char16_t* group, bool exclude = false) {
    CUserElement e(type, group, CString(), CString(), 0, CString());
    e.SetExcludeFlag(exclude ? 1 : 0);
    return e;
}

TEST(ReceptorRules, MergeOnAddAndEdit) {
    CUserElements list;
    list.Add(Group(8, u"Sales"));
    list.Add(Group(8, u"Audit"));
    list.Add(Group(6, u"Sales"));
    // An equal rule in other letter case overwrites the row, with its exclude mark.
    EXPECT_EQ(MergeAddedReceptor(list, Group(8, u"AUDIT", true)), 1);
    ASSERT_EQ(list.GetSize(), 3);
    EXPECT_TRUE(list[1].IsExcludeFlagSeted());
    EXPECT_EQ(list[1].UE_SPM1, CString(u"AUDIT"));
    EXPECT_EQ(MergeAddedReceptor(list, Group(8, u"Board")), 3);
    ASSERT_EQ(list.GetSize(), 4);

    // Editing row 2 into a copy of row 0 removes row 0; the edited rule moves one row up.
    EXPECT_EQ(MergeEditedReceptor(list, 2, Group(8, u"sales")), 1);
    ASSERT_EQ(list.GetSize(), 3);
    EXPECT_EQ(list[0].UE_SPM1, CString(u"AUDIT"));
    EXPECT_EQ(list[1].UE_SPM1, CString(u"sales"));
    // Editing into a copy of a later row removes that one; the edited row stays.
    EXPECT_EQ(MergeEditedReceptor(list, 0, Group(8, u"board")), 0);
    ASSERT_EQ(list.GetSize(), 2);
    EXPECT_EQ(list[1].UE_SPM1, CString(u"sales"));
    // Editing a rule into itself keeps everything.
    EXPECT_EQ(MergeEditedReceptor(list, 1, Group(8, u"Sales")), 1);
    EXPECT_EQ(list.GetSize(), 2);
    EXPECT_EQ(MergeEditedReceptor(list, 5, Group(8, u"x")), -1);
}

}  // namespace
}  // namespace daskin
