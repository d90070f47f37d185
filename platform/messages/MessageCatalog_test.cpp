#include "platform/messages/MessageCatalog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>

#include "platform/fs/testing/TempFolder.h"

namespace {

using tessaron::MessageCatalog;
using tessaron::MessageInsert;
using tessaron::testing::TempFolder;

// The repository's root (from the test's environment) and a file's bytes.
std::filesystem::path SourceRoot() {
    const char* source = std::getenv("TESSARON_SOURCE_DIR");
    return source != nullptr ? std::filesystem::path(source) : std::filesystem::path();
}
std::string ReadFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(MessageCatalog, ParsesIdsCommentsAndOddLines) {
    auto table = MessageCatalog::Parse(
        "\xEF\xBB\xBF# comment\r\n"
        "0xC0031008 The peer closed.\r\n"
        "\n"
        "   # indented comment\n"
        "16 decimal id\n"
        "0xZZ not an id\n"
        "0x123456789 too wide\n"
        "0xC0031008\tReplaced \xE4\xB8\xAD  \n"
        "0xC0000001");
    ASSERT_EQ(table.size(), 3u);
    EXPECT_EQ(table[0xC0031008u], u"Replaced \u4E2D  ");
    EXPECT_EQ(table[16u], u"decimal id");
    EXPECT_EQ(table[0xC0000001u], u"");
}

TEST(MessageCatalog, InsertsAndEscapes) {
    const MessageInsert inserts[] = {CString(u"host"),
                                     8080,
                                     static_cast<LONG>(-1),
                                     u"x",
                                     0xC0031008u,
                                     u"6",
                                     u"7",
                                     u"8",
                                     u"9",
                                     u"ten"};
    struct Case {
        const char16_t* text;
        const char16_t* expected;
    };
    const Case cases[] = {
        {u"Cannot connect to %1 on port %2.", u"Cannot connect to host on port 8080.\r\n"},
        {u"%3 %3!08lX! %5!X! %2!05d! %1!-6s!|", u"-1 FFFFFFFF C0031008 08080 host  |\r\n"},
        {u"%10 %1%0", u"ten host"},
        {u"missing [%11] [%99]%0", u"missing [] []"},
        {u"100%% done%.%!%nnext%tcol%bend%r%0", u"100% done.!\r\nnext\tcol end\r"},
        {u"trailing %", u"trailing %\r\n"},
        {u"%1!broken", u"host!broken\r\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MessageCatalog::FormatInserts(c.text, inserts), c.expected)
            << CString(c.text).ToUtf8();
}

TEST(MessageCatalog, FallsBackToEnglishThenToNothing) {
    TempFolder dir;
    dir.Write("1033.txt", "0xC0031002 Cannot connect to %1 on port %2.\n0xC0031008 Closed.\n");
    dir.Write("2052.txt", "0xC0031008 \xE5\xB7\xB2\xE5\x85\xB3\xE9\x97\xAD\n");
    MessageCatalog catalog(dir.Path());
    EXPECT_TRUE(catalog.IsAvailable());
    EXPECT_EQ(catalog.Text(0xC0031008, 2052).value_or(u"?"), u"\u5DF2\u5173\u95ED\r\n");
    EXPECT_EQ(catalog.Text(0xC0031002, 2052, {u"srv", 7}).value_or(u"?"),
              u"Cannot connect to srv on port 7.\r\n");
    EXPECT_EQ(catalog.Text(0xC0031008, 1041).value_or(u"?"),
              u"Closed.\r\n");  // no file for that language
    EXPECT_EQ(catalog.Text(0xC0031008).value_or(u"?"), u"Closed.\r\n");  // 0: the default language
    EXPECT_FALSE(catalog.Text(0xC0099999, 2052).has_value());
    EXPECT_FALSE(catalog.HasLanguage(1041));

    MessageCatalog chinese(dir.Path(), MessageCatalog::kSimplifiedChinese);
    EXPECT_EQ(chinese.Text(0xC0031008).value_or(u"?"), u"\u5DF2\u5173\u95ED\r\n");

    MessageCatalog missing(dir.Path() / "none");
    EXPECT_FALSE(missing.IsAvailable());
    EXPECT_FALSE(missing.Text(0xC0031008, 1033).has_value());
}

TEST(MessageCatalog, ReloadReadsChangedFiles) {
    TempFolder dir;
    MessageCatalog catalog(dir.Path());
    EXPECT_FALSE(catalog.Text(1, 1033).has_value());
    dir.Write("1033.txt", "1 one%0\n");
    EXPECT_FALSE(catalog.Text(1, 1033).has_value());  // the missing file was remembered
    catalog.Reload();
    EXPECT_EQ(catalog.Text(1, 1033).value_or(u"?"), u"one");
}

TEST(MessageCatalog, FolderForMessageFileAcceptsEitherSeparator) {
    EXPECT_EQ(MessageCatalog::FolderForMessageFile(u"/var/lib/tessaron\\Message.dll"),
              std::filesystem::path("/var/lib/tessaron/messages"));
    EXPECT_EQ(MessageCatalog::FolderForMessageFile(u"/opt/t/message.dll"),
              std::filesystem::path("/opt/t/messages"));
    EXPECT_EQ(MessageCatalog::FolderForMessageFile(u"Message.dll"),
              std::filesystem::path("./messages"));
}

// The shipped catalogs: every text in Chinese has its English original, the headings exist, and
// each language uses the same inserts for an id.
TEST(MessageCatalog, ShippedCatalogsAreConsistent) {
    ASSERT_FALSE(SourceRoot().empty());
    const std::filesystem::path folder = SourceRoot() / "messages";
    auto read = [&](const char* name) { return MessageCatalog::Parse(ReadFile(folder / name)); };
    auto english = read("1033.txt");
    auto chinese = read("2052.txt");
    ASSERT_TRUE(english.count(0xC0001000u) && english.count(0xC0001001u));
    auto insertsOf = [](const CString& text) {
        std::string marks;
        for (int i = 1; i <= 99; ++i)
            if (text.Find(FormatString(u"%%%d", i)) >= 0) marks += std::to_string(i) + ",";
        return marks;
    };
    for (const auto& [id, text] : chinese) {
        ASSERT_TRUE(english.count(id)) << std::hex << id;
        EXPECT_EQ(insertsOf(text), insertsOf(english[id])) << std::hex << id;
    }
    for (const auto& [id, text] : english)
        EXPECT_TRUE(chinese.count(id)) << "no Chinese text for " << std::hex << id;
}

// Every error or event code that the server, the client library, the platform layer, the web
// tier or the design tools write in their source (the table foundation/protocol/ErrorCodes.def,
// or a code written elsewhere) has its text in both shipped catalogs. The codes are found by
// reading the source, so a code added anywhere is covered without a list to keep.
// Tests and test helpers are left out (they use codes that must not exist); a range written "A-B"
// names no code.
TEST(MessageCatalog, EveryCodeInTheSourceHasItsTexts) {
    const std::filesystem::path root = SourceRoot();
    ASSERT_FALSE(root.empty());
    const auto english = MessageCatalog::Parse(ReadFile(root / "messages" / "1033.txt"));
    const auto chinese = MessageCatalog::Parse(ReadFile(root / "messages" / "2052.txt"));

    const std::regex code(R"(0x([Cc4]00[0-9A-Fa-f]{5})(?![0-9A-Za-z]))");
    std::map<DWORD, std::string> found;  // code -> the first file that names it
    for (const char* area : {"server", "foundation", "platform", "web", "ocx", "ui"}) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root / area)) {
            const std::filesystem::path& file = entry.path();
            const std::string name = file.filename().string();
            const std::string relative = file.lexically_relative(root).string();
            if (!entry.is_regular_file() ||
                (file.extension() != ".h" && file.extension() != ".cpp" &&
                 file.extension() != ".def") ||
                name.find("_test") != std::string::npos ||
                relative.find("/testing/") != std::string::npos ||
                relative.rfind("web/formcontrol", 0) == 0)  // the browser control has its own
                continue;
            const std::string text = ReadFile(file);
            for (std::sregex_iterator it(text.begin(), text.end(), code), end; it != end; ++it) {
                const auto at = static_cast<std::size_t>(it->position());
                const std::size_t after = at + static_cast<std::size_t>(it->length());
                const bool inRange =
                    (at > 0 && text[at - 1] == '-') || (after < text.size() && text[after] == '-');
                if (inRange) continue;
                const auto id = static_cast<DWORD>(std::stoul((*it)[1].str(), nullptr, 16));
                found.emplace(id, relative);
            }
        }
    }
    EXPECT_GT(found.size(), 100u) << "the source was not read";
    for (const auto& [id, file] : found) {
        EXPECT_TRUE(english.count(id))
            << "no English text for 0x" << std::hex << id << " (" << file << ")";
        EXPECT_TRUE(chinese.count(id))
            << "no Chinese text for 0x" << std::hex << id << " (" << file << ")";
    }
}

