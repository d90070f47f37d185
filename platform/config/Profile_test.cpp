/*
 * Exercises the profile against a real INI file in a temporary folder. Some tests write the file
 * by hand first, others let the profile create it, and results are read back through the same
 * object. This works because each call reads the file afresh, so an earlier write or a change from
 * outside shows at once.
 */
#include "platform/config/Profile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/fs/testing/TempFolder.h"

namespace tessaron {
namespace {

class ProfileTest : public ::testing::Test {
protected:
    testing::TempFolder m_temp{"profile"};
    // Built from the members before it, so the order of m_temp, m_dir and m_path matters.
    std::string m_dir = m_temp.Path().string(), m_path = m_dir + "/tessaron.ini";
};

TEST_F(ProfileTest, ReadsWhatAnotherProgramWrote) {
    // Mixes both line endings with spaces around key and value; a carriage return left on the line
    // would end up in the value.
    std::ofstream(m_path)
        << "; comment\r\n[TessaronServer]\r\n  DBCN = Driver=SQLite3;Database=/x.db \r\n"
           "Port=8800\n\n[Other]\nDBCN=no\n";
    Profile p(CString::FromUtf8(m_path));
    // Only the first '=' splits the line, so those inside the connection string stay part of the
    // value.
    EXPECT_EQ(p.GetString(u"tessaronserver", u"dbcn"), CString(u"Driver=SQLite3;Database=/x.db"));
    EXPECT_EQ(p.GetInt(u"TessaronServer", u"Port", 0), 8800);
    EXPECT_EQ(p.GetInt(u"TessaronServer", u"Missing", 42), 42);
    EXPECT_EQ(p.GetString(u"Nope", u"DBCN", u"dflt"), CString(u"dflt"));
    // DBCN and Port; the comment and the key of [Other] do not count.
    EXPECT_EQ(p.GetKeys(u"TessaronServer").GetSize(), 2);
}

TEST_F(ProfileTest, WritesAtomicallyIntoAPrivateFile) {
    Profile p(CString::FromUtf8(m_path));
    EXPECT_EQ(p.GetString(u"S", u"K"), CString());  // no file yet
    ASSERT_TRUE(p.WriteString(u"TessaronServer", u"DBCN", u"Driver=SQLite3;Database=/a.db"));
    ASSERT_TRUE(p.WriteInt(u"TessaronServer", u"Port", 9));
    ASSERT_TRUE(p.WriteString(u"Second", u"Key", u"中文"));
    // Matches the existing section and key despite the case and replaces the value in place, so no
    // second DBCN line appears.
    ASSERT_TRUE(p.WriteString(u"TESSARONSERVER", u"dbcn", u"changed"));
    struct stat st;
    ASSERT_EQ(stat(m_path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(p.GetString(u"TessaronServer", u"DBCN"), CString(u"changed"));
    EXPECT_EQ(p.GetInt(u"TessaronServer", u"Port", 0), 9);
    EXPECT_EQ(p.GetString(u"Second", u"Key"), CString(u"中文"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_dir), {}),
              1);  // no temporary left
    // Refused while the lines are still in memory, before any file is written.
    EXPECT_FALSE(p.WriteString(u"S", u"K", u"two\nlines"));
    EXPECT_TRUE(p.DeleteKey(u"TessaronServer", u"Port"));
    // The default of -1 comes back only because the key is gone; before the deletion it held 9.
    EXPECT_EQ(p.GetInt(u"TessaronServer", u"Port", -1), -1);
}

// Several keys in one replace, keeping the mode, owner and group a set-up program gave the file;
// one refused value writes none of them.
TEST_F(ProfileTest, WritesSeveralValuesInOneReplaceKeepingModeAndGroup) {
    std::ofstream(m_path) << "[TessaronServer]\nDBCN=old\n";
    // Set explicitly to differ from the 0600 of a new file, so a mode that was reset would show.
    ASSERT_EQ(chmod(m_path.c_str(), 0640), 0);
    const bool root = geteuid() == 0;
    // Giving the file to a foreign group needs root; other accounts check the mode alone.
    if (root) {
        ASSERT_EQ(chown(m_path.c_str(), 0, 4242), 0);
    }
    Profile p(CString::FromUtf8(m_path));
    // Covers three cases in one call: a key replaced, a key added to an existing section, and a
    // new section.
    ASSERT_TRUE(p.WriteValues({{u"TessaronServer", u"DBCN", u"new"},
                               {u"TessaronServer", u"TrustedClientKey", u"k"},
                               {u"TessaronWeb", u"Listen", u"127.0.0.1:1"}}));
    struct stat st;
    ASSERT_EQ(stat(m_path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    if (root) {
        EXPECT_EQ(st.st_gid, 4242u);
    }
    EXPECT_EQ(p.GetString(u"TessaronServer", u"DBCN"), CString(u"new"));
    EXPECT_EQ(p.GetString(u"TessaronServer", u"TrustedClientKey"), CString(u"k"));
    EXPECT_EQ(p.GetString(u"TessaronWeb", u"Listen"), CString(u"127.0.0.1:1"));
    // The first value is fine and already changed in memory when the second is refused; returning
    // before the write keeps "new" in the file.
    EXPECT_FALSE(p.WriteValues({{u"TessaronServer", u"DBCN", u"newer"}, {u"S", u"K", u"a\nb"}}));
    EXPECT_EQ(p.GetString(u"TessaronServer", u"DBCN"), CString(u"new"));
}

// Whether a write could go through is told without writing: a profile whose folder is missing
// (or is a file) cannot be written, one in an existing folder can, file or no file.
TEST_F(ProfileTest, WritableIsToldWithoutWriting) {
    EXPECT_TRUE(Profile(CString::FromUtf8(m_path)).Writable());
    EXPECT_FALSE(std::filesystem::exists(m_path)) << "nothing written";
    std::ofstream(m_path) << "[S]\nK=v\n";
    EXPECT_TRUE(Profile(CString::FromUtf8(m_path)).Writable());
    EXPECT_FALSE(Profile(CString::FromUtf8(m_dir + "/missing/tessaron.ini")).Writable());
    // Here the parent is the profile itself, a regular file since the write above, so the folder
    // test fails.
    EXPECT_FALSE(Profile(CString::FromUtf8(m_path + "/tessaron.ini")).Writable());
}

TEST_F(ProfileTest, PathComesFromTheEnvironment) {
    setenv("TESSARON_PROFILE", m_path.c_str(), 1);
    // The path is fixed when the object is made, so each check builds a new one after the variable
    // has changed.
    EXPECT_EQ(Profile().Path(), CString::FromUtf8(m_path));
    unsetenv("TESSARON_PROFILE");
    EXPECT_EQ(Profile().Path(), CString(u"/etc/tessaron/tessaron.ini"));
}

}  // namespace
}  // namespace tessaron
