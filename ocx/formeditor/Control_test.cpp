// Two form designer controls over a kaServer on loopback: open a category, save unchanged and
// edited pages (from source and from design), the other control reads them back, shapes made,
// deleted and renamed, pages that are not UTF-8.
#include <gtest/gtest.h>

#include <QTabBar>
#include <QTableWidget>
#include <QTreeWidget>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "ocx/formeditor/DesignView.h"
#include "ocx/formeditor/Lumira.h"
#include "ocx/formeditor/LumiraCtrl.h"
#include "ocx/formeditor/MainFrame.h"
#include "ocx/formeditor/SourceView.h"
#include "tests/testing/LoopbackServer.h"
#include "ui/OrderListCtrl.h"
#include "ui/testing/UiTesting.h"

namespace lumira {
namespace {

namespace fs = std::filesystem;
using zintab::testing::PrompterScope;
using zintab::testing::TempFolder;

const char* const kDraft =
    "<%@ Language=VBScript %>\r\n<HTML><BODY>\r\n<% if a then %><TABLE id=t formBindTable=Orders>"
    "<TR><TD id=a><INPUT id=i formDataSrc=Orders.Amount value=\"<%=v%>\"></TD></TR></TABLE>"
    "<% end if %>\r\n</BODY></HTML>\r\n";
const char* const kDone = "<HTML><BODY><P id=p>done</P></BODY></HTML>";

struct ControlWorld : ::testing::Test {
    void SetUp() override {
        CQOrderListCtrl::SetProfilePath(CString::FromUtf8((folder.Path() / "user.ini").string()));
        Write("leave__0001__draft.asp", kDraft);
        Write("leave__0001__done.asp", kDone);
        std::ofstream(server.Home() / "fmmodel.dat", std::ios::binary) << "<HTML>model</HTML>";
        server.Exec("CREATE TABLE Orders (Amount INTEGER, Customer VARCHAR(40))");
        server.Exec("CREATE TABLE Lines (Qty INTEGER)");
        for (CLumiraCtrl* control : {&first, &second}) {
            control->resize(1000, 700);
            control->show();
        }
        first.setServerName(QStringLiteral("127.0.0.1"));
        first.setPort(server.Port());
        first.setUser(QStringLiteral("sa"));
        first.setPassword(QString::fromStdString(server.SaPassword()));
    }
    void TearDown() override { CQOrderListCtrl::SetProfilePath(CString()); }