// Every id of a design tool's id table (a file named <Tool>Ids.h under ocx/ or ui/, in the form
// of ui/core/CatalogueIds.h) is in both languages of the catalogue in the nearest messages/ folder
// above the table: a text at its id, a menu or toolbar description at its base + id, and a
// command in some menu or toolbar description ("...=id"). The tables are found by reading the
// tree, so a tool's new table is covered without a list to keep.
TEST(MessageCatalog, EveryIdOfTheDesignToolsTablesIsInItsCatalogue) {
    const std::filesystem::path root = SourceRoot();
    ASSERT_FALSE(root.empty());
    const std::regex entry(R"(\b(TEXT|MENU|TOOLBAR|COMMAND)\(\s*(k\w+)\s*,\s*(\d+)\s*\))");
    const std::regex base(R"(k(Menu|ToolBar)CatalogueBase\s*=\s*(\d+))");
    const std::regex offered(R"(=(\d+))");
    int tables = 0;
    for (const char* area : {"ocx", "ui"}) {
        for (const auto& found : std::filesystem::recursive_directory_iterator(root / area)) {
            const std::string name = found.path().filename().string();
            if (!found.is_regular_file() || name.size() <= 5 ||
                name.compare(name.size() - 5, 5, "Ids.h") != 0 || name == "CatalogueIds.h")
                continue;
            ++tables;
            const std::string table = ReadFile(found.path());
            const std::string where = found.path().lexically_relative(root).string();
            std::map<std::string, DWORD> bases = {{"Menu", 0}, {"ToolBar", 0}};
            for (std::sregex_iterator it(table.begin(), table.end(), base), end; it != end; ++it)
                bases[(*it)[1].str()] = static_cast<DWORD>(std::stoul((*it)[2].str()));
            std::filesystem::path folder = found.path().parent_path();
            while (!std::filesystem::exists(folder / "messages" / "1033.txt") && folder != root)
                folder = folder.parent_path();
            ASSERT_NE(folder, root) << "no catalogue above " << where;
            for (const char* language : {"1033.txt", "2052.txt"}) {
                const auto catalogue =
                    MessageCatalog::Parse(ReadFile(folder / "messages" / language));
                std::set<DWORD> commands;
                for (const auto& [id, text] : catalogue) {
                    const std::string utf8 = text.ToUtf8();
                    for (std::sregex_iterator it(utf8.begin(), utf8.end(), offered), end; it != end;
                         ++it)
                        commands.insert(static_cast<DWORD>(std::stoul((*it)[1].str())));
                }
                int entries = 0;
                for (std::sregex_iterator it(table.begin(), table.end(), entry), end; it != end;
                     ++it, ++entries) {
                    const std::string kind = (*it)[1].str();
                    const auto id = static_cast<DWORD>(std::stoul((*it)[3].str()));
                    const bool there = kind == "COMMAND" ? commands.count(id) > 0
                                       : kind == "MENU"  ? catalogue.count(bases["Menu"] + id) > 0
                                       : kind == "TOOLBAR"
                                           ? catalogue.count(bases["ToolBar"] + id) > 0
                                           : catalogue.count(id) > 0;
                    EXPECT_TRUE(there) << where << ": " << kind << " " << (*it)[2].str() << " ("
                                       << id << ") is not in messages/" << language;
                }
                EXPECT_GT(entries, 0) << where << " lists no ids";
            }
        }
    }
    EXPECT_GE(tables, 3) << "the design tools' id tables were not found";
}

}  // namespace
