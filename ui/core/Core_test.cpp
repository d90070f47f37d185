// The window-free rules of the UI library, one table each.
#include <gtest/gtest.h>

#include <map>

#include "ui/core/ListRules.h"
#include "ui/core/NumericRules.h"
#include "ui/core/TextLookup.h"

namespace zintab {
namespace {

// The integer count does not limit the result: "12345.678" with 3 and 2 keeps its five integer
// digits. Extra decimals are cut, not rounded, so "7.999" with none becomes "7", and leading zeros
// shrink to a single one. The 20-digit row is beyond 64-bit integers and the exact digits of a
// double, so the formatter has to work on the characters.
TEST(NumericRules, FormatTextKeepsSignAndEveryIntegerDigit) {
    struct Case {
        const char16_t* in;
        int integer, decimal;
        const char16_t* out;
    };
    const Case kCases[] = {
        {u"12", 3, 2, u"12.00"},
        {u"0012.5", 3, 2, u"12.50"},
        {u".5", 3, 2, u"0.50"},
        {u"12345.678", 3, 2, u"12345.67"},
        {u"-12345", 3, 2, u"-12345.00"},
        {u"-0.5", 3, 2, u"-0.50"},
        {u"", 3, 2, u"0.00"},
        {u"7.999", 3, 0, u"7"},
        {u"000", 3, 3, u"0.000"},
        {u"98765432109876543210", 3, 1, u"98765432109876543210.0"},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(FormatNumericText(c.in, {c.integer, c.decimal, true}), c.out)
            << CString(c.in).ToUtf8();
    }
}

// Each row presses one key in a field of three integer and two decimal digits and checks the
// verdict, the text and the caret. Room is counted per side of the point: "123.4" refuses a digit
// at caret 1 although a decimal place is free. A selection gives its room back first, so '9' over
// the "1" of "123" yields "923", and a point may replace the selected point.
TEST(NumericRules, KeyAcceptance) {
    struct Case {
        const char* what;
        const char16_t* text;
        int selStart, selEnd;
        char16_t ch;
        bool sign, readOnly, numeric;
        KeyVerdict verdict;
        const char16_t* after;  // text after the key (Default applied, or the rewrite)
        int caret;
    };
    const Case kCases[] = {
        {"digit into room", u"12", 2, 2, u'3', false, false, true, KeyVerdict::Default, u"123", 3},
        {"fourth integer digit", u"123", 3, 3, u'4', false, false, true, KeyVerdict::Refuse, u"123",
         3},
        {"digit over a selection", u"123", 0, 1, u'9', false, false, true, KeyVerdict::Default,
         u"923", 1},
        {"third decimal", u"1.23", 4, 4, u'4', false, false, true, KeyVerdict::Refuse, u"1.23", 4},
        {"second decimal", u"1.2", 3, 3, u'4', false, false, true, KeyVerdict::Default, u"1.24", 4},
        {"integer digit before full point", u"123.4", 1, 1, u'5', false, false, true,
         KeyVerdict::Refuse, u"123.4", 1},
        {"second point", u"1.2", 3, 3, u'.', false, false, true, KeyVerdict::Refuse, u"1.2", 3},
        {"point over the selected point", u"1.2", 1, 2, u'.', false, false, true,
         KeyVerdict::Default, u"1.2", 2},
        {"first point", u"12", 2, 2, u'.', false, false, true, KeyVerdict::Default, u"12.", 3},
        {"minus without sign", u"12", 2, 2, u'-', false, false, true, KeyVerdict::Refuse, u"12", 2},
        {"minus at the end", u"12", 2, 2, u'-', true, false, true, KeyVerdict::Rewrite, u"-12", 3},
        {"plus removes the minus", u"-12", 3, 3, u'+', true, false, true, KeyVerdict::Rewrite,
         u"12", 2},
        {"minus keeps one minus", u"-12", 1, 1, u'-', true, false, true, KeyVerdict::Rewrite,
         u"-12", 1},
        {"letter in numeric mode", u"12", 2, 2, u'a', false, false, true, KeyVerdict::Refuse, u"12",
         2},
        {"tab dropped", u"12", 2, 2, u'\t', false, false, true, KeyVerdict::Drop, u"12", 2},
        {"backspace", u"12", 2, 2, u'\b', false, false, true, KeyVerdict::Default, u"1", 1},
        {"apostrophe in plain mode", u"ab", 2, 2, u'\'', false, false, false, KeyVerdict::Refuse,
         u"ab", 2},
        {"letter in plain mode", u"ab", 2, 2, u'c', false, false, false, KeyVerdict::Default,
         u"abc", 3},
        {"read-only", u"ab", 2, 2, u'c', false, true, false, KeyVerdict::Refuse, u"ab", 2},
        {"caret before minus goes to the end", u"-1", 0, 0, u'2', true, false, true,
         KeyVerdict::Default, u"-12", 3},
    };
    for (const Case& c : kCases) {
        // Names the row in a failure, since the checks below are the same for all rows.
        SCOPED_TRACE(c.what);
        KeyContext context;
        context.readOnly = c.readOnly;
        context.numericMode = c.numeric;
        context.format = {3, 2, c.sign};
        EditState s{c.text, c.selStart, c.selEnd};
        const KeyResult r = NumericKey(s, c.ch, context);
        EXPECT_EQ(r.verdict, c.verdict);
        // The caret move must come before the key is applied. With "-1" and the caret at 0, '2'
        // would otherwise give "2-1"; moved to 2 first, it gives "-12" with the caret at 3.
        if (r.caretFirst >= 0) s.selStart = s.selEnd = r.caretFirst;
        if (r.verdict == KeyVerdict::Default) s = ApplyDefaultKey(s, c.ch);
        // A rewrite brings its own whole text and caret, as when '-' typed after "12" gives "-12"
        // and caret 3. Refuse and Drop fall through both branches and leave the text alone.
        if (r.verdict == KeyVerdict::Rewrite) s = {r.text, r.caret, r.caret};
        EXPECT_EQ(s.text, c.after);
        EXPECT_EQ(s.selEnd, c.caret);
        // The modified flag does not follow the verdict: the refused fourth digit in "123" still
        // reports it. It is expected false in plain mode, in a read-only field, and for the tab
        // and the letter.
        EXPECT_EQ(r.modified, c.numeric && !c.readOnly && c.ch != u'\t' && c.ch != u'a');
    }
}

// The message is formatted twice. The first pass turns %% into % and puts the digit counts in
// place of %s; the second prints the limits. Counts of 5 and 1 act as %5.1f, so -2.5 gains one
// leading blank and 7 becomes "  7.0". With 3 and 3, "0.000" is already wider than 3 and gets no
// padding.
TEST(NumericRules, RangeMessageAndClamping) {
    struct Case {
        int integer, decimal;
        double min, max;
        const char16_t* message;
    };
    const Case kCases[] = {
        {3, 3, 0, 100, u"Input range0.000--100.000"},
        {5, 1, -2.5, 7, u"Input range -2.5--  7.0"},  // the digit counts are printf widths
    };
    for (const Case& c : kCases) {
        Limits limits{true, c.min, true, c.max};
        EXPECT_EQ(RangeMessage(u"Input range%%%sf--%%%sf", {c.integer, c.decimal, true}, limits),
                  c.message);
    }
    // Both ends belong to the range, so 100 passes a limit of 100. A bound whose flag is false is
    // ignored whatever its number: 1e9 passes although the maximum field holds 0.
    const Limits limits{true, 0, true, 100};
    EXPECT_TRUE(IsOutOfRange(u"150", limits));
    EXPECT_FALSE(IsOutOfRange(u"100", limits));
    EXPECT_TRUE(IsOutOfRange(u"-1", {true, 0, false, 0}));
    EXPECT_FALSE(IsOutOfRange(u"1e9", {true, 0, false, 0}));
    // Text above the maximum is replaced by that maximum in the field's format, here "100.000".
    // With no maximum, "150" comes back as typed, without added decimals.
    EXPECT_EQ(SavedTextOnFocus(u"150", {3, 3, false}, limits), u"100.000");
    EXPECT_EQ(SavedTextOnFocus(u"150", {3, 3, false}, {true, 0, false, 0}), u"150");
}

// A choice counts only when a bar closes it: "a|b" yields just "a", "abc" yields nothing, and "||"
// yields two empty choices. A switch list has exactly the two choices true and false in either
// letter case, so "true|false" without the last bar is not one.
TEST(ListRules, Choices) {
    struct Case {
        const char16_t* list;
        std::vector<CString> choices;
        bool isSwitch;
    };
    const Case kCases[] = {
        {u"a|b", {u"a"}, false},
        {u"a|b|c|", {u"a", u"b", u"c"}, false},
        {u"||", {u"", u""}, false},
        {u"abc", {}, false},
        {u"true|false|", {u"true", u"false"}, true},
        {u"FALSE|True|", {u"FALSE", u"True"}, true},
        {u"true|false", {u"true"}, false},
        {u"true|false|x|", {u"true", u"false", u"x"}, false},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(SplitChoices(c.list), c.choices) << CString(c.list).ToUtf8();
        EXPECT_EQ(IsSwitchList(c.list), c.isSwitch) << CString(c.list).ToUtf8();
    }
    // Bit 0x01 selects button 0 and wins over 0x04, as 0x05 shows. Bits 0x04, 0x08 and 0x10 select
    // button 1; a type with none of these, such as 0x02 or 0x20, gives -1.
    const std::pair<int, int> kButtons[] = {{0x00, -1}, {0x02, -1}, {0x01, 0}, {0x04, 1},
                                            {0x08, 1},  {0x10, 1},  {0x05, 0}, {0x20, -1}};
    for (auto [type, button] : kButtons) EXPECT_EQ(ButtonTypeOf(type), button) << type;
}

// One letter holds two facts: Y or N is the check, and upper or lower case is whether the cell is
// enabled. An empty cell reads as unchecked and enabled, and is written back as "N" or "n". Other
// text such as "x" is unchecked but enabled, and EnableCellText changes only its case.
TEST(ListRules, CheckCells) {
    struct Case {
        const char16_t* text;
        bool checked, enabled;
        const char16_t* enabledText;
        const char16_t* disabledText;
    };
    const Case kCases[] = {
        {u"Y", true, true, u"Y", u"y"},  {u"N", false, true, u"N", u"n"},
        {u"y", true, false, u"Y", u"y"}, {u"n", false, false, u"N", u"n"},
        {u"", false, true, u"N", u"n"},  {u"x", false, true, u"X", u"x"},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(IsCheckedCell(c.text), c.checked) << CString(c.text).ToUtf8();
        EXPECT_EQ(IsCheckEnabledCell(c.text), c.enabled) << CString(c.text).ToUtf8();
        EXPECT_EQ(EnableCellText(c.text, true), c.enabledText);
        EXPECT_EQ(EnableCellText(c.text, false), c.disabledText);
    }
    EXPECT_EQ(CheckCellText(true, true), u"Y");
    EXPECT_EQ(CheckCellText(false, true), u"N");
    EXPECT_EQ(CheckCellText(true, false), u"y");
    EXPECT_EQ(CheckCellText(false, false), u"n");
}

// The result lists the original row indexes in their new order, so "b", "a", "c" gives 1, 0, 2.
// Descending order must also keep equal rows in place: "2", "1", "2", "1" gives 0, 2, 1, 3,
// whereas reversing the ascending order 1, 3, 0, 2 would give 2, 0, 3, 1.
TEST(ListRules, SortOrder) {
    struct Case {
        std::vector<std::u16string_view> texts;
        bool ascending;
        std::vector<int> order;
    };
    const Case kCases[] = {
        {{u"b", u"a", u"c"}, true, {1, 0, 2}},
        {{u"b", u"a", u"c"}, false, {2, 0, 1}},
        {{u"a", u"B", u"A", u"b"}, true, {2, 1, 0, 3}},  // upper case first
        {{u"ab", u"a", u"abc"}, true, {1, 0, 2}},        // a prefix sorts first
        {{u"x", u"x", u"x"}, true, {0, 1, 2}},           // equal rows keep their places
        {{u"x", u"x", u"x"}, false, {0, 1, 2}},
        {{u"2", u"1", u"2", u"1"}, false, {0, 2, 1, 3}},
        {{u"\u00e9", u"z", u"\U0001F600"}, true, {1, 0, 2}},  // code units, not code points
        {{}, true, {}},
    };
    for (const Case& c : kCases) EXPECT_EQ(SortOrder(c.texts, c.ascending), c.order);
}

// The writer ends each width with a comma, the last one too, while the reader also accepts a last
// width without it. A width that is empty, not a number or too large for an int reads as 0, and so
// does a column outside the list, -1 included.
TEST(ListRules, WidthStrings) {
    EXPECT_EQ(FormatColumnWidths({120, 80, 200}), u"120,80,200,");
    EXPECT_EQ(FormatColumnWidths({}), u"");
    struct Case {
        const char16_t* text;
        int column;
        int width;
    };
    const Case kCases[] = {
        {u"120,80,200,", 0, 120}, {u"120,80,200,", 2, 200}, {u"120,80,200,", 3, 0},
        {u"120,,200,", 1, 0},     {u"120,abc,", 1, 0},      {u"", 0, 0},
        {u"120", 0, 120},         {u"120,80", 1, 80},       {u"99999999999,", 0, 0},
        {u"120,80,", -1, 0},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(StoredColumnWidth(c.text, c.column), c.width) << c.column;
    // The first two numbers are the inputs and the third is the result: the larger input, but at
    // least 70. So 10 and 20 give 70, while 20 and 90 give 90.
    const int kAuto[][3] = {{10, 20, 70}, {150, 20, 150}, {20, 90, 90}, {0, 0, 70}};
    for (const auto& a : kAuto) EXPECT_EQ(AutoSizeWidth(a[0], a[1]), a[2]);
}

TEST(TextLookup, LanguageEntryUnlessEmptyElseEnglish) {
    const std::map<std::pair<DWORD, WORD>, CString> files = {
        {{1, 1033}, u"Remove"}, {{1, 2052}, u"\u5220\u9664"}, {{2, 1033}, u"Account"},
        {{2, 2052}, u""},       {{3, 1033}, u"Only English"}, {{4, 2052}, u"\u4ec5\u4e2d\u6587"},
    };
    // A missing entry is nullopt and an empty one is an empty string. Ids 3 and 2 cover the two
    // cases, and both must fall back to English.
    RawTextLookup raw = [&](DWORD id, WORD lang) -> std::optional<CString> {
        auto it = files.find({id, lang});
        if (it == files.end()) return std::nullopt;
        return it->second;
    };
    struct Case {
        DWORD id;
        WORD lang;
        const char16_t* text;
    };
    // The fallback runs one way only: id 4 exists just in Chinese, so asking for English gives an
    // empty text. An id in neither language, 5, gives an empty text as well.
    const Case kCases[] = {
        {1, 2052, u"\u5220\u9664"},
        {1, 1033, u"Remove"},
        {2, 2052, u"Account"},
        {3, 2052, u"Only English"},
        {4, 2052, u"\u4ec5\u4e2d\u6587"},
        {4, 1033, u""},
        {5, 2052, u""},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(LookupLocalizedText(c.id, c.lang, raw), c.text) << c.id << " " << c.lang;
}

// "zu_ZA" makes sure that a leading "z" alone is not taken for Chinese. The option works as two
// arguments or with "=", and an unknown value such as "fr" keeps the fallback.
TEST(TextLookup, Languages) {
    EXPECT_EQ(LanguageFromLocaleName("zh_CN.UTF-8"), kLangChinese);
    EXPECT_EQ(LanguageFromLocaleName("zh"), kLangChinese);
    EXPECT_EQ(LanguageFromLocaleName("en_US.UTF-8"), kLangEnglish);
    EXPECT_EQ(LanguageFromLocaleName("zu_ZA"), kLangEnglish);
    EXPECT_EQ(LanguageFromLocaleName(""), kLangEnglish);
    const char* a1[] = {"prog", "--lang", "2052"};
    const char* a2[] = {"prog", "--lang=en"};
    const char* a3[] = {"prog", "--lang", "fr"};
    // The option is the last element and no null follows it, so the parser must stop at argc
    // instead of reading a value beyond the array.
    const char* a4[] = {"prog", "--lang"};
    EXPECT_EQ(LanguageFromArgs(3, a1, kLangEnglish), kLangChinese);
    EXPECT_EQ(LanguageFromArgs(2, a2, kLangChinese), kLangEnglish);
    EXPECT_EQ(LanguageFromArgs(3, a3, kLangChinese), kLangChinese);
    EXPECT_EQ(LanguageFromArgs(2, a4, kLangEnglish), kLangEnglish);
}

// Semicolons separate entries, braces hold a popup's items, "=" gives a command its id and "-" is
// a separator. A backslash makes the next character plain text, so "A\;B" is one label and not two
// entries.
TEST(TextLookup, MenuText) {
    auto menu = ParseMenuText(u"&File{&Open=57601;-;Sub{A\\;B=7}};&Help{&About=57664}");
    // ASSERT ends the test here, since the lines below dereference the result and index into it.
    ASSERT_TRUE(menu);
    ASSERT_EQ(menu->size(), 2u);
    const MenuItemDesc& file = (*menu)[0];
    EXPECT_TRUE(file.popup);
    EXPECT_EQ(file.text, u"&File");
    ASSERT_EQ(file.items.size(), 3u);
    EXPECT_EQ(file.items[0].id, 57601u);
    EXPECT_TRUE(file.items[1].separator);
    EXPECT_EQ(file.items[2].items[0].text, u"A;B");
    EXPECT_EQ(file.items[2].items[0].id, 7u);
    // The bad texts are an unclosed brace, an id that is not a number, a stray closing brace, an
    // id beyond 32 bits, a label with neither id nor items, and one brace too many. A single error
    // rejects the whole text, even after a well-formed entry.
    for (const char16_t* bad : {u"A{B=1", u"A=x", u"A}", u"A=99999999999", u"Plain", u"A{B=1}}"})
        EXPECT_FALSE(ParseMenuText(bad)) << CString(bad).ToUtf8();
    // Empty text is valid, not malformed, so callers that need a menu must test for emptiness
    // themselves, as LoadMenuDesc does.
    EXPECT_TRUE(ParseMenuText(u""));
    // Spaces that lay the line out are dropped; an escaped one is kept.
    auto spaced = ParseMenuText(u"&File {&Save\tCtrl+S=1}; &Edit {\\ Undo\\ =2 ; - }");
    ASSERT_TRUE(spaced);
    ASSERT_EQ(spaced->size(), 2u);
    EXPECT_EQ((*spaced)[0].text, u"&File");
    // The tab inside a label survives the trimming; in a Qt menu it sets the shortcut text apart
    // from the label.
    EXPECT_EQ((*spaced)[0].items[0].text, u"&Save\tCtrl+S");
    EXPECT_EQ((*spaced)[1].text, u"&Edit");
    EXPECT_EQ((*spaced)[1].items[0].text, u" Undo ");
    EXPECT_TRUE((*spaced)[1].items[1].separator);
}

}  // namespace
}  // namespace zintab
