/*
 * Runs the report classes against real files in a temporary home folder. The tests write files
 * under Reports, call the classes, and then check the listing text, the error codes or what is
 * left on disk. They cover header parsing, sorting and filtering, the life of a category up to the
 * recycle bin, and the file time comparison. The category test is one long sequence in which each
 * step builds on the folders left by the one before.
 */
#include "server/definitions/Reports.h"

#include <gtest/gtest.h>

#include <fstream>

#include "foundation/records/testing/TestSupport.h"
#include "server/definitions/DefinitionFiles.h"

namespace tessaron::server {

using tessaron::testing::CodeOf;
namespace fs = std::filesystem;

namespace {

// GoogleTest builds a new fixture for each test, so each has its own home and starts with an empty
// Reports folder.
class ReportsTest : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directory(Reports()); }
    fs::path Reports() const { return home.Path() / "Reports"; }
    // Makes the category folder on the way. Binary mode keeps line ends and zero bytes exactly as
    // given.
    void Write(const std::string& relative, const std::string& text) {
        fs::create_directories((Reports() / relative).parent_path());
        std::ofstream(Reports() / relative, std::ios::binary) << text;
    }
    // Gives the reports in list order as "file title order", joined by "; ", so one string
    // comparison checks names, values and sorting together.
    std::string List(const char16_t* category) {
        CReports reports;
        CReportCat(CString(category)).GetChildReports(home.Path(), reports);
        std::string s;
        for (const CReport& r : reports) {
            s += (s.empty() ? "" : "; ") + r.FileName.ToUtf8() + " " + r.Title.ToUtf8() + " " +
                 std::to_string(r.Order);
        }
        return s;
    }
    tessaron::testing::TempFolder home;
};

TEST_F(ReportsTest, TitlesAndOrdersComeFromTheHeader) {
    struct Case {
        const char* file;
        std::string text;
        const char* expected;
    };
    // The cases cover tags in mixed case, an order without digits (0), a title split over two
    // lines (not found), and an order of -1 that a later one overrides. The wide text needs its
    // length of 40, because a plain C string would end at the first zero byte: 2 bytes of mark and
    // 19 characters of 2 bytes.
    const Case cases[] = {
        {"a.xml", "<report>\n<title> Sales </title><ORDER> 7 </ORDER>\n", "a.xml Sales 7"},
        {"b.XML", "<Title>Stock</Title>\n<order>letters</order>\n", "b.XML Stock 0"},
        {"c.asp", "<title>split\n</title>\n", "c.asp Untitled Report 100"},
        {"d.xml", "<order>-1</order>\n<title>Late</title>\n<order>3</order>\n", "d.xml Late 3"},
        {"e.xml",
         std::string("\xFF\xFE<\0t\0i\0t\0l\0e\0>\0W\0i\0d\0e\0<\0/\0t\0i\0t\0l\0e\0>\0", 40),
         "e.xml Wide 100"},
    };
    for (const Case& c : cases) {
        // Each case must be the only file in the category, as the whole listing is compared.
        fs::remove_all(Reports() / "Sales");
        Write(std::string("Sales/") + c.file, c.text);
        // The folder is "Sales"; asking for "sales" also shows that the category is found without
        // regard to case.
        EXPECT_EQ(List(u"sales"), c.expected);
    }
}

TEST_F(ReportsTest, ReportsSortByOrderKeepingTiesAndSkipOtherFiles) {
    Write("Sales/x.xml", "<order>5</order><title>x</title>");
    Write("Sales/y.asp", "<order>100</order><title>y</title>");
    Write("Sales/z.xml", "<order>5</order><title>z</title>");
    Write("Sales/notes.txt", "<title>no</title>");
    Write("Sales/old.xml.bak", "<title>no</title>");
    // A folder whose name ends like a report: the extension alone must not get it listed.
    fs::create_directory(Reports() / "Sales" / "sub.asp");
    const std::string listed = List(u"Sales");
    // Equal orders keep the folder's order; both 5s come before 100.
    EXPECT_NE(listed.find("y.asp y 100"), std::string::npos);
    // The entry for y.asp has 11 characters and must start 11 before the end, which makes it the
    // last. The order of x and z is left open, since it depends on how the folder is listed.
    EXPECT_EQ(listed.rfind("y.asp"), listed.size() - std::string("y.asp y 100").size());
    EXPECT_EQ(listed.find("notes"), std::string::npos);
    EXPECT_EQ(listed.find("bak"), std::string::npos);
    EXPECT_EQ(listed.find("sub"), std::string::npos);
    // A missing category and a refused name both give an empty list and no exception.
    EXPECT_EQ(List(u"Missing"), "");
    EXPECT_EQ(List(u".."), "");

    fs::create_symlink("/etc/passwd", Reports() / "Sales" / "link.xml");  // never followed
    // The link's extension would pass the filter, so its absence shows that the listing itself
    // leaves links out.
    EXPECT_EQ(List(u"Sales").find("link"), std::string::npos);
}

