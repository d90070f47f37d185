/*
 * Checks the sheet rules mostly through tables of cases, each row pairing an input with the result
 * expected from it. Small builders make the action lists and columns, so that a case needs to name
 * only the values that matter. Some tests carry state from step to step: the position map is
 * changed by successive calls, the keypad feeds each text and caret into the next insertion, and
 * map rows are built, edited and split again. The time texts run once per locale and put the
 * process locale back at the end.
 */
#include "ocx/designer/core/SheetRules.h"

#include <gtest/gtest.h>

#include <clocale>

namespace daskin {
namespace {

using tessaron::client::CAction;
using tessaron::client::CActions;

CActions Actions(std::initializer_list<const char16_t*> names) {
    CActions actions;
    for (const char16_t* name : names) actions.Add(CAction(name, 0, 0, 0));
    return actions;
}

// Joins the names without separators, so the order of one-letter actions can be compared as a
// single string such as "BCA".
CString Names(const CActions& actions) {
    CString out;
    for (int i = 0; i < actions.GetSize(); ++i) out += actions[i].ACT_ActionName;
    return out;
}

TEST(SheetRules, ActionPositionMap) {
    struct Case {
        std::vector<int> selected;
        bool up;
        const char16_t* order;
        // Indexed by the original position: {2, 0, 1} says that A now stands at 2, B at 0 and C at
        // 1.
        std::vector<int> map;
        std::vector<int> selectedAfter;
    };
    // In the first case B passes A, giving BAC and the map {1, 0, 2}; then C passes A, giving BCA
    // and {2, 0, 1}. Moving down works from the bottom row upwards, so in the fifth case B moves
    // before A and the block stays together.
    const Case kCases[] = {
        {{1, 2}, true, u"BCA", {2, 0, 1}, {0, 1}},
        {{0}, true, u"ABC", {0, 1, 2}, {0}},        // row 0 never moves up
        {{2}, false, u"ABC", {0, 1, 2}, {2}},       // the last never down
        {{0, 1}, true, u"ABC", {0, 1, 2}, {0, 1}},  // a block at the top stays as it is
        {{0, 1}, false, u"CAB", {1, 2, 0}, {1, 2}},
        {{0, 2}, false, u"BAC", {1, 0, 2}, {1, 2}},
    };
    for (const Case& c : kCases) {
        // List and map are built anew for each case because MoveRows changes both in place.
        CActions actions = Actions({u"A", u"B", u"C"});
        ActionPositionMap map = IdentityPositions(3);
        EXPECT_EQ(MoveRows(actions, c.selected, c.up, &map), c.selectedAfter);
        EXPECT_EQ(Names(actions), CString(c.order));
        EXPECT_EQ(map, c.map);
    }
    ActionPositionMap map = IdentityPositions(3);
    // The entry for B becomes -1 and C, formerly at 2, closes up to 1.
    ForgetPosition(map, 1);  // B removed
    EXPECT_EQ(map, (ActionPositionMap{0, -1, 1}));
    // B's -1 must survive this second removal, while C closes up from 1 to 0.
    ForgetPosition(map, 0);  // then A
    EXPECT_EQ(map, (ActionPositionMap{-1, -1, 0}));
    // No entry equals 5, so only the other half of the swap applies: the entry at 0 becomes 5.
    SwapPositions(map, 5, 0);  // an unknown position swaps nothing in
    EXPECT_EQ(map, (ActionPositionMap{-1, -1, 5}));
}

TEST(SheetRules, ActionRenameDuplicates) {
    const CActions actions = Actions({u"Approve", u"Reject"});
    struct Case {
        const char16_t* name;
        const char16_t* old;
        // The row left out of the search; -1 equals no row, so a new action is compared with the
        // whole list.
        int index;
        bool duplicate;
    };
    // "APPROVE" differs from the old name and is looked up, but its only match is the edited row
    // itself. "reject" meets row 1, which is not skipped.
    const Case kCases[] = {
        {u"Approve", u"Approve", 0, false},                               // unchanged: no lookup
        {u"APPROVE", u"Approve", 0, false},                               // letter case alone
        {u"reject", u"Approve", 0, true},   {u"approve", u"", -1, true},  // a new action
        {u"Post", u"", -1, false},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(IsDuplicateActionName(actions, c.name, c.old, c.index), c.duplicate)
            << CString(c.name).ToUtf8();
}

TEST(SheetRules, OrderText) {
    EXPECT_EQ(ParseOrderText(u"12"), 12);
    EXPECT_EQ(ParseOrderText(u"7x"), 7);
    EXPECT_EQ(ParseOrderText(u"abc"), 0);
    EXPECT_EQ(ParseOrderText(u""), 0);
    // Nine nines still fit below 2147483647; the tenth digit passes the limit and ends the
    // reading.
    EXPECT_EQ(ParseOrderText(u"99999999999999"), 0x7FFFFFFF);
}

// The parameter is the name of the locale to run under.
class TimeTexts : public ::testing::TestWithParam<const char*> {};

TEST_P(TimeTexts, ReadAndWrittenInTheCLocale) {
    // Under a comma-decimal desktop locale (when the machine has one) the texts stay the same.
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    // The empty parameter leaves the current locale in place. When setlocale fails it changes
    // nothing, so skipping here needs no restore.
    if (*GetParam() && !std::setlocale(LC_ALL, GetParam())) GTEST_SKIP() << GetParam();
    struct Case {
        const char16_t* text;
        LONG kind;
        double hours;
        const char16_t* field;
        const char16_t* shown;
    };
    // "2,5" stops at the comma and gives 2 even where the comma is the decimal sign. "0.09" is cut
    // to 0.0, not rounded up to 0.1, and "48." is a number without a fraction.
    const Case kCases[] = {
        {u"2.57", 0, 2.5, u"", u"2.5"},
        {u"-1", 1, 0.0, u"-1", u"-1"},
        {u"12abc", 0, 12.0, u"", u"12.0"},
        {u"Orders.Hours", 1, 0.0, u"Orders.Hours", u"Orders.Hours"},
        {u"", 0, 0.0, u"", u"0.0"},
        {u"2,5", 0, 2.0, u"", u"2.0"},
        {u"0.09", 0, 0.0, u"", u"0.0"},
        {u"48.", 0, 48.0, u"", u"48.0"},
    };
    for (const Case& c : kCases) {
        const TimeValue value = ParseTimeText(c.text);
        EXPECT_EQ(value.kind, c.kind) << CString(c.text).ToUtf8();
        EXPECT_DOUBLE_EQ(value.hours, c.hours) << CString(c.text).ToUtf8();
        EXPECT_EQ(value.field, CString(c.field));
        // Prints the parsed value again: hours always show one decimal, while a field name comes
        // back unchanged and its hours are ignored.
        EXPECT_EQ(TimeText(value.kind, value.hours, value.field), CString(c.shown));
    }
    // Fixed notation writes 301 digits before the point here, which shows that the buffer is large
    // enough. Only the start is compared, because the later digits are those of the nearest double
    // and not all zeros.
    EXPECT_EQ(TimeText(0, 1e300, CString()).Left(2), CString(u"10"));
    // The locale belongs to the whole process, so later tests would inherit it without this. The
    // EXPECT checks above do not leave the function, so this line is reached even when they fail.
    std::setlocale(LC_ALL, saved.c_str());
}

INSTANTIATE_TEST_SUITE_P(Locales, TimeTexts, ::testing::Values("", "de_DE.UTF-8"));

CColumn Column(const char16_t* table, const char16_t* name, const char16_t* type) {
    CColumn column;
    column.TableName = table;
    column.ColumnName = name;
    column.DataType = type;
    return column;
}

TEST(SheetRules, ConditionExpressions) {
    // The three columns stand for the three ways a type can go: quoted text, plain number, and a
    // type in neither list.
    const CColumn text = Column(u"Orders", u"Name", u"nvarchar");
    const CColumn number = Column(u"Orders", u"Amount", u"numeric");
    const CColumn date = Column(u"Orders", u"Due", u"datetime");
    const CString old(u"old");
    struct Case {
        const CColumn* picked;
        // Index into kConditionOperators: 1 is ">=", 2 is "=" and 5 is "<>". The values -1 and 6
        // lie just outside the list on either side.
        int op;
        const char16_t* value;
        ConditionOutcome outcome;
        const char16_t* expression;
    };
    // "5 or 1 = 1" appears twice on purpose: a numeric column refuses it, while a text column
    // keeps it whole between quotes.
    const Case kCases[] = {
        {&text, 2, u"Smith", ConditionOutcome::Built, u"Orders.F = 'Smith'"},
        {&number, 1, u"5", ConditionOutcome::Built, u"Orders.F >= 5"},
        {&number, 5, u"12.5", ConditionOutcome::Built, u"Orders.F <> 12.5"},
        {&text, 2, u"O'Brien", ConditionOutcome::QuoteInText, u"old"},
        {&number, 2, u"5 or 1 = 1", ConditionOutcome::NotANumber, u"old"},
        {&number, 2, u"1.2.3", ConditionOutcome::NotANumber, u"old"},
        {&number, 2, u"-5", ConditionOutcome::NotANumber, u"old"},
        {&number, 2, u".", ConditionOutcome::NotANumber, u"old"},
        {&text, 2, u"5 or 1 = 1", ConditionOutcome::Built, u"Orders.F = '5 or 1 = 1'"},
        {&date, 2, u"1", ConditionOutcome::Unchanged, u"old"},
        {nullptr, 2, u"5", ConditionOutcome::Unchanged, u"old"},  // typed by hand
        {&text, -1, u"5", ConditionOutcome::Unchanged, u"old"},
        {&text, 6, u"5", ConditionOutcome::Unchanged, u"old"},
        {&text, 2, u"", ConditionOutcome::Unchanged, u"old"},
    };
    for (const Case& c : kCases) {
        const ConditionResult result =
            BuildConditionExpression(old, u"Orders.F", c.op, c.value, c.picked);
        EXPECT_EQ(result.outcome, c.outcome) << CString(c.value).ToUtf8();
        // Cases that build nothing must still hand back "old", so a refusal does not lose the
        // existing condition.
        EXPECT_EQ(result.expression, CString(c.expression)) << CString(c.value).ToUtf8();
    }
    EXPECT_NE(ConditionRefusalText(ConditionOutcome::QuoteInText), 0u);
    EXPECT_NE(ConditionRefusalText(ConditionOutcome::NotANumber), 0u);
    EXPECT_EQ(ConditionRefusalText(ConditionOutcome::Built), 0u);
}

TEST(SheetRules, KeypadSpacing) {
    // 1, 2, ".", 5 form one number; "and" is spaced on both sides; what follows it joins after
    // the space.
    struct Step {
        UINT id;
        const char16_t* text;
    };
    // "and" adds its own space in front because "5" precedes it. The bracket then finds a space
    // already there and adds only the one behind, and the "3" adds none at all.
    const Step kSteps[] = {
        {301, u"1"},
        {302, u"12"},
        {306, u"12."},
        {299, u"12.5"},
        {290, u"12.5 and "},
        {305, u"12.5 and ( "},
        {303, u"12.5 and ( 3"},
        {286, u"12.5 and ( 3 = "},
        {294, u"12.5 and ( 3 = ) "},
    };
    CString text;
    int caret = 0;
    for (const Step& step : kSteps) {
        // Equal start and end mean that nothing is selected, so the token is inserted at the
        // caret.
        const TokenInsert next =
            InsertConditionToken(text, caret, caret, ConditionPadToken(step.id));
        text = next.text;
        caret = next.caret;
        EXPECT_EQ(text, CString(step.text)) << step.id;
        EXPECT_EQ(caret, text.GetLength());
    }
    // A token after a word gets a space in front; the selection is replaced.
    EXPECT_EQ(InsertConditionToken(u"a>b", 1, 2, u">=").text, CString(u"a >= b"));
    EXPECT_EQ(InsertConditionToken(u"x", 1, 1, u"7").text, CString(u"x 7"));
    EXPECT_EQ(InsertConditionToken(u"", 0, 0, u"not").text, CString(u"not "));
    // Both ends are out of range and reversed; they are clamped to 2, the end of "ab", and the
    // digit is spaced off from the "b".
    EXPECT_EQ(InsertConditionToken(u"ab", 9, -3, u"1").text, CString(u"ab 1"));
    EXPECT_TRUE(ConditionPadToken(kPadClear).IsEmpty());
    EXPECT_EQ(ConditionPadToken(307), CString(u"0"));
    EXPECT_EQ(ConditionPadToken(309), CString(u"xor"));
}

TEST(SheetRules, WizardFlows) {
    using namespace wizard;
    EXPECT_EQ(WizardFlow(1), (std::vector<UINT>{kIntro, kType, kTables, kFields, kXml, kXmlTag}));
    EXPECT_EQ(WizardFlow(2),
              (std::vector<UINT>{kIntro, kType, kWebTag, kTables, kFields, kWebFields}));
    EXPECT_EQ(WizardFlow(3),
              (std::vector<UINT>{kIntro, kType, kTables, kFields, kDbDsn, kDbFields}));
    EXPECT_EQ(WizardFlow(4), (std::vector<UINT>{kIntro, kType, kFileTag}));
    // An unknown kind has no page after kType. The flow holds neither kNone nor kFinish, so it
    // simply ends there.
    EXPECT_EQ(WizardFlow(-1), (std::vector<UINT>{kIntro, kType}));
    for (UINT last : {kXmlTag, kWebFields, kDbFields, kFileTag})
        for (int kind = 1; kind <= 4; ++kind) EXPECT_EQ(WizardNext(last, kind), kFinish);
    // Back: Tables goes to Type in every flow, also the Web flow that came from WebTag.
    EXPECT_EQ(WizardBack(kTables), kType);
    EXPECT_EQ(WizardBack(kWebTag), kType);
    EXPECT_EQ(WizardBack(kWebFields), kFields);
    EXPECT_EQ(WizardBack(kDbDsn), kFields);
    EXPECT_EQ(WizardBack(kDbFields), kDbDsn);
    EXPECT_EQ(WizardBack(kFileTag), kType);
    EXPECT_EQ(WizardBack(kXmlTag), kXml);
    EXPECT_EQ(WizardBack(kIntro), kNone);
}

TEST(SheetRules, XmlTemplates) {
    CColumns fields;
    fields.Add(Column(u"Orders", u"Amount", u""));
    fields.Add(Column(u"Staff", u"Name", u""));
    fields.Add(Column(u"", u"Loose", u""));         // no table: left out
    // Comes after a field of another table and in different letter case, so it tests the grouping:
    // the line belongs under Orders, yet its placeholder keeps the spelling "orders".
    fields.Add(Column(u"orders", u"Amount", u""));  // the same table, a field twice
    const CString expected =
        u"<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n"
        u"<FormData>\r\n"
        u"        <Orders>\r\n"
        u"                <Amount><%=Orders.Amount%></Amount>\r\n"
        u"                <Amount><%=orders.Amount%></Amount>\r\n"
        u"        </Orders>\r\n"
        u"        <Staff>\r\n"
        u"                <Name><%=Staff.Name%></Name>\r\n"
        u"        </Staff>\r\n"
        u"</FormData>\r\n";
    EXPECT_EQ(BuildXmlTemplate(fields), expected);
    // Without fields the declaration and the outer element remain, so the template is still a
    // complete document.
    EXPECT_EQ(BuildXmlTemplate(CColumns()),
              CString(u"<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n<FormData>\r\n"
                      u"</FormData>\r\n"));
}

TEST(SheetRules, MapRows) {
    CStringArray sources, targets;
    sources.Add(u"Orders.Amount");
    targets.Add(u"amount  ");
    sources.Add(u"Orders.Name");
    targets.Add(u"");
    std::vector<MapRow> rows = MapRowsFromPairs(sources, targets, kSheetMapPad);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].name, CString(u"Orders.Amount  "));
    // The second target is empty, which is enough to make the whole set incomplete.
    EXPECT_TRUE(AnyMapValueEmpty(rows));
    rows[1].value = u"name ";
    EXPECT_FALSE(AnyMapValueEmpty(rows));
    CStringArray left, right;
    // Removes the two pad spaces on the left as well as the spaces that came with "amount  " and
    // "name " on the right.
    PairsFromMapRows(rows, left, right);
    EXPECT_EQ(left[0], CString(u"Orders.Amount"));
    EXPECT_EQ(right[0], CString(u"amount"));
    EXPECT_EQ(right[1], CString(u"name"));

