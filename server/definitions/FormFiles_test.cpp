/*
 * Checks the building and parsing of form file names on their own, then the operations on files,
 * rows and caches against a Forms folder and a database. The FormFilesTest helpers write and read
 * the folder directly, so what the tested methods did is judged from the disk and not from their
 * own listings. Where a test changes publish rows and then asks for the current version, it calls
 * Reload in between, so that the answer comes from the new rows.
 */
#include "server/definitions/FormFiles.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "server/definitions/DefinitionFiles.h"
#include "server/definitions/FlowDefinition.h"
#include "server/definitions/testing/DefinitionsTestSupport.h"

namespace tessaron::server {

using tessaron::testing::CodeOf;
namespace fs = std::filesystem;

namespace {

class FormFilesTest : public tessaron::testing::DefinitionsTest {
protected:
    fs::path Forms() const { return Home() / "Forms"; }
    // The temporary stream is closed at the end of the statement, so the text is on disk when
    // Write returns; an existing file is overwritten.
    void Write(const std::string& name, const std::string& text = "page") {
        std::ofstream(Forms() / name) << text;
    }
    // Folders are left out, so neither recybin nor a folder placed in the way shows up, and the
    // set makes the comparison independent of the folder's order.
    std::set<std::string> Files(const fs::path& folder) const {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(folder)) {
            if (e.is_regular_file()) names.insert(e.path().filename().string());
        }
        return names;
    }
    // GetVersions gives the numbers in folder order, so they are sorted to compare with a fixed
    // text such as "3,12".
    std::string Versions(const char16_t* category) {
        CVersions versions;
        CFormCat(CString(category)).GetVersions(Home(), versions);
        std::set<LONG> sorted;
        for (const CVersion& v : versions) sorted.insert(v.Version);
        std::string s;
        for (LONG v : sorted) s += (s.empty() ? "" : ",") + std::to_string(v);
        return s;
    }
    std::string Read(const fs::path& path) {
        std::ifstream in(path);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
};

TEST(FormFileNames, OnlyFilesThatParseBelongToACategory) {
    struct Case {
        const char16_t* name;
        const char16_t* category;
        LONG version;
        const char16_t* shape;
    };
    // A name that fails in one part yields none of them: "Leave__0000__post.asp" has a usable
    // category and state, but version 0 is refused and the category stays empty too.
    const Case cases[] = {
        {u"Leave__0003__post.asp", u"Leave", 3, u"post"},
        {u"Leave__0012__approve.asp", u"Leave", 12, u"approve"},
        {u"Leave__0003__post", u"Leave", 3, u"post"},  // the extension is not checked
        {u"Leave.asp", u"", -1, u""},
        {u"Leave__x1__post.asp", u"", -1, u""},
        {u"Leave__0000__post.asp", u"", -1, u""},
        {u"__0001__post.asp", u"", -1, u""},
        {u"Leave__0001__.asp", u"", -1, u""},
    };
    for (const Case& c : cases) {
        const CForm form{CString(c.name)};
        EXPECT_EQ(form.Cat, CString(c.category)) << CString(c.name).ToUtf8();
        EXPECT_EQ(form.Version, c.version) << CString(c.name).ToUtf8();
        EXPECT_EQ(form.Shape, CString(c.shape)) << CString(c.name).ToUtf8();
    }
    // The other direction: the number is padded to four digits, and a longer one is not cut.
    EXPECT_EQ(CForm(CString(u"Leave"), 7, CString(u"post")).GetFileName(),
              CString(u"Leave__0007__post.asp"));
    EXPECT_EQ(CForm(CString(u"Leave"), 12345, CString(u"post")).GetFileName(),
              CString(u"Leave__12345__post.asp"));
}

TEST(FormFileNames, NamesThatCannotBeOneFileNameAreRefused) {
    struct Case {
        const char16_t* category;
        LONG version;
        const char16_t* shape;
        DWORD error;
    };
    // The error tells which part was refused, and 0 stands for no exception. "RecyBin" is the
    // recycle folder's name in other letters; "a__b" contains the separator, so a file name made
    // from it could not be split again at the right place.
    const Case cases[] = {
        {u"", 1, u"post", kErrFormNoCategory},        {u"../etc", 1, u"post", kErrFormNoCategory},
        {u"a/b", 1, u"post", kErrFormNoCategory},     {u"a\\b", 1, u"post", kErrFormNoCategory},
        {u"c:", 1, u"post", kErrFormNoCategory},      {u"..", 1, u"post", kErrFormNoCategory},
        {u"RecyBin", 1, u"post", kErrFormNoCategory}, {u"a__b", 1, u"post", kErrFormNoCategory},
        {u"Leave", -1, u"post", kErrFormNoVersion},   {u"Leave", 1, u"", kErrFormNoState},
        {u"Leave", 1, u"a.b", kErrFormNoState},       {u"Leave", 1, u"x/../../y", kErrFormNoState},
        {u"Leave", 1, u"..", kErrFormNoState},        {u"Leave", 1, u"post", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(
            CodeOf([&] { CForm(CString(c.category), c.version, CString(c.shape)).GetFileName(); }),
            c.error)
            << CString(c.category).ToUtf8() << " " << CString(c.shape).ToUtf8();
    }
}

TEST_P(FormFilesTest, VersionsStatesAndTheCurrentVersion) {
    // Version 3 has two states and version 12 one. LeaveRequest begins with the same letters but
    // is a category of its own, and the last three names do not parse.
    for (const char* name :
         {"Leave__0003__post.asp", "Leave__0003__approve.asp", "Leave__0012__post.asp",
          "LeaveRequest__0001__post.asp", "Leave.asp", "Leave__0000__post.asp", "notes.txt"}) {
        Write(name);
    }
    fs::create_directory(Forms() / "Leave__0020__dir.asp");  // a folder is no form
    // Asked for in lower case to show that case does not matter. 20 is missing because that entry
    // is a folder; if it counted, it would also be the highest version below.
    EXPECT_EQ(Versions(u"leave"), "3,12");
    EXPECT_EQ(Versions(u"LeaveRequest"), "1");
    CFormShapes shapes;
    CFormCat leave(CString(u"Leave"));
    leave.GetShapes(Home(), CVersion(3), shapes);
    EXPECT_EQ(shapes.GetSize(), 2);
    // GetShapes adds to the list it is given, so the two states found above must go before the
    // next check.
    shapes.RemoveAll();
    leave.GetShapes(Home(), CVersion(-1), shapes);
    EXPECT_EQ(shapes.GetSize(), 0);

    // No publish row exists yet, so the highest version with files is current.
    EXPECT_EQ(leave.GetCurVersion(0, Conn(), Home()).Version, 12);
    EXPECT_TRUE(leave.IsCurVersionUseLast(0, Conn()));
    leave.SetCurVersion(Conn(), CVersion(7));  // a version without files still counts
    Reload();
    EXPECT_EQ(leave.GetCurVersion(0, Conn(), Home()).Version, 7);
    EXPECT_FALSE(leave.IsCurVersionUseLast(0, Conn()));
    // Removing the row brings back the highest version, 12 in place of 7.
    leave.SetCurVersionUseLast(Conn());
    Reload();
    EXPECT_EQ(leave.GetCurVersion(0, Conn(), Home()).Version, 12);
    // Neither a row nor files: GetMax of the empty list gives -1.
    EXPECT_EQ(CFormCat(CString(u"None")).GetCurVersion(0, Conn(), Home()).Version, -1);

    CFormCats categories;
    categories.Open(Home());
    std::set<std::string> names;
    for (const CFormCat& c : categories) names.insert(c.Name.ToUtf8());
    EXPECT_EQ(names, (std::set<std::string>{"Leave", "LeaveRequest"}));

    CNode node;
    node.NODE_FormCatName = u"leave";
    node.NODE_ShapeName = u"approve";
    // The name is put together from the node's spelling and the current version. "approve" exists
    // for version 3 but not for 12, so the result shows that the file itself is not looked for.
    EXPECT_EQ(node::GetFormFile(0, Conn(), Home(), node), CString(u"leave__0012__approve.asp"));
    node.NODE_ShapeName.Empty();
    // A node without a state has no form file; the result is empty, and GetFileName's exception
    // does not come through.
    EXPECT_EQ(node::GetFormFile(0, Conn(), Home(), node), CString());
}

TEST_P(FormFilesTest, NewCategoriesStartFromTheModel) {
    std::ofstream(Home() / kFormModelFile) << "<html>model</html>";
    CFormCat leave(CString(u"Leave"));
    leave.Insert(Conn(), Home());
    EXPECT_EQ(Files(Forms()), (std::set<std::string>{"Leave__0001__post.asp"}));
    EXPECT_EQ(Read(Forms() / "Leave__0001__post.asp"), "<html>model</html>");
    // "LEAVE" differs from the stored category in case alone and so counts as taken.
    EXPECT_EQ(CodeOf([&] { CFormCat(CString(u"LEAVE")).Insert(Conn(), Home()); }),
              kErrFormCategoryExists);
    EXPECT_EQ(CodeOf([&] { CFormCat(CString(u"../Reports")).Insert(Conn(), Home()); }),
              kErrFormNoCategory);

    CFormSource source;
    // Letters outside ASCII show that PageBytes and PageText undo each other for such a text.
    source.Source = u"<p>Grüße</p>";
    source.SaveFormFile(Home(),
                        CForm(CString(u"leave"), 1, CString(u"POST")));  // the stored spelling
    EXPECT_EQ(Files(Forms()), (std::set<std::string>{"Leave__0001__post.asp"}));
    CFormSource read;
    read.LoadFormFile(Home(), CForm(CString(u"Leave"), 1, CString(u"post")));
    EXPECT_EQ(read.Source, source.Source);

    // New needs no category check or publish row; it adds a second version beside the first.
    CForm(CString(u"Leave"), 2, CString(u"post")).New(Home());
    EXPECT_EQ(Read(Forms() / "Leave__0002__post.asp"), "<html>model</html>");

    // File failures are reported: a missing model, a folder where a file should be written.
    fs::remove(Home() / kFormModelFile);
    // The read error, not a write error, shows that the model is loaded before the new file is
    // written.
    EXPECT_EQ(CodeOf([&] { CFormCat(CString(u"Other")).Insert(Conn(), Home()); }), kErrFileRead);
    fs::create_directory(Forms() / "Leave__0003__post.asp");
    EXPECT_EQ(
        CodeOf([&] { source.SaveFormFile(Home(), CForm(CString(u"Leave"), 3, CString(u"post"))); }),
        kErrFileWrite);
}

TEST_P(FormFilesTest, DeletedFormsGoToTheRecycleFolder) {
    Write("Leave__0001__post.asp", "first");
    const CForm form(CString(u"Leave"), 1, CString(u"post"));
    form.Delete(Home());
    // The same name is deleted twice with different texts, so the text in the recycle folder tells
    // which copy was kept.
    Write("Leave__0001__post.asp", "second");
    form.Delete(Home());
    form.Delete(Home());  // gone already: nothing happens
    EXPECT_TRUE(Files(Forms()).empty());
    EXPECT_EQ(Read(Forms() / "recybin" / "Leave__0001__post.asp"), "second");

    Write("Leave__0001__post.asp");
    Write("Leave__0002__state.asp");
    Write("Other__0001__post.asp");
    CFormCats categories;
    // The lower-case name must take both files spelt "Leave" and leave the one of "Other".
    categories.Add(CFormCat(CString(u"leave")));
    categories.Delete(Home());
    EXPECT_EQ(categories.GetSize(), 0);
    EXPECT_EQ(Files(Forms()), (std::set<std::string>{"Other__0001__post.asp"}));
    // Two files, although three were recycled with content of their own: the new
    // Leave__0001__post.asp replaced the "second" copy, and Leave__0002__state.asp came beside it.
    EXPECT_EQ(Files(Forms() / "recybin").size(), 2u);
}

TEST_P(FormFilesTest, RenamesMoveFilesRowsAndPublishing) {
    Write("Leave__0003__post.asp");
    Write("Leave__0004__post.asp");
    // "Holiday2" begins with the later target name "Holiday", so it must neither block that rename
    // nor be changed by it.
    Write("Holiday2__0001__post.asp");
    Exec(
        "INSERT INTO SYS_BPS_NODES (NODE_WfCatName,NODE_WfName,NODE_NodeName,NODE_FormCatName) "
        "VALUES "
        "('W','F','N','Leave')");
    // The second row begins with "Leave" but not with "Leave__", so the rename of the steps must
    // pass it by.
    Exec(
        "INSERT INTO SYS_INST_PRCS (PRC_TaskID,PRC_NodeName,PRC_FormFile) VALUES "
        "(9,'N','Leave__0003__post.asp'),"
        "(9,'M','LeaveRequest__0001__post.asp')");
    CFormCat leave(CString(u"Leave"));
    // Version 3 is published while 4 is the highest, so the 3 expected after the rename can come
    // from the renamed row but not from the files.
    leave.SetCurVersion(Conn(), CVersion(3));

    // A file in the way: every file moved so far goes back and nothing else changes.
    fs::create_directory(Forms() / "Holiday__0004__post.asp");
    EXPECT_EQ(CodeOf([&] { leave.Rename(Conn(), Home(), CString(u"Holiday")); }), kErrFileWrite);
    EXPECT_EQ(Files(Forms()),
              (std::set<std::string>{"Leave__0003__post.asp", "Leave__0004__post.asp",
                                     "Holiday2__0001__post.asp"}));
    EXPECT_EQ(leave.Name, CString(u"Leave"));
    fs::remove(Forms() / "Holiday__0004__post.asp");

    EXPECT_EQ(CodeOf([&] { leave.Rename(Conn(), Home(), CString(u"holiday2")); }),
              kErrFormCategoryExists);
    EXPECT_EQ(CodeOf([&] { leave.Rename(Conn(), Home(), CString(u"Hol/iday")); }),
              kErrFormNoCategory);
    // This also must not run into the check for an existing category, which would find the files
    // of "Leave" itself.
    leave.Rename(Conn(), Home(), CString(u"LEAVE"));  // other letters only: nothing
    EXPECT_EQ(leave.Name, CString(u"Leave"));

    leave.Rename(Conn(), Home(), CString(u"Holiday"));
    Reload();
    EXPECT_EQ(Files(Forms()),
              (std::set<std::string>{"Holiday__0003__post.asp", "Holiday__0004__post.asp",
                                     "Holiday2__0001__post.asp"}));
    EXPECT_EQ(Scalar("SELECT NODE_FormCatName FROM SYS_BPS_NODES"), CString(u"Holiday"));
    EXPECT_EQ(Scalar("SELECT PRC_FormFile FROM SYS_INST_PRCS WHERE PRC_NodeName='N'"),
              CString(u"Holiday__0003__post.asp"));
    EXPECT_EQ(Scalar("SELECT PRC_FormFile FROM SYS_INST_PRCS WHERE PRC_NodeName='M'"),
              CString(u"LeaveRequest__0001__post.asp"));
    EXPECT_EQ(CFormCat(CString(u"Holiday")).GetCurVersion(0, Conn(), Home()).Version, 3);

    CForm form(CString(u"Holiday"), 3, CString(u"post"));
    // Other letters only: the call returns early and the old spelling of Shape stays.
    form.RenameShape(Home(), CString(u"POST"));
    EXPECT_EQ(form.Shape, CString(u"post"));
    Write("Holiday__0003__approve.asp");
    // The file is stored as "approve", so the check for a taken state has to ignore case.
    EXPECT_EQ(CodeOf([&] { form.RenameShape(Home(), CString(u"Approve")); }), kErrFormStateExists);
    EXPECT_EQ(CodeOf([&] { form.RenameShape(Home(), CString(u"a.b")); }), kErrFormNoState);
    form.RenameShape(Home(), CString(u"review"));
    EXPECT_EQ(form.Shape, CString(u"review"));
    EXPECT_TRUE(fs::exists(Forms() / "Holiday__0003__review.asp"));
}

TEST_P(FormFilesTest, ClientCopiesAreOutOfDateUnlessNewer) {
    Write("Leave__0001__post.asp");
    const CForm form(CString(u"Leave"), 1, CString(u"post"));
    const std::uint64_t written = *files::FileTime(Forms() / "Leave__0001__post.asp");
    // Starts at a value IsNeedUpdate does not write, so the 1 below proves that it was set.
    int exists = -1;
    EXPECT_TRUE(form.IsNeedUpdate(Home(), written, &exists));  // equal times count as out of date
    EXPECT_EQ(exists, 1);
    EXPECT_TRUE(form.IsNeedUpdate(Home(), written - 1, &exists));
    EXPECT_FALSE(form.IsNeedUpdate(Home(), written + 1, &exists));
    // Client time 0 is older than any file, yet the result is FALSE because there is no file;
    // exists carries the difference.
    EXPECT_FALSE(CForm(CString(u"Leave"), 2, CString(u"post")).IsNeedUpdate(Home(), 0, &exists));
    EXPECT_EQ(exists, 0);
    EXPECT_TRUE(form.Exists(Home()));
    EXPECT_FALSE(CForm(CString(u"Leave"), 2, CString(u"post")).Exists(Home()));
}

// The TEST_P cases run once for each backend in this list; the FormFileNames tests use TEST and
// run once regardless.
INSTANTIATE_TEST_SUITE_P(Backends, FormFilesTest, ::testing::Values(DbBackend::SQLite),
                         tessaron::testing::BackendTestName);

}  // namespace

}  // namespace tessaron::server
