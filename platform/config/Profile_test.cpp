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
    testing::TempFolder temp_{"profile"};
    std::string dir_ = temp_.Path().string(), path_ = dir_ + "/tessaron.ini";
};

TEST_F(ProfileTest, ReadsWhatAnotherProgramWrote) {
    std::ofstream(path_)
        << "; comment\r\n[TessaronServer]\r\n  DBCN = Driver=SQLite3;Database=/x.db \r\n"
           "Port=8800\n\n[Other]\nDBCN=no\n";
    Profile p(CString::FromUtf8(path_));
    EXPECT_EQ(p.GetString(u"tessaronserver", u"dbcn"), CString(u"Driver=SQLite3;Database=/x.db"));
    EXPECT_EQ(p.GetInt(u"TessaronServer", u"Port", 0), 8800);
    EXPECT_EQ(p.GetInt(u"TessaronServer", u"Missing", 42), 42);
    EXPECT_EQ(p.GetString(u"Nope", u"DBCN", u"dflt"), CString(u"dflt"));
    EXPECT_EQ(p.GetKeys(u"TessaronServer").GetSize(), 2);
}

TEST_F(ProfileTest, WritesAtomicallyIntoAPrivateFile) {
    Profile p(CString::FromUtf8(path_));
    EXPECT_EQ(p.GetString(u"S", u"K"), CString());  // no file yet
    ASSERT_TRUE(p.WriteString(u"TessaronServer", u"DBCN", u"Driver=SQLite3;Database=/a.db"));
    ASSERT_TRUE(p.WriteInt(u"TessaronServer", u"Port", 9));
    ASSERT_TRUE(p.WriteString(u"Second", u"Key", u"中文"));
    ASSERT_TRUE(p.WriteString(u"TESSARONSERVER", u"dbcn", u"changed"));
    struct stat st;
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(p.GetString(u"TessaronServer", u"DBCN"), CString(u"changed"));
    EXPECT_EQ(p.GetInt(u"TessaronServer", u"Port", 0), 9);
    EXPECT_EQ(p.GetString(u"Second", u"Key"), CString(u"中文"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}),
              1);  // no temporary left
    EXPECT_FALSE(p.WriteString(u"S", u"K", u"two\nlines"));
    EXPECT_TRUE(p.DeleteKey(u"TessaronServer", u"Port"));
    EXPECT_EQ(p.GetInt(u"TessaronServer", u"Port", -1), -1);
}

// Several keys in one replace, keeping the mode, owner and group a set-up program gave the file;
// one refused value writes none of them.
TEST_F(ProfileTest, WritesSeveralValuesInOneReplaceKeepingModeAndGroup) {
    std::ofstream(path_) << "[TessaronServer]\nDBCN=old\n";
    ASSERT_EQ(chmod(path_.c_str(), 0640), 0);
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown(path_.c_str(), 0, 4242), 0);
    }
    Profile p(CString::FromUtf8(path_));
    ASSERT_TRUE(p.WriteValues({{u"TessaronServer", u"DBCN", u"new"},
                               {u"TessaronServer", u"TrustedClientKey", u"k"},
                               {u"TessaronWeb", u"Listen", u"127.0.0.1:1"}}));
    struct stat st;
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    if (root) {
        EXPECT_EQ(st.st_gid, 4242u);
    }
    EXPECT_EQ(p.GetString(u"TessaronServer", u"DBCN"), CString(u"new"));
    EXPECT_EQ(p.GetString(u"TessaronServer", u"TrustedClientKey"), CString(u"k"));
    EXPECT_EQ(p.GetString(u"TessaronWeb", u"Listen"), CString(u"127.0.0.1:1"));
    EXPECT_FALSE(p.WriteValues({{u"TessaronServer", u"DBCN", u"newer"}, {u"S", u"K", u"a\nb"}}));
    EXPECT_EQ(p.GetString(u"TessaronServer", u"DBCN"), CString(u"new"));
}

// Whether a write could go through is told without writing: a profile whose folder is missing
// (or is a file) cannot be written, one in an existing folder can, file or no file.
TEST_F(ProfileTest, WritableIsToldWithoutWriting) {
    EXPECT_TRUE(Profile(CString::FromUtf8(path_)).Writable());
    EXPECT_FALSE(std::filesystem::exists(path_)) << "nothing written";
    std::ofstream(path_) << "[S]\nK=v\n";
    EXPECT_TRUE(Profile(CString::FromUtf8(path_)).Writable());
    EXPECT_FALSE(Profile(CString::FromUtf8(dir_ + "/missing/tessaron.ini")).Writable());
    EXPECT_FALSE(Profile(CString::FromUtf8(path_ + "/tessaron.ini")).Writable());
}

TEST_F(ProfileTest, PathComesFromTheEnvironment) {
    setenv("TESSARON_PROFILE", path_.c_str(), 1);
    EXPECT_EQ(Profile().Path(), CString::FromUtf8(path_));
    unsetenv("TESSARON_PROFILE");
    EXPECT_EQ(Profile().Path(), CString(u"/etc/tessaron/tessaron.ini"));
}

}  // namespace
}  // namespace tessaron