    fs::path Forms() const { return server.Home() / "Forms"; }
    void Write(const char* name, const std::string& text) {
        std::ofstream(Forms() / name, std::ios::binary) << text;
    }
    std::string Read(const char* name) const {
        std::ifstream in(Forms() / name, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    static CQHTMLView* Html(CLumiraCtrl& c) { return c.GetFrame()->HtmlView(); }
    static CQPropFormStatusView* Status(CLumiraCtrl& c) { return c.GetFrame()->FormStatusView(); }
    static void Choose(CLumiraCtrl& c, const char16_t* shape) {
        QTreeWidgetItem* root = Status(c)->Tree()->topLevelItem(0);
        for (int i = 0; i < root->childCount(); ++i) {
            if (root->child(i)->text(0) == QString::fromUtf16(shape))
                Status(c)->Tree()->setCurrentItem(root->child(i));
        }
    }

    TempFolder folder;
    PrompterScope prompter;
    wiretest::LoopbackServer server;
    CLumiraCtrl first;
    CLumiraCtrl second;
};

TEST_F(ControlWorld, OpensACategoryAndSavesAnUnchangedPageByteEqual) {
    // Settings are module-wide: the second control uses the first one's.
    EXPECT_EQ(second.port(), server.Port());
    EXPECT_TRUE(second.password().isEmpty());  // write-only
    ASSERT_TRUE(first.Open(QStringLiteral("leave")));
    EXPECT_EQ(Status(first)->Shapes(), (std::vector<CString>{u"done", u"draft"}));
    EXPECT_EQ(Html(first)->Selector().Current().Shape, CString(u"done"));
    Choose(first, u"draft");
    EXPECT_EQ(Html(first)->Selector().Current().Shape, CString(u"draft"));
    EXPECT_TRUE(first.GetFrame()->SaveForm());
    EXPECT_EQ(Read("leave__0001__draft.asp"), kDraft);
    EXPECT_EQ(Read("leave__0001__done.asp"), kDone);  // saved on the switch, unchanged
    EXPECT_TRUE(prompter->boxes.empty());
    // Init twice lists each variable once.
    first.Init();
    const std::size_t variables = first.GetFrame()->SysVariables().size();
    first.Init();
    EXPECT_EQ(first.GetFrame()->SysVariables().size(), variables);
    EXPECT_TRUE(first.New());
    // An empty category name is the server's error.
    EXPECT_FALSE(first.Open(QString()));
    EXPECT_EQ(prompter->boxes.size(), 1u);
}

TEST_F(ControlWorld, SourceEditsAreSavedAsTypedAndDesignEditsReadBackElsewhere) {
    ASSERT_TRUE(first.Open(QStringLiteral("leave")));
    Choose(first, u"draft");
    Html(first)->SwitchDesignSource(1);
    const CString typed = u"<% x %>\r\n<HTML><BODY>lone\nLF</BODY></HTML>\r\n";
    Html(first)->SourceView()->SetViewText(typed, TRUE);
    ASSERT_TRUE(first.GetFrame()->SaveForm());
    EXPECT_EQ(Read("leave__0001__draft.asp"), typed.ToUtf8());

    // In design: an attribute and a table command; the blocks and bindings survive.
    Html(first)->SwitchDesignSource(0);
    Choose(first, u"done");
    Write("leave__0001__draft.asp", kDraft);
    Choose(first, u"draft");
    CQDesignView* design = Html(first)->DesignView();
    design->SelectById(QStringLiteral("i"));
    design->ApplyElementProperty(design->Properties()[1], u"Lines.Qty");  // formDataTag
    design->SelectById(QStringLiteral("a"));
    first.GetFrame()->OnCommand(kCommandInsertRowBelow);
    ASSERT_TRUE(first.GetFrame()->SaveForm());

    second.Init();
    ASSERT_TRUE(second.Open(QStringLiteral("leave")));
    Choose(second, u"draft");
    Html(second)->SwitchDesignSource(1);
    const std::string text = Html(second)->SourceView()->GetViewText().ToUtf8();
    for (const char* kept : {"<%@ Language=VBScript %>", "<% if a then %>", "value=\"<%=v%>\"",
                             "<% end if %>", "formDataSrc=\"Orders.Amount\"",
                             "formDataTag=\"Lines.Qty\"", "formBindTable=\"Orders\""}) {
        EXPECT_NE(text.find(kept), std::string::npos) << kept << " in " << text;
    }
    EXPECT_NE(text.find("</tr><tr><td></td></tr>"), std::string::npos) << text;
    EXPECT_EQ(Html(second)->DesignView()->BoundTables(),
              (std::vector<CString>{u"Orders", u"Lines"}));
    // The binding drop-downs offer the variables, then the bound tables' columns.
    const std::vector<CString> tags = second.GetFrame()->BindingChoices(u"formDataTag");
    EXPECT_NE(std::find(tags.begin(), tags.end(), CString(u"Orders.Amount")), tags.end());
    EXPECT_NE(std::find(tags.begin(), tags.end(), CString(u"Lines.Qty")), tags.end());
    const std::vector<CString> sources = second.GetFrame()->BindingChoices(u"formDataSrc");
    ASSERT_FALSE(second.GetFrame()->SysVariables().empty());
    EXPECT_EQ(sources.front(), second.GetFrame()->SysVariables().front());
    EXPECT_EQ(sources.size(), second.GetFrame()->SysVariables().size() + tags.size());
    EXPECT_EQ(second.GetFrame()->BindingChoices(u"formBindTable"),
              (std::vector<CString>{u"Orders", u"Lines"}));
    // The definition grid shows the chosen table's columns.
    QTableWidget* grid = second.GetFrame()->TableDefinition();
    ASSERT_EQ(second.GetFrame()->BoundTables()->currentRow(), 0);
    ASSERT_EQ(grid->rowCount(), 2);
    EXPECT_EQ(grid->item(0, 0)->text(), QStringLiteral("Amount"));
    EXPECT_EQ(grid->item(1, 0)->text(), QStringLiteral("Customer"));
    EXPECT_EQ(grid->item(1, 3)->text(), QStringLiteral("Y"));
    second.GetFrame()->BoundTables()->setCurrentRow(1);
    ASSERT_EQ(grid->rowCount(), 1);
    EXPECT_EQ(grid->item(0, 0)->text(), QStringLiteral("Qty"));
    // Select fields ask the server: its tables then its views; a table's columns by name only.
    server.Exec("CREATE VIEW BigOrders AS SELECT Amount FROM Orders");
    const std::vector<CString> tables = second.GetFrame()->BindingChoices(u"selectBindTable");
    const auto orders = std::find(tables.begin(), tables.end(), CString(u"Orders"));
    const auto view = std::find(tables.begin(), tables.end(), CString(u"BigOrders"));
    EXPECT_NE(orders, tables.end());
    EXPECT_NE(view, tables.end());
    EXPECT_LT(orders, view);
    EXPECT_EQ(second.GetFrame()->BindingChoices(u"selectValueColumn", u"Orders"),
              (std::vector<CString>{u"Amount", u"Customer"}));
    EXPECT_TRUE(second.GetFrame()->BindingChoices(u"selectDisplayColumn").empty());
    EXPECT_TRUE(prompter->boxes.empty());
    EXPECT_TRUE(second.GetFrame()->BindingChoices(u"selectValueColumn", u"Nope").empty());
    EXPECT_EQ(prompter->boxes.size(), 1u);
}

TEST_F(ControlWorld, ShapesMadeDeletedAndRenamed) {
    ASSERT_TRUE(first.Open(QStringLiteral("leave")));
    // A listed name (any case) is refused before anything is sent: the page stays as it was.
    Status(first)->NewShape(u"DRAFT");
    EXPECT_EQ(Read("leave__0001__draft.asp"), kDraft);
    ASSERT_EQ(prompter->boxes.size(), 1u);
    EXPECT_NE(prompter->boxes[0].text.Find(u"DRAFT"), -1);

    // The deleted open page never comes back, though the tree moves on to another shape.
    Choose(first, u"draft");
    Status(first)->SetHitShape(u"draft");
    Status(first)->OnDeleteShape();
    EXPECT_FALSE(fs::exists(Forms() / "leave__0001__draft.asp"));
    Choose(first, u"done");
    EXPECT_TRUE(first.GetFrame()->SaveForm());
    EXPECT_FALSE(fs::exists(Forms() / "leave__0001__draft.asp"));

    // A rename of the open page sends the next save to the new name.
    Html(first)->SwitchDesignSource(1);
    Html(first)->SourceView()->SetViewText(u"renamed", TRUE);
    Status(first)->RenameShape(u"done", u"final");
    EXPECT_EQ(Html(first)->Selector().Current().Shape, CString(u"final"));
    ASSERT_TRUE(first.GetFrame()->SaveForm());
    EXPECT_EQ(Read("leave__0001__final.asp"), "renamed");
    EXPECT_FALSE(fs::exists(Forms() / "leave__0001__done.asp"));
    // Empty and too long names are refused without a request.
    Status(first)->RenameShape(u"final", u"");
    Status(first)->RenameShape(u"final", u"1234567890123456789012345678901");
    EXPECT_TRUE(fs::exists(Forms() / "leave__0001__final.asp"));

    // A new shape is made from the server's model and opened.
    Status(first)->NewShape(u"Extra");
    EXPECT_TRUE(fs::exists(Forms() / "leave__0001__Extra.asp"));
    EXPECT_EQ(Html(first)->Selector().Current().Shape, CString(u"Extra"));
}

TEST_F(ControlWorld, UnknownBoundTablesAreReportedAndNonUtf8PagesRefused) {
    Write("leave__0001__bad.asp", "<HTML><BODY><INPUT formDataTag=Nope.x></BODY></HTML>");
    ASSERT_TRUE(first.Open(QStringLiteral("leave")));
    Choose(first, u"bad");
    EXPECT_EQ(prompter->boxes.size(), 1u);
    EXPECT_EQ(first.GetFrame()->BoundTables()->count(), 0);
    EXPECT_TRUE(first.GetFrame()->BindingChoices(u"formBindTable").empty());

    Write("leave__0001__gb.asp", "<HTML><BODY>\xB0\xA1</BODY></HTML>");
    ASSERT_TRUE(first.Open(QStringLiteral("leave")));
    Choose(first, u"draft");
    prompter->boxes.clear();
    Choose(first, u"gb");
    EXPECT_EQ(prompter->boxes.size(), 1u);
    EXPECT_EQ(Html(first)->Selector().Current().Shape, CString(u"draft"));
    EXPECT_EQ(Read("leave__0001__gb.asp"), "<HTML><BODY>\xB0\xA1</BODY></HTML>");
    CForm gb;
    gb.Cat = u"leave";
    gb.Version = 1;
    gb.Shape = u"gb";
    try {
        CServerFormStore().Open(gb);
        ADD_FAILURE() << "opened";
    } catch (const CBPException& e) {
        EXPECT_EQ(e.GetErrCode(), kErrorPageNotUtf8);
    }
}

}  // namespace
}  // namespace lumira
