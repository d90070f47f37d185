/*
 * Tests how request paths are placed by their text, how the open beneath a server folder treats
 * symbolic links, and two text helpers: wildcard matching and the removal of passwords from
 * connection strings. The path tests run on a temporary home with the four server folders and two
 * links in Temp. Placing and opening are tested apart, because a path through a link passes the
 * first and must fail in the second.
 */
#include "server/dispatch/FileRequests.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/db/ConnectionString.h"
#include "platform/fs/testing/TempFolder.h"
#include "server/dispatch/Dispatcher.h"

namespace tessaron::server {

namespace {

namespace fs = std::filesystem;

// Builds a new home for each test. m_home is initialised from m_temp and must stay declared after
// it.
class ServerHome : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char16_t* name : kServerFolderNames)
            fs::create_directories(m_home / CString(name).ToUtf8());
        // One link leads out of the home, the other to a sibling server folder, so that both kinds
        // of target are covered. The folders have to exist before the links are put into Temp.
        fs::create_directory_symlink("/etc", m_home / "Temp" / "etc");
        fs::create_directory_symlink(m_home / "Forms", m_home / "Temp" / "forms");
    }
    // The home part keeps its "/" while the rest uses "\", so these paths mix both separators.
    CString Wire(const std::string& rest) const {
        return CString::FromUtf8(m_home.string() + rest);
    }
    testing::TempFolder m_temp{"files"};
    const fs::path& m_home = m_temp.Path();
};

TEST_F(ServerHome, PathsArePlacedInTheServerFoldersByTheirText) {
    struct Case {
        std::string rest;  // after the home folder, "\" as on the wire
        bool folderAllowed;
        const char* folder;  // null: refused
        const char* relative;
    };
    // The near misses matter as much as the refusals: ".stagingx" shows that the reserved name is
    // compared as a whole, and Temp's ".staging" that the rule holds for Attachments alone.
    // "\Temp\..\..\x" ends beside the home, not in it.
    const Case cases[] = {
        {"\\Attachments\\a.txt", false, "Attachments", "a.txt"},
        {"\\Forms\\sub\\new\\f.asp", false, "Forms", "sub/new/f.asp"},
        {"\\Reports", true, "Reports", ""},
        {"\\Reports\\", true, "Reports", ""},
        {"\\Reports", false, nullptr, nullptr},         // the folder itself is no file
        {"\\Temp\\..\\Forms\\x", false, "Forms", "x"},  // ".." taken back by the text
        {"\\Temp\\..\\..\\x", false, nullptr, nullptr},
        {"\\Attachments\\..\\sa-password.txt", false, nullptr, nullptr},
        // Links are not looked at here: the open beneath the folder refuses them.
        {"\\Temp\\etc\\passwd", false, "Temp", "etc/passwd"},
        {"\\Temp\\forms\\f.asp", false, "Temp", "forms/f.asp"},
        {"\\Formsx\\f", false, nullptr, nullptr},  // a prefix of a folder name is not the folder
        // The server's own folders beneath Attachments: no request reaches them.
        {"\\Attachments\\.staging\\3\\Task_00000001\\a.txt", false, nullptr, nullptr},
        {"\\Attachments\\.staging", true, nullptr, nullptr},
        {"\\Attachments\\x\\..\\.set-aside\\Task_00000001\\a.txt", false, nullptr, nullptr},
        {"\\Attachments\\.stagingx\\a.txt", false, "Attachments", ".stagingx/a.txt"},
        {"\\Temp\\.staging\\a.txt", false, "Temp", ".staging/a.txt"},
    };
    for (const Case& c : cases) {
        const auto got = ConfineToServerFolders(m_home, Wire(c.rest), c.folderAllowed);
        if (c.folder == nullptr) {
            EXPECT_FALSE(got.has_value()) << c.rest;
        } else {
            // Must be an ASSERT, as the lines below dereference the result.
            ASSERT_TRUE(got.has_value()) << c.rest;
            EXPECT_EQ(got->folder, CString::FromUtf8(c.folder)) << c.rest;
            EXPECT_EQ(got->relative, c.relative) << c.rest;
        }
    }
    EXPECT_FALSE(ConfineToServerFolders(m_home, CString(u"Forms\\x"), false));  // relative
    EXPECT_FALSE(ConfineToServerFolders(m_home, CString(u"/etc/passwd"), false));
    EXPECT_FALSE(ConfineToServerFolders(m_home, CString(), false));
    // The length is passed explicitly because the text holds a NUL. The leading "/" puts the name
    // in Temp, so the bad character is the only ground for refusal; the same goes for the lone
    // surrogate below.
    const char16_t cut[] = {u'/', u'x', 0, u'y'};
    EXPECT_FALSE(ConfineToServerFolders(m_home, Wire("\\Temp") + CString(cut, 4), false));
    const char16_t lone[] = {u'/', u'x', 0xD800};
    EXPECT_FALSE(ConfineToServerFolders(m_home, Wire("\\Temp") + CString(lone, 3), false));
}

