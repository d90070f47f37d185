/*
 * Runs the number functions over tables of cases: which decimal mark a language or a session gets,
 * how typed text is read with that mark, and how a stored number is shown. A case's input is added
 * to the failure output, so that a broken row can be told from its neighbours. The last test joins
 * the two directions and checks that a shown number reads back as the same number.
 */
#include "web/formcontrol/core/NumberText.h"

#include <gtest/gtest.h>

namespace pelto {
namespace {

TEST(NumberTextTest, DecimalMarkOfALanguage) {
    struct Case {
        const char16_t* language;
        char16_t mark;
    };
    // The region can overrule the language: "de-DE" takes a comma but "de-CH" a point, "es-ES" a
    // comma but "es-MX" a point. Letter case, an underscore for the hyphen and blanks at the ends
    // change nothing.
    const Case kCases[] = {
        {u"", u'.'},      {u"EN", u'.'},    {u"CH", u'.'},    {u"en-US", u'.'}, {u"zh-CN", u'.'},
        {u"de", u','},    {u"de-DE", u','}, {u"DE-at", u','}, {u"de_DE", u','}, {u"de-CH", u'.'},
        {u"fr-FR", u','}, {u"fr-CH", u'.'}, {u"es-ES", u','}, {u"es-MX", u'.'}, {u"pt-BR", u','},
        {u"ja", u'.'},    {u"nl", u','},    {u"ru-RU", u','}, {u"xx-YY", u'.'}, {u" sv ", u','},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(DecimalMarkOf(c.language), c.mark) << CString(c.language).ToUtf8();
}

TEST(NumberTextTest, FirstAcceptedLanguage) {
    EXPECT_EQ(FirstAcceptedLanguage("de-DE,de;q=0.9,en;q=0.8"), CString(u"de-DE"));
    EXPECT_EQ(FirstAcceptedLanguage(" fr ;q=1"), CString(u"fr"));
    EXPECT_EQ(FirstAcceptedLanguage(""), CString());
    EXPECT_EQ(FirstAcceptedLanguage("*"), CString());
    // An entry that is no language tag gives an empty text, not the "de" it begins with.
    EXPECT_EQ(FirstAcceptedLanguage("de\"><script>"), CString());
}

// The user's setting first, the browser's language where the user has none.
TEST(NumberTextTest, DecimalMarkOfASession) {
    struct Case {
        const char16_t* setting;
        const char* accepted;
        char16_t mark;
    };
    // A setting of one blank counts as none, so "pt-BR" decides there.
    const Case kCases[] = {
        {u"", "de-DE,de;q=0.9", u','},
        {u"EN", "de-DE,de;q=0.9", u'.'},
        {u"CH", "fr", u'.'},
        {u"", "en-US,en", u'.'},
        {u"", "", u'.'},
        {u" ", "pt-BR", u','},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(DecimalMarkOfSession(c.setting, c.accepted), c.mark)
            << CString(c.setting).ToUtf8() << " " << c.accepted;
}

// What is typed, read with each mark: the server's text, or the fault. Nothing is read by
// dropping or moving a mark.
TEST(NumberTextTest, ReadsWhatWasTypedWithTheLanguagesMark) {
    using F = NumberFault;
    struct Case {
        const char16_t* typed;
        char16_t mark;
        F fault;
        const char16_t* text;
    };
    // With the comma as mark, "1.234,50" is refused at its point, although its decimals are well
    // formed. Blank input is an empty number and no fault, while a lone sign or mark has no digit
    // and is one. ",5" reads as ".5": no zero is put before it.
    const Case kCases[] = {
        {u"64,90", u',', F::kNone, u"64.90"},    {u"64.90", u'.', F::kNone, u"64.90"},
        {u"64,90", u'.', F::kOtherMark, u""},    {u"64.90", u',', F::kOtherMark, u""},
        {u"1.234,50", u',', F::kOtherMark, u""}, {u"1,234.50", u'.', F::kOtherMark, u""},
        {u" 189,5 ", u',', F::kNone, u"189.5"},  {u"-3", u'.', F::kNone, u"-3"},
        {u"+7,25", u',', F::kNone, u"7.25"},     {u",5", u',', F::kNone, u".5"},
        {u"120", u',', F::kNone, u"120"},        {u"", u',', F::kNone, u""},
        {u"   ", u'.', F::kNone, u""},           {u"abc", u'.', F::kNotANumber, u""},
        {u"12a", u',', F::kNotANumber, u""},     {u"1 000", u'.', F::kNotANumber, u""},
        {u"-", u'.', F::kNotANumber, u""},       {u",", u',', F::kNotANumber, u""},
        {u"1,2,3", u',', F::kTwoMarks, u""},     {u"1.2.3", u'.', F::kTwoMarks, u""},
        {u"5-", u'.', F::kMisplacedSign, u""},   {u"1e5", u'.', F::kNotANumber, u""},
    };
    for (const Case& c : kCases) {
        const NumberReading r = ReadNumber(c.typed, c.mark);
        EXPECT_EQ(r.fault, c.fault)
            << CString(c.typed).ToUtf8() << " with " << static_cast<char>(c.mark);
        EXPECT_EQ(r.text, CString(c.text)) << CString(c.typed).ToUtf8();
    }
}

TEST(NumberTextTest, ShowsAStoredNumberWithTheMarkAndItsDecimals) {
    struct Case {
        const char16_t* stored;
        char16_t mark;
        int decimals;
        const char16_t* shown;
    };
    // Decimals are filled up but never cut: 189.5 gains a zero, 0.125 keeps its third digit. With
    // -1 the digits stay as stored. Text that is no plain decimal number, such as "1e+20" or
    // "inf", comes back unchanged.
    const Case kCases[] = {
        {u"189.5", u'.', 2, u"189.50"},
        {u"189.5", u',', 2, u"189,50"},
        {u"420", u'.', 2, u"420.00"},
        {u"420", u',', -1, u"420"},
        {u"64.9", u',', -1, u"64,9"},
        {u"-1.5", u',', 3, u"-1,500"},
        {u"0.125", u'.', 2, u"0.125"},
        {u"7", u'.', 0, u"7"},
        {u"", u'.', 2, u""},
        {u"1e+20", u',', 2, u"1e+20"},
        {u"inf", u'.', 2, u"inf"},
        {u"-", u'.', 2, u"-"},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(ShowNumber(c.stored, c.mark, c.decimals), CString(c.shown))
            << CString(c.stored).ToUtf8() << " " << c.decimals;
}

// What a comma session types and what a point session types are the same number.
TEST(NumberTextTest, ShownNumbersReadBackAsTheyWereStored) {
    for (const char16_t* stored : {u"64.90", u"-0.5", u"1234", u"0.01"}) {
        for (char16_t mark : {u'.', u','}) {
            const NumberReading r = ReadNumber(ShowNumber(stored, mark, 2), mark);
            // A failed reading has an empty text, so the comparison below would say nothing more.
            ASSERT_TRUE(r.ok()) << CString(stored).ToUtf8();
            // Both sides are shown again because the reading keeps the added zeros: "-0.5" is
            // shown as "-0,50" and read as "-0.50".
            EXPECT_EQ(ShowNumber(r.text, u'.', 2), ShowNumber(stored, u'.', 2));
        }
    }
}

}  // namespace
}  // namespace pelto
