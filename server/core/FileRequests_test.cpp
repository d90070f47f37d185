/*
 * Checks path confinement against a real folder tree, and the two text helpers without one. The
 * ServerHome fixture builds the server folders and two links below the temporary directory for
 * each test and removes them afterwards. The tables list inputs with their expected results, and a
 * failing row prints its input.
 */
#include "server/core/FileRequests.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "server/core/Dispatcher.h"

namespace tessaron {
namespace {

namespace fs = std::filesystem;

class ServerHome : public ::testing::Test {
 protected:
  // The process number in the folder name keeps parallel runs apart, and the first remove_all
  // clears what an interrupted run with the same number left behind. The folders must exist before
  // the links are made inside Temp.
  void SetUp() override {
    home_ = fs::temp_directory_path() / ("server_files_" + std::to_string(getpid()));
    fs::remove_all(home_);
    for (const char16_t* name : kServerFolderNames) fs::create_directories(home_ / CString(name).ToUtf8());
    fs::create_directory_symlink("/etc", home_ / "Temp" / "etc");
    fs::create_directory_symlink(home_ / "Forms", home_ / "Temp" / "forms");
  }
  // remove_all deletes a link and not its target, so the link to /etc is removed without touching
  // /etc.
  void TearDown() override { fs::remove_all(home_); }
  // Only the rest uses "\"; the home part keeps its "/", so the cases also cover paths with mixed
  // separators.
  CString Wire(const std::string& rest) const { return CString::FromUtf8(home_.string() + rest); }
  fs::path home_;
};

TEST_F(ServerHome, PathsAreConfinedToTheServerFolders) {
  struct Case {
    std::string rest;  // after the home folder, "\" as on the wire
    bool folderAllowed;
    const char* folder;  // null: refused
  };
  const Case cases[] = {
      {"\\Attachments\\a.txt", false, "Attachments"},
      {"\\Forms\\sub\\new\\f.asp", false, "Forms"},
      {"\\Reports", true, "Reports"},
      {"\\Reports", false, nullptr},             // the folder itself is no file
      {"\\Temp\\..\\Forms\\x", false, "Forms"},  // resolved first
      {"\\Temp\\..\\..\\x", false, nullptr},
      {"\\Attachments\\..\\sa-password.txt", false, nullptr},
      {"\\Temp\\etc\\passwd", false, nullptr},   // a link out
      {"\\Temp\\forms\\f.asp", false, "Forms"},  // a link to another server folder
      {"\\Formsx\\f", false, nullptr},           // a prefix of a folder name is not the folder
  };
  for (const Case& c : cases) {
    // The folder expected is the one the resolved path ends in, not the one written first:
    // "\Temp\forms\f.asp" must report "Forms".
    const auto got = ConfineToServerFolders(home_, Wire(c.rest), c.folderAllowed);
    if (c.folder == nullptr) {
      EXPECT_FALSE(got.has_value()) << c.rest;
    } else {
      ASSERT_TRUE(got.has_value()) << c.rest;
      EXPECT_EQ(got->folder, CString::FromUtf8(c.folder)) << c.rest;
    }
  }
  EXPECT_FALSE(ConfineToServerFolders(home_, CString(u"Forms\\x"), false));  // relative
  EXPECT_FALSE(ConfineToServerFolders(home_, CString(u"/etc/passwd"), false));
  EXPECT_FALSE(ConfineToServerFolders(home_, CString(), false));
}

TEST(ServerFilesText, WildcardsAndConnectionStrings) {
  struct Match {
    const char16_t* pattern;
    const char16_t* name;
    bool matches;
  };
  // The pattern "*" against an empty name skips the character loop altogether and matches because
  // trailing stars are passed over at the end.
  const Match matches[] = {{u"*.BIN", u"data.bin", true}, {u"d?ta.*", u"data.bin", true},
                           {u"*.bin", u"data.bit", false}, {u"*", u"", true}, {u"a*b*c", u"aXbYc", true}};
  for (const Match& m : matches) EXPECT_EQ(WildcardMatch(m.pattern, m.name), m.matches) << CString(m.pattern).ToUtf8();

  struct Strip {
    const char16_t* in;
    const char16_t* out;
  };
  // The key is expected to match in either case and with spaces around it, and a braced value goes
  // as a whole, although "{se;cret}" contains a semicolon.
  const Strip strips[] = {
      {u"Driver=PostgreSQL;Server=h;PWD=secret;Uid=u", u"Driver=PostgreSQL;Server=h;Uid=u"},
      {u"Driver=X;Password={se;cret};Database=d", u"Driver=X;Database=d"},
      {u"Driver=SQLite3;Database=/v/t.db", u"Driver=SQLite3;Database=/v/t.db"},
      {u" pwd =x", u""},
      // A brace after a space is part of a plain value, as the database layer reads it.
      {u"Driver=X;Database= {x;Pwd=s", u"Driver=X;Database= {x"},
  };
  for (const Strip& s : strips) EXPECT_EQ(RemovePasswordFromConnectionString(s.in), CString(s.out)) << CString(s.in).ToUtf8();
}

}  // namespace
}  // namespace tessaron
