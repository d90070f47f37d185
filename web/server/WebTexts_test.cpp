// The web tier's catalogues as shipped (the pages', the page objects' and the form control's):
// every text of the pages in both languages, the Chinese texts taking the same inserts as their
// English ones; and the catalogue rules a page depends on (quoted ends, line breaks, fallback).
#include "web/server/WebTexts.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "web/pageobjects/WebCatalog.h"

namespace tessaron::web {
namespace {

std::map<DWORD, CString> ReadShipped(const std::string& relative) {
    const char* source = std::getenv("TESSARON_SOURCE_DIR");
    EXPECT_NE(source, nullptr);
    std::ifstream in(std::filesystem::path(source ? source : ".") / relative, std::ios::binary);
    EXPECT_TRUE(in) << relative;
    return WebCatalog::Read(
        std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
}

// The printf conversions of a text in order ("%s%d"), "%%" left out.
std::string ConversionsOf(const CString& text) {
    std::string marks;
    const std::string utf8 = text.ToUtf8();
    for (size_t at = utf8.find('%'); at != std::string::npos; at = utf8.find('%', at + 2)) {
        if (at + 1 < utf8.size() && utf8[at + 1] != '%') marks += utf8.substr(at, 2);
    }
    return marks;
}

TEST(WebTexts, EveryPageTextIsInBothLanguagesUnderItsNumber) {
    const auto english = ReadShipped("web/server/catalog/1033.txt");
    const auto chinese = ReadShipped("web/server/catalog/2052.txt");
    const auto count = static_cast<DWORD>(WebText::kCount_);
    for (DWORD id = 0; id < count; ++id) {
        EXPECT_TRUE(english.count(id) && !english.at(id).IsEmpty()) << "no English text " << id;
        EXPECT_TRUE(chinese.count(id) && !chinese.at(id).IsEmpty()) << "no Chinese text " << id;
    }
    for (const auto* texts : {&english, &chinese})
        EXPECT_TRUE(texts->empty() || texts->rbegin()->first < count) << "a text without a number";
    // The pages read what the files say.
    EXPECT_EQ(Text(u"EN", WebText::kWorkList), english.at(1));
    EXPECT_EQ(Text(u"ch", WebText::kTotalPostfix), chinese.at(46));
    EXPECT_EQ(Text(u"CH", WebText::kTotalPostfix), CString(u" 条 "));
}

TEST(WebTexts, ChineseTextsTakeTheInsertsOfTheirEnglishOnes) {
    for (const char* folder :
         {"web/server/catalog", "web/pageobjects/catalog", "web/formcontrol/catalog"}) {
        SCOPED_TRACE(folder);
        const auto english = ReadShipped(std::string(folder) + "/1033.txt");
        const auto chinese = ReadShipped(std::string(folder) + "/2052.txt");
        EXPECT_FALSE(english.empty());
        for (const auto& [id, text] : chinese) {
            ASSERT_TRUE(english.count(id)) << "no English text " << id;
            EXPECT_EQ(ConversionsOf(text), ConversionsOf(english.at(id))) << id;
        }
    }
}

TEST(WebTexts, CatalogueKeepsQuotedEndsAndLineBreaksAndFallsBackToEnglish) {
    const WebCatalog catalog("# a comment\n1 \" records \"\n2 one\\ntwo\n3 English only\n4 kept\n",
                             "1 \" 条 \"\n3\n4 保留\n");
    EXPECT_EQ(catalog.Text(u"EN", 1), CString(u" records "));
    EXPECT_EQ(catalog.Text(u"CH", 1), CString(u" 条 "));
    EXPECT_EQ(catalog.Text(u"EN", 2), CString(u"one\ntwo"));
    EXPECT_EQ(catalog.Text(u"CH", 3), CString(u"English only"));  // empty in Chinese
    EXPECT_EQ(catalog.Text(u"ch", 4), CString(u"保留"));
    EXPECT_EQ(catalog.Text(u"", 4), CString(u"kept"));
    EXPECT_TRUE(catalog.Text(u"CH", 5).IsEmpty());
}

}  // namespace
}  // namespace tessaron::web
