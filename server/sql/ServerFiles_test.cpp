/*
 * Exercises the file utilities on real files beneath a temporary folder. Profiles are written as
 * ini files and parsed before FilesPlaceOf judges them, folder trees are built and then removed,
 * and the temporary file that SaveTextToTempFile writes is read back through CUnicodeStdioFile, so
 * writer and reader are checked against each other. Hand-written byte sequences cover what that
 * writer does not produce: narrow text and an odd number of bytes.
 */
#include "server/sql/ServerFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "foundation/records/BPException.h"
#include "platform/config/Profile.h"
#include "platform/fs/testing/TempFolder.h"

namespace tessaron::server {

namespace fs = std::filesystem;

namespace {

// m_root refers to what m_temp returns, so it must stay declared after it: members are initialized
// in the order of their declaration.
class ServerFilesTest : public ::testing::Test {
protected:
    static void Write(const fs::path& p, const std::string& bytes) {
        // The stream is a temporary, closed at the end of the statement, so the bytes are on file
        // before the next line of a test looks for them.
        std::ofstream(p, std::ios::binary) << bytes;
    }
    tessaron::testing::TempFolder m_temp{"files"};
    const fs::path& m_root = m_temp.Path();
};

// Where the files lie by the profile: the home without SharedRoot; the shared root, with the node's
// name, when it is a mounted folder holding the server folders; every setting that cannot be
// served refused with a line that names it.
TEST_F(ServerFilesTest, TheFilesLieInTheHomeOrInAMountedSharedRoot) {
    // bare gets Attachments alone, which makes Forms the first folder found missing and fixes the
    // message its case expects.
    const fs::path home = m_root / "home", shared = m_root / "shared", bare = m_root / "bare";
    for (const fs::path& folder :
         {home, shared / "Attachments", shared / "Forms", shared / "Reports", bare / "Attachments"})
        fs::create_directories(folder);
    // The accepted cases leave `said` empty, since it is compared only after a refusal.
    struct Case {
        const char* name;
        std::string root, node;
        std::string where;  // the files' folder; empty: refused
        const char* said;
    } const cases[] = {
        {"a single server", "", "", home.string(), ""},
        {"a node name alone", "", "n1", home.string(), ""},
        {"a shared root", shared.string(), "n1", shared.string(), ""},
        {"a trailing separator", shared.string() + "/", "n1", shared.string(), ""},
        {"no node name", shared.string(), "", "", "needs NodeName"},
        {"not mounted", (m_root / "absent").string(), "n1", "", "is no folder"},
        {"without Forms", bare.string(), "n1", "", "lacks the folder Forms"},
        {"relative", "shared", "n1", "", "not an absolute path"},
        {"a bad node name", shared.string(), "../n", "", "is no node name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = m_root / "tessaron.ini";
        // Each case overwrites the same file. An empty root or node is written as a key without a
        // value, which has to count as not set.
        std::ofstream(file) << "[TessaronServer]\nSharedRoot=" << c.root << "\nNodeName=" << c.node
                            << "\n";
        const Profile profile(CString::FromUtf8(file.string()));
        std::string why;
        const std::optional<ServerFilesPlace> place = FilesPlaceOf(profile, home, &why);
        if (c.where.empty()) {
            EXPECT_FALSE(place);
            EXPECT_NE(why.find(c.said), std::string::npos) << why;
            continue;
        }
        ASSERT_TRUE(place) << why;
        // Compared as text, so the trailing separator case proves that the slash was taken off: a
        // path ending in "/" would differ here.
        EXPECT_EQ(place->root.string(), c.where);
        EXPECT_EQ(place->node, c.node);
        EXPECT_EQ(place->shared, !c.root.empty());
    }
}

TEST_F(ServerFilesTest, RemoveFolderKeepsDotFoldersAndNeverFollowsLinks) {
    const fs::path outside = m_root / "outside";
    fs::create_directories(outside);
    Write(outside / "keep.txt", "x");
    const fs::path target = m_root / "target";
    fs::create_directories(target / "a" / "b");
    fs::create_directories(target / "c" / ".git");
    Write(target / "a" / "b" / "f", "1");
    // A file, unlike .git below: the leading dot protects folders only, so this one has to go.
    Write(target / ".hidden", "1");
    Write(target / "c" / ".git" / "HEAD", "1");
    // Placed inside a folder that must vanish entirely: the link itself has to be removed for "a"
    // to go, while keep.txt behind it survives.
    fs::create_directory_symlink(outside, target / "a" / "link");
    RemoveFolder(CString::FromUtf8(target.string()));
    EXPECT_TRUE(fs::exists(outside / "keep.txt"));
    EXPECT_FALSE(fs::exists(target / "a"));
    EXPECT_FALSE(fs::exists(target / ".hidden"));
    EXPECT_TRUE(fs::exists(target / "c" / ".git" / "HEAD"));  // and so c and target stay

    // With the kept .git gone nothing holds target back, so the second call removes the folder
    // itself.
    fs::remove_all(target / "c");
    RemoveFolder(CString::FromUtf8(target.string()));
    EXPECT_FALSE(fs::exists(target));
}

TEST_F(ServerFilesTest, UniqueNamesAndUtf16TempFiles) {
    const std::string name = UniqueFileName(u"xml").ToUtf8();
    EXPECT_TRUE(std::regex_match(name, std::regex("[0-9A-F]{32}\\.xml"))) << name;
    EXPECT_NE(UniqueFileName(u"xml"), UniqueFileName(u"xml"));

    CString path, fileName;
    // Ten UTF-16 units, the emoji counting as two, so the file has 2 + 20 = 22 bytes. The text
    // mixes CR LF, a bare line feed and a last line without one.
    const CString text(u"ab\r\n中\U0001F600\ncd");
    SaveTextToTempFile(CString::FromUtf8((m_root / "Temp").string()), text, u"txt", path, fileName);
    EXPECT_EQ(fs::path(path.ToUtf8()).filename().string(), fileName.ToUtf8());
    EXPECT_EQ(fs::file_size(path.ToUtf8()), 2u + 2u * static_cast<unsigned>(text.GetLength()));

    CUnicodeStdioFile f;
    ASSERT_TRUE(f.Open(path));
    EXPECT_TRUE(f.IsWide());
    CString line;
    // The wide reader cuts at the line feed only, so the first line keeps its carriage return; the
    // last line is returned although nothing ends it.
    const CString expected[] = {CString(u"ab\r"), CString(u"中\U0001F600"), CString(u"cd")};
    for (const CString& e : expected) {
        ASSERT_TRUE(f.ReadString(line));
        EXPECT_EQ(line, e);
    }
    EXPECT_FALSE(f.ReadString(line));

    Write(m_root / "plain", "x");  // a file where the folder should be
    // Creating the folder fails without a word; the exception comes from opening the file.
    EXPECT_THROW(SaveTextToTempFile(CString::FromUtf8((m_root / "plain" / "Temp").string()), text,
                                    u"txt", path, fileName),
                 CBPException);
}

TEST_F(ServerFilesTest, PlainTextFilesReadFromTheFirstByte) {
    Write(m_root / "a.txt", "one\r\ntwo");
    // The literal is split because "a" is a hexadecimal digit and would be drawn into the \xFE
    // escape. The length is given because of the zero byte: FF FE, 61 00 for "a", then 62 alone.
    Write(m_root / "odd.txt", std::string("\xFF\xFE"
                                          "a\0b",
                                          5));  // a lone last byte is dropped
    CUnicodeStdioFile f;
    ASSERT_TRUE(f.Open(CString::FromUtf8((m_root / "a.txt").string())));
    EXPECT_FALSE(f.IsWide());
    CString line;
    EXPECT_TRUE(f.ReadString(line));
    // Narrow text loses the carriage return before the line feed, unlike the wide lines of the
    // test above.
    EXPECT_EQ(line, CString(u"one"));
    EXPECT_TRUE(f.ReadString(line));
    EXPECT_EQ(line, CString(u"two"));
    EXPECT_FALSE(f.ReadString(line));
    // The same object is opened again: Open closes the earlier file and determines the encoding
    // afresh.
    ASSERT_TRUE(f.Open(CString::FromUtf8((m_root / "odd.txt").string())));
    EXPECT_TRUE(f.ReadString(line));
    EXPECT_EQ(line, CString(u"a"));
    EXPECT_FALSE(f.ReadString(line));
    int err = 0;
    EXPECT_FALSE(f.Open(CString::FromUtf8((m_root / "missing").string()), 0, &err));
    EXPECT_EQ(err, ENOENT);
}

}  // namespace

}  // namespace tessaron::server
