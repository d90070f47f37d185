/*
 * Checks that a built package has the expected layout and reads back, and that damaged bytes are
 * refused. The refusal cases mostly start from one good image and change a single thing, so that
 * each of them points at one check of the reader. Image builds well-formed packages with other
 * numbers of blocks and fields.
 */
#include "ocx/organization/core/GroupPackage.h"

#include <gtest/gtest.h>

#include "foundation/records/Package.h"

namespace organization {
namespace {

TEST(GroupPackage, RoundTripAndLayout) {
    const std::vector<BYTE> image = BuildGroupPackage(u"Hub", u"Sales");
    // The image is also parsed by CPackage directly, so a matching mistake in the builder and the
    // reader would not go unnoticed.
    CPackage package(image);
    EXPECT_EQ(package.m_nCode, 0);
    ASSERT_EQ(package.m_Blocks.GetSize(), 1);
    EXPECT_EQ(package.m_Blocks[0].m_nType, 0x3F0001);
    ASSERT_EQ(package.m_Blocks[0].m_Fields.GetSize(), 2);
    CGroupDragData data;
    ASSERT_TRUE(ReadGroupPackage(image.data(), image.size(), &data));
    EXPECT_EQ(data.server, CString(u"Hub"));
    EXPECT_EQ(data.group, CString(u"Sales"));
}

// Gives a well-formed package of any shape, so a refusal of it comes from the count of blocks or
// fields and not from damaged bytes.
std::vector<BYTE> Image(int blocks, int fields) {
    CPackage package(0);
    for (int b = 0; b < blocks; ++b) {
        CBlock block(CBlock::kParamType);
        for (int f = 0; f < fields; ++f) block.m_Fields.Add(CField(CString(u"x")));
        package.m_Blocks.Add(block);
    }
    return package.AllocGlobal();
}

TEST(GroupPackage, AnythingButAWholePackageCountsAsAbsent) {
    const std::vector<BYTE> good = BuildGroupPackage(u"Hub", u"Sales");
    struct Case {
        const char* what;
        std::vector<BYTE> bytes;
    } cases[] = {
        {"empty", {}},
        {"header only, cut", std::vector<BYTE>(good.begin(), good.begin() + 20)},
        {"last byte missing", std::vector<BYTE>(good.begin(), good.end() - 1)},
        {"one byte too many",
         [&] {
             auto b = good;
             // The declared length no longer equals the size, though the package itself is intact.
             b.push_back(0);
             return b;
         }()},
        {"no block", Image(0, 0)},
        {"one text field", Image(1, 1)},
        {"no mark",
         [&] {
             auto b = good;
             b[0] = 'X';
             return b;
         }()},
        {"more pieces follow",
         [&] {
             auto b = good;
             // Makes the long at offset 14 non-zero, which the reader takes as one piece of
             // several.
             b[14] = 1;
             return b;
         }()},
        {"block count past the end",
         [&] {
             auto b = good;
             // The length and the longs at offsets 10 and 14 stay correct, so the refusal has to
             // come from the package code and not from those comparisons.
             b[22] = 5;
             return b;
         }()},
    };
    for (const Case& c : cases) {
        // Starts with old text in both fields, so the test sees that a refusal empties them and
        // does not merely leave them alone.
        CGroupDragData data{u"stale", u"stale"};
        EXPECT_FALSE(ReadGroupPackage(c.bytes.data(), c.bytes.size(), &data)) << c.what;
        EXPECT_TRUE(data.server.IsEmpty() && data.group.IsEmpty()) << c.what;
    }
    CGroupDragData data;
    // Two blocks of three fields: the reader uses the first two fields of the first block and
    // ignores the rest.
    const std::vector<BYTE> wider = Image(2, 3);
    EXPECT_TRUE(ReadGroupPackage(wider.data(), wider.size(), &data))
        << "more than the two fields is still a package";
}

}  // namespace
}  // namespace organization
