#include "server/sql/ServerFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "foundation/records/BPException.h"
#include "platform/fs/testing/TempFolder.h"

namespace tessaron::server {

namespace fs = std::filesystem;

namespace {

class ServerFilesTest : public ::testing::Test {
protected:
    static void Write(const fs::path& p, const std::string& bytes) {
        std::ofstream(p, std::ios::binary) << bytes;
    }
    tessaron::testing::TempFolder temp_{"files"};
    const fs::path& root_ = temp_.Path();
};

TEST_F(ServerFilesTest, RemoveFolderKeepsDotFoldersAndNeverFollowsLinks) {
    const fs::path outside = root_ / "outside";
    fs::create_directories(outside);
    Write(outside / "keep.txt", "x");
    const fs::path target = root_ / "target";
    fs::create_directories(target / "a" / "b");
    fs::create_directories(target / "c" / ".git");
    Write(target / "a" / "b" / "f", "1");
    Write(target / ".hidden", "1");
    Write(target / "c" / ".git" / "HEAD", "1");
    fs::create_directory_symlink(outside, target / "a" / "link");
    RemoveFolder(CString::FromUtf8(target.string()));
    EXPECT_TRUE(fs::exists(outside / "keep.txt"));
    EXPECT_FALSE(fs::exists(target / "a"));
    EXPECT_FALSE(fs::exists(target / ".hidden"));
    EXPECT_TRUE(fs::exists(target / "c" / ".git" / "HEAD"));  // and so c and target stay

    fs::remove_all(target / "c");
    RemoveFolder(CString::FromUtf8(target.string()));
    EXPECT_FALSE(fs::exists(target));
}

TEST_F(ServerFilesTest, UniqueNamesAndUtf16TempFiles) {
    const std::string name = UniqueFileName(u"xml").ToUtf8();
    EXPECT_TRUE(std::regex_match(name, std::regex("[0-9A-F]{32}\\.xml"))) << name;
    EXPECT_NE(UniqueFileName(u"xml"), UniqueFileName(u"xml"));

    CString path, fileName;
    const CString text(u"ab\r\n中\U0001F600\ncd");
    SaveTextToTempFile(CString::FromUtf8((root_ / "Temp").string()), text, u"txt", path, fileName);
    EXPECT_EQ(fs::path(path.ToUtf8()).filename().string(), fileName.ToUtf8());
    EXPECT_EQ(fs::file_size(path.ToUtf8()), 2u + 2u * static_cast<unsigned>(text.GetLength()));

    CUnicodeStdioFile f;
    ASSERT_TRUE(f.Open(path));
    EXPECT_TRUE(f.IsWide());
    CString line;
    const CString expected[] = {CString(u"ab\r"), CString(u"中\U0001F600"), CString(u"cd")};
    for (const CString& e : expected) {
        ASSERT_TRUE(f.ReadString(line));
        EXPECT_EQ(line, e);
    }
    EXPECT_FALSE(f.ReadString(line));

    Write(root_ / "plain", "x");  // a file where the folder should be
    EXPECT_THROW(SaveTextToTempFile(CString::FromUtf8((root_ / "plain" / "Temp").string()), text,
                                    u"txt", path, fileName),
                 CBPException);
}

TEST_F(ServerFilesTest, PlainTextFilesReadFromTheFirstByte) {
    Write(root_ / "a.txt", "one\r\ntwo");
    Write(root_ / "odd.txt", std::string("\xFF\xFE"
                                         "a\0b",
                                         5));  // a lone last byte is dropped
    CUnicodeStdioFile f;
    ASSERT_TRUE(f.Open(CString::FromUtf8((root_ / "a.txt").string())));
    EXPECT_FALSE(f.IsWide());
    CString line;
    EXPECT_TRUE(f.ReadString(line));
    EXPECT_EQ(line, CString(u"one"));
    EXPECT_TRUE(f.ReadString(line));
    EXPECT_EQ(line, CString(u"two"));
    EXPECT_FALSE(f.ReadString(line));
    ASSERT_TRUE(f.Open(CString::FromUtf8((root_ / "odd.txt").string())));
    EXPECT_TRUE(f.ReadString(line));
    EXPECT_EQ(line, CString(u"a"));
    EXPECT_FALSE(f.ReadString(line));
    int err = 0;
    EXPECT_FALSE(f.Open(CString::FromUtf8((root_ / "missing").string()), 0, &err));
    EXPECT_EQ(err, ENOENT);
}

}  // namespace

}  // namespace tessaron::server
