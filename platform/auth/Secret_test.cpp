/*
 * Checks random texts, the comparison and the creation of owner-only files, the last against a
 * real temporary folder whose modes and links are inspected afterwards.
 */
#include "platform/auth/Secret.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include "platform/fs/testing/TempFolder.h"

namespace tessaron {
namespace {

TEST(Secret, RandomSecretsAreAlphanumericAndDiffer) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        const std::string s = RandomSecret(24);
        ASSERT_EQ(s.size(), 24u);
        for (char c : s) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << s;
        seen.insert(s);
    }
    // The set drops duplicates, so 50 entries mean that no text came twice.
    EXPECT_EQ(seen.size(), 50u);
}

TEST(Secret, ConstantTimeEquals) {
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    };
    // "key" and "ke" agree over the shorter length, so only the size check tells them apart; two
    // empty texts count as equal.
    const Case cases[] = {{"key", "key", true}, {"key", "kez", false}, {"key", "ke", false},
                          {"", "", true},       {"", "k", false},      {"Key", "key", false}};
    for (const Case& c : cases)
        EXPECT_EQ(ConstantTimeEquals(c.a, c.b), c.equal) << c.a << " / " << c.b;
}

TEST(Secret, OwnerOnlyFileIsCreatedOnceWithMode0600) {
    const testing::TempFolder temp("secret");
    const auto& dir = temp.Path();
    const auto file = dir / "sa-password";
    ASSERT_TRUE(WriteOwnerOnlyFile(file, "hunter2\n"));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::ifstream in(file);
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "hunter2");
    // The refusal rests on the file being there already, so this has to follow the first write.
    EXPECT_FALSE(WriteOwnerOnlyFile(file, "other"));  // never reused
    const auto link = dir / "link";
    // The target is missing on purpose: had the write gone through the link, the file would now
    // exist.
    std::filesystem::create_symlink(dir / "target", link);
    EXPECT_FALSE(WriteOwnerOnlyFile(link, "x"));  // a planted link is not followed
    EXPECT_FALSE(std::filesystem::exists(dir / "target"));
}

}  // namespace
}  // namespace tessaron