TEST_F(ReportsTest, CategoriesAreFoldersAndGoToTheRecycleBin) {
    CReportCat sales(CString(u"Sales"));
    sales.Insert(home.Path());
    EXPECT_EQ(CodeOf([&] { CReportCat(CString(u"SALES")).Insert(home.Path()); }),
              kErrReportCatCreate);
    // Insert and Delete refuse the same names, each with its own code. The recycle folder's name
    // is among them, so no request can treat the bin as a category.
    for (const char16_t* bad : {u"", u"..", u"a/b", u"a\\b", u"c:", u"recybin"}) {
        EXPECT_EQ(CodeOf([&] { CReportCat(CString(bad)).Insert(home.Path()); }),
                  kErrReportCatNoName)
            << CString(bad).ToUtf8();
        EXPECT_EQ(CodeOf([&] { CReportCat(CString(bad)).Delete(home.Path()); }),
                  kErrReportCatDeleteNoName);
    }
    fs::create_directory(Reports() / "RecyBin");
    CReportCats categories;
    categories.Open(home.Path());
    ASSERT_EQ(categories.GetSize(), 1);
    EXPECT_EQ(categories[0].Name, CString(u"Sales"));

    sales.Rename(home.Path(), CString(u"SALES"));  // other letters only: nothing
    EXPECT_EQ(sales.Name, CString(u"Sales"));
    CReportCat(CString(u"Stock")).Insert(home.Path());
    // The name is taken by "Stock", which differs only in case.
    EXPECT_EQ(CodeOf([&] { sales.Rename(home.Path(), CString(u"stock")); }), kErrReportCatRename);
    EXPECT_EQ(CodeOf([&] { sales.Rename(home.Path(), CString(u"../x")); }), kErrReportCatNoName);
    Write("Sales/a.xml", "<title>A</title>");
    sales.Rename(home.Path(), CString(u"Trade"));
    EXPECT_TRUE(fs::exists(Reports() / "Trade" / "a.xml"));

    CReport report(CString(u"Trade"), CString(u"a.xml"));
    EXPECT_EQ(CodeOf([&] { CReport(CString(u"Trade"), CString(u"../x.xml")).Delete(home.Path()); }),
              kErrReportNoFile);
    EXPECT_EQ(CodeOf([&] { CReport(CString(u""), CString(u"a.xml")).Delete(home.Path()); }),
              kErrReportNoCategory);
    // Removes the bin made by hand above, so the next Delete has to create both folders itself.
    fs::remove_all(Reports() / "RecyBin");
    report.Delete(home.Path());  // makes the recycle bin and its category folder
    Write("Trade/a.xml", "<title>again</title>");
    report.Delete(home.Path());  // replaces the earlier copy
    std::ifstream kept(Reports() / "recybin" / "Trade" / "a.xml");
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>()),
              "<title>again</title>");
    EXPECT_EQ(CodeOf([&] { report.Delete(home.Path()); }), kErrReportDelete);  // gone: reported

    CReportCat trade(CString(u"Trade"));
    // The bin already holds a Trade folder with a.xml from the report deletions, so this first
    // move has to clear a folder that is not empty.
    trade.Delete(home.Path());
    CReportCat(CString(u"Trade")).Insert(home.Path());
    trade.Delete(home.Path());  // replaces the category's earlier copy in the bin
    EXPECT_FALSE(fs::exists(Reports() / "Trade"));
    EXPECT_TRUE(fs::is_directory(Reports() / "recybin" / "Trade"));
    // The category is gone from Reports by now, so there is nothing left to move.
    EXPECT_EQ(CodeOf([&] { trade.Delete(home.Path()); }), kErrReportCatDelete);
}

TEST_F(ReportsTest, ClientCopiesAreOutOfDateUnlessNewer) {
    Write("Sales/a.xml", "x");
    const CReport report(CString(u"Sales"), CString(u"a.xml"));
    const std::uint64_t written = *files::FileTime(Reports() / "Sales" / "a.xml");
    // An equal time still asks for an update; a client time just one unit later does not.
    EXPECT_TRUE(report.IsNeedUpdate(home.Path(), written));
    EXPECT_FALSE(report.IsNeedUpdate(home.Path(), written + 1));
    // With a client time of 0 any existing file would count as newer, so FALSE here can only come
    // from the missing file or the refused name.
    EXPECT_FALSE(CReport(CString(u"Sales"), CString(u"b.xml")).IsNeedUpdate(home.Path(), 0));
    EXPECT_FALSE(CReport(CString(u".."), CString(u"a.xml")).IsNeedUpdate(home.Path(), 0));
}

}  // namespace

}  // namespace tessaron::server