    CColumns fields;
    fields.Add(Column(u"Orders", u"Amount", u""));
    const std::vector<MapRow> web = MapRowsFromFields(fields, true);
    // Eight spaces follow the name here, against two in the rows above; the value beside it
    // carries no padding.
    EXPECT_EQ(web[0].name, CString(u"Orders.Amount        "));
    EXPECT_EQ(web[0].value, CString(u"Orders.Amount"));
    EXPECT_TRUE(MapRowsFromFields(fields, false)[0].value.IsEmpty());
}

TEST(SheetRules, FtpServerTextsAndPaths) {
    struct Case {
        const char16_t* text;
        bool ok;
        const char* host;
        const char* port;
        const char* path;
    };
    const Case kCases[] = {
        {u"ftp.example.org", true, "ftp.example.org", "", "/"},
        {u"127.0.0.1:2121", true, "127.0.0.1", "2121", "/"},
        {u"ftp://Files.Example.org:2121/a/b", true, "files.example.org", "2121", "/a/b"},
        {u"ftps://host/x", true, "host", "", "/x"},
        {u"http://host/x", false, "", "", ""},
        {u"", false, "", "", ""},
        {u"ftp://", false, "", "", ""},
    };
    for (const Case& c : kCases) {
        FtpServerParts parts;
        EXPECT_EQ(ParseFtpServerText(c.text, parts), c.ok) << CString(c.text).ToUtf8();
        if (!c.ok) continue;
        EXPECT_EQ(parts.host, c.host);
        EXPECT_EQ(parts.port, c.port);
        // An empty path and "/" both count as the root, so the cases do not depend on which of
        // them the parser returns.
        EXPECT_EQ(parts.path.empty() ? std::string("/") : parts.path, c.path);
    }
    EXPECT_EQ(FtpChildPath(u"/", u"a"), CString(u"/a"));
    EXPECT_EQ(FtpChildPath(u"/a", u"b"), CString(u"/a/b"));
    EXPECT_EQ(SplitFtpPath(u"//a///b/"), (std::vector<CString>{u"a", u"b"}));
    EXPECT_TRUE(SplitFtpPath(u"/").empty());
}

TEST(SheetRules, PrefixSearch) {
    const std::vector<CString> entries = {u"Approve", u"apply", u"Reject"};
    // Both "Approve" and "apply" begin with "ap"; the lower index wins.
    EXPECT_EQ(PrefixSearch(entries, u"ap"), 0);
    EXPECT_EQ(PrefixSearch(entries, u"APPL"), 1);
    EXPECT_EQ(PrefixSearch(entries, u"x"), -1);
    EXPECT_EQ(PrefixSearch(entries, u""), -1);  // an empty text selects nothing
}

}  // namespace
}  // namespace daskin
