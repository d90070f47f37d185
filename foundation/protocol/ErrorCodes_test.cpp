// The table of error codes and the shipped catalogues agree: each code of the table has its text
// in English and in Chinese, with the inserts the table gives it; each error or event id of the
// catalogues is in the table; and a number given two names is refused.
#include "foundation/protocol/ErrorCodes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>

#include "platform/messages/MessageCatalog.h"

namespace tessaron {
namespace {

using Catalogue = std::map<DWORD, CString>;

Catalogue Shipped(const char* file) {
    const char* source = std::getenv("TESSARON_SOURCE_DIR");
    if (source == nullptr) return {};
    std::ifstream in(std::filesystem::path(source) / "messages" / file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return MessageCatalog::Parse(bytes);
}

// The inserts %1..%99 a text names, as a set.
std::set<int> InsertsOf(const CString& text) {
    std::set<int> marks;
    const std::u16string s(text.GetString(), static_cast<std::size_t>(text.GetLength()));
    for (std::size_t i = 0; i + 1 < s.size(); ++i) {
        if (s[i] != u'%') continue;
        if (s[i + 1] == u'%') {  // an escaped percent sign
            ++i;
            continue;
        }
        int n = 0;
        std::size_t j = i + 1;
        while (j < s.size() && j < i + 3 && s[j] >= u'0' && s[j] <= u'9')
            n = n * 10 + (s[j++] - u'0');
        if (n > 0) marks.insert(n);
    }
    return marks;
}

bool IsErrorOrEvent(DWORD id) {
    const DWORD family = id & 0xFFFF0000u;
    return family == 0xC0020000u || family == 0xC0030000u;
}

struct Language {
    const char* file;
    const char* name;
};
constexpr Language kLanguages[] = {{"1033.txt", "English"}, {"2052.txt", "Chinese"}};

TEST(ErrorCodes, EveryCodeHasItsTextsWithItsInserts) {
    for (const Language& language : kLanguages) {
        const Catalogue catalogue = Shipped(language.file);
        ASSERT_FALSE(catalogue.empty()) << "messages/" << language.file << " was not read";
        for (const ErrorCode& code : kErrorCodes) {
            const auto text = catalogue.find(code.number);
            if (text == catalogue.end()) {
                ADD_FAILURE() << "no " << language.name << " text for " << code.name;
                continue;
            }
            std::set<int> expected;
            for (int i = 1; i <= code.inserts; ++i) expected.insert(i);
            EXPECT_EQ(InsertsOf(text->second), expected)
                << code.name << ": its " << language.name << " text takes other inserts than "
                << code.inserts;
        }
    }
}

TEST(ErrorCodes, EveryErrorOrEventOfTheCataloguesIsInTheTable) {
    std::set<DWORD> table;
    for (const ErrorCode& code : kErrorCodes) table.insert(code.number);
    for (const Language& language : kLanguages) {
        const Catalogue catalogue = Shipped(language.file);
        ASSERT_FALSE(catalogue.empty()) << "messages/" << language.file << " was not read";
        int errors = 0;
        for (const auto& [id, text] : catalogue) {
            if (!IsErrorOrEvent(id)) continue;  // the headings and the platform's events
            ++errors;
            EXPECT_TRUE(table.count(id)) << "messages/" << language.file << " has 0x" << std::hex
                                         << id << ", which ErrorCodes.def does not name";
        }
        EXPECT_GT(errors, 100) << language.file;
    }
}

TEST(ErrorCodes, ANumberWithTwoNamesIsRefused) {
    // The table itself is checked where it is compiled (ErrorCodes.h); the same check on small
    // tables shows that it finds a number given twice wherever the two lines stand.
    constexpr ErrorCode kOnce[] = {{0xC0022001u, "kA", 0}, {0xC0032001u, "kB", 1}};
    constexpr ErrorCode kTwiceApart[] = {
        {0xC0022001u, "kA", 0}, {0xC0032001u, "kB", 1}, {0xC0022001u, "kC", 0}};
    constexpr ErrorCode kOutside[] = {{0xC0001000u, "kHeading", 0}};
    static_assert(errorcodes::EveryNumberHasOneName(kOnce));
    static_assert(!errorcodes::EveryNumberHasOneName(kTwiceApart));
    static_assert(errorcodes::EveryCodeInItsRange(kOnce));
    static_assert(!errorcodes::EveryCodeInItsRange(kOutside));

    std::map<DWORD, std::string> names;
    for (const ErrorCode& code : kErrorCodes) {
        const auto [at, added] = names.emplace(code.number, code.name);
        EXPECT_TRUE(added) << code.name << " and " << at->second << " share a number";
        const std::string name = code.name;
        EXPECT_TRUE(name.rfind("kErr", 0) == 0 || name.rfind("kEvent", 0) == 0) << name;
    }
}

}  // namespace
}  // namespace tessaron