TEST_F(ServerHome, OpensBeneathTheFolderFollowingNoLink) {
    struct Case {
        std::string rest;
        int error;  // 0: opens
    };
    // Nothing creates new.txt beforehand, so the first case also shows that kWrite creates a
    // missing file.
    const Case cases[] = {
        {"\\Temp\\new.txt", 0},
        {"\\Temp\\etc\\passwd", ELOOP},
        {"\\Temp\\forms\\f.asp", ELOOP},
    };
    for (const Case& c : cases) {
        // Confinement has to succeed for the link paths too; the refusal expected here comes from
        // the open.
        const auto path = ConfineToServerFolders(m_home, Wire(c.rest), false);
        ASSERT_TRUE(path) << c.rest;
        int error = 0;
        const FileDescriptor fd =
            OpenInServerFolder(m_home, *path, FileUse::kWrite, OpenWait::kNonBlocking, &error);
        EXPECT_EQ(fd.Valid(), c.error == 0) << c.rest;
        if (c.error != 0) {
            EXPECT_EQ(error, c.error) << c.rest;
        }
    }
    // The error code alone would not show that nothing happened on the way: a followed link would
    // have left f.asp in Forms.
    EXPECT_FALSE(fs::exists(m_home / "Forms" / "f.asp"));
}

TEST(ServerFilesText, WildcardsAndConnectionStrings) {
    struct Match {
        const char16_t* pattern;
        const char16_t* name;
        bool matches;
    };
    // The empty name never enters the matching loop, so "*" passes through the skipping of
    // trailing stars. "data.bit" matches up to ".bi", then the star is extended to the end of the
    // name and the rest of the pattern stays unmatched.
    const Match matches[] = {{u"*.BIN", u"data.bin", true},
                             {u"d?ta.*", u"data.bin", true},
                             {u"*.bin", u"data.bit", false},
                             {u"*", u"", true},
                             {u"a*b*c", u"aXbYc", true}};
    for (const Match& m : matches)
        EXPECT_EQ(WildcardMatch(m.pattern, m.name), m.matches) << CString(m.pattern).ToUtf8();

    struct Strip {
        const char16_t* in;
        const char16_t* out;
    };
    // The key counts in any case, in both spellings and with spaces around it, and its entry goes
    // together with one separator. A braced value is removed whole, including the ";" inside it.
    // In the last case the value ends at the first ";", so "Pwd=s" is an entry of its own and is
    // removed.
    const Strip strips[] = {
        {u"Driver=PostgreSQL;Server=h;PWD=secret;Uid=u", u"Driver=PostgreSQL;Server=h;Uid=u"},
        {u"Driver=X;Password={se;cret};Database=d", u"Driver=X;Database=d"},
        {u"Driver=SQLite3;Database=/v/t.db", u"Driver=SQLite3;Database=/v/t.db"},
        {u" pwd =x", u""},
        // A brace after a space is part of a plain value, as the database layer reads it.
        {u"Driver=X;Database= {x;Pwd=s", u"Driver=X;Database= {x"},
    };
    for (const Strip& s : strips)
        EXPECT_EQ(RemovePasswordFromConnectionString(s.in), CString(s.out))
            << CString(s.in).ToUtf8();
}

}  // namespace

}  // namespace tessaron::server
