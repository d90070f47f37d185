// The node sheets, the receptor lists and dialogs and the form-field picker, over an in-process
// kaServer (an ephemeral port, never 710): each page's controls reach their node fields on OK
// only, unvisited pages write nothing, the actions list keeps the position map, the Timeout
// page's coupling, the mail page's insertion target, and the pickers as the administrator uses
// them.
#include "ocx/designer/sheets/NodeSheets.h"

#include <gtest/gtest.h>

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTreeWidget>
#include <fstream>
#include <functional>
#include <map>

#include "foundation/client/Form.h"
#include "foundation/client/Group.h"
#include "foundation/client/Role.h"
#include "foundation/client/User.h"
#include "ocx/designer/core/FlowNode.h"
#include "ocx/designer/sheets/AdapterSheets.h"
#include "ocx/designer/sheets/AdapterWizard.h"
#include "ocx/designer/sheets/FieldPicker.h"
#include "ocx/designer/sheets/LinkSheet.h"
#include "ocx/designer/sheets/SheetsEditor.h"
#include "tests/testing/LoopbackServer.h"
#include "ui/LoadConnection.h"
#include "ui/testing/UiTesting.h"

namespace daskin {
namespace {

using namespace tessaron::client;
using zintab::testing::PrompterScope;
using zintab::testing::WhenModal;

// The resources are built at the first call and live until the process ends. Contexts, dialogs and
// text loads are given their address, so the object has to outlast whatever a test creates.
const zintab::CModuleResources& Module() {
    static const zintab::CModuleResources module(zintab::CModuleResources::FolderOf("designer"));
    return module;
}

// The search goes down through the children of root and takes one whose type and object name both
// match. Some ids stand on several wizard pages, 1125 for example, so the root has to be narrow
// enough to make the id unique. A missing control is a non-fatal failure that prints the id, and
// null is returned.
template <class W>
W* Find(QWidget* root, UINT id) {
    W* w = root->findChild<W*>(ControlName(id));
    EXPECT_NE(w, nullptr) << id;
    return w;
}

// The fixed name matters to the callers: the sheet title is compared with "Node Properties -
// Check", and a name that isn't empty keeps OK enabled when a sheet opens.
std::unique_ptr<CFlowNode> Node(LONG type) {
    std::unique_ptr<CFlowNode> node = CreateNewNode(type);
    node->m_node.NODE_NodeName = u"Check";
    return node;
}

// Actions already on the node go first, so that the positions count from the first name given.
// With A, B and C, A stands at 0 whatever a new node brings along.
void SetActions(CFlowNode& node, std::initializer_list<const char16_t*> names) {
    node.m_node.m_Actions.RemoveAll();
    for (const char16_t* name : names) node.m_node.m_Actions.Add(CAction(name, 0, 0, 0));
}

// The names are joined without a separator, so one-letter action names give the order as a short
// word: "BCA" means B at 0, C at 1 and A at 2.
std::string ActionNames(const CFlowNode& node) {
    std::string s;
    for (const CAction& a : node.m_node.m_Actions) s += a.ACT_ActionName.ToUtf8();
    return s;
}

// The server's data sources (their databases are never opened here).
wiretest::LoopbackOptions WithDataSources() {
    wiretest::LoopbackOptions options;
    // The first line names the section, and the others are a source name, "=" and its connection
    // string, which has "=" signs of its own. The names mix upper and lower case on purpose of the
    // sorting checks: a plain byte order would put archive after Zeta, while the tests expect it
    // first.
    options.profileLines = {"[TessaronDataSources]", "Sales=Driver=SQLite3;Database=/none/s.db",
                            "archive=Driver=SQLite3;Database=/none/a.db",
                            "Zeta=Driver=PostgreSQL;Server=127.0.0.1"};
    return options;
}

// A server with users ann and bob, group Sales (ann leads it as "Head", bob is a member), role
// Clerks, table Orders (Amount int, Name nvarchar), form category Leave (shape "post") and the
// data sources Sales, archive and Zeta; a diagram with the process steps Review and Approve.
class NodeSheetsTest : public ::testing::Test {
protected:
    // The server is a fixture member and already runs here, so its port and password can be read.
    // The context gets the addresses of the module and of the document, not copies; steps added to
    // the document further down are therefore seen through the context too.
    void SetUp() override {
        context.server = u"127.0.0.1";
        context.account = u"sa";
        context.password = CString::FromUtf8(server.SaPassword());
        context.port = static_cast<UINT>(server.Port());
        context.module = &Module();
        context.document = &document;
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file. It is complete on disk before the requests below reach the server.
        std::ofstream(server.Home() / "fmmodel.dat") << "<html>model</html>";
        // One numeric and one text column are needed: the link test expects a value compared with
        // Amount to stay bare and one compared with Name to be quoted. The field picker test
        // counts on exactly these two columns.
        server.Exec("CREATE TABLE Orders (Amount int, Name nvarchar(20))");
        // This connection is a local of the set-up and is gone when the test body starts. Sheets
        // and pickers get the server, account, password and port from the context instead.
        CLoadConnection connection(context.server, context.account, context.password,
                                   server.Port());
        // The users are collected while they are inserted, because the Clerks role below takes the
        // whole list. They exist on the server before the group and the role name them.
        CUsers users;
        for (const char16_t* account : {u"ann", u"bob"}) {
            CUser user;
            user.USER_Account = account;
            user.Insert(*connection, 0);
            users.Add(user);
        }
        CGroup sales(u"Sales");
        // Leaders and members are separate lists. Ann is a leader with the job title "Head", which
        // the receptor dialog offers both as the initiator's leader title and as a leader type of
        // Sales; bob is a plain member, to be found in the user list.
        CGroupLeaders leaders;
        CGroupLeader head;
        head.GPLD_JobTitle = u"Head";
        head.GPLD_User = u"ann";
        leaders.Add(head);
        CGroupMembers members;
        CGroupMember bob;
        bob.GPMEM_User = u"bob";
        members.Add(bob);
        sales.Insert(*connection, &leaders, &members, 0);
        CRole clerks;
        clerks.ROLE_NAME = u"Clerks";
        clerks.Insert(*connection, users, 0);
        CFormCat(CString(u"Leave")).Insert(*connection);
        for (const char16_t* name : {u"Review", u"Approve"}) {
            CFlowNodePrc step(name, CRect(0, 0, 60, 30));
            document.m_nodes.Add(step);
        }
    }

    // The adapter wizard: the template id of its page, Next, the Type page filled, and Orders
    // with its field Amount chosen on the Tables and Fields pages.
    static int WizardPage(const CWizardAD& w) {
        // The wizard's current id is an index into the page table, and the entry there is the
        // template id the tests compare with. QWizard gives -1 while no page is current, so call
        // this after show().
        return static_cast<int>(wizard::kPages[static_cast<std::size_t>(w.currentId())]);
    }
    // The real button is clicked, not next() called: a disabled button ignores click(), so an
    // incomplete page stays where it is and the next check of the page id fails.
    static void Next(CWizardAD& w) { w.button(QWizard::NextButton)->click(); }
    // The wizard must stand on its Intro page. Kinds count from 1 and the box's rows from 0, so
    // kind 3 picks row 2. The last Next leads to the first page of that kind's flow.
    static void ChooseType(CWizardAD& w, int kind) {
        Next(w);  // Intro
        EXPECT_FALSE(w.button(QWizard::NextButton)->isEnabled()) << "no kind yet";
        Find<QLineEdit>(&w, 243)->setText(QStringLiteral("Export"));
        Find<QComboBox>(&w, 301)->setCurrentIndex(kind - 1);
        Next(w);
    }
    // On the Tables page: the table chosen, then Next to the Fields page.
    static void ChooseTable(CWizardAD& w, const QString& table) {
        EXPECT_EQ(WizardPage(w), 248);
        EXPECT_FALSE(w.button(QWizard::NextButton)->isEnabled());
        auto* tables = Find<QListWidget>(&w, 256);
        auto found = tables->findItems(table, Qt::MatchExactly);
        // An ASSERT leaves this helper alone, not the test that called it. It keeps found[0] below
        // from being read when the table is missing; the calling test then goes on with the
        // failure recorded.
        ASSERT_EQ(found.size(), 1);
        found[0]->setSelected(true);
        Find<QPushButton>(&w, 1125)->click();
        Next(w);
        EXPECT_EQ(WizardPage(w), 250);
    }
    // On the Fields page: the column of the first table added to the chosen fields.
    static void AddField(CWizardAD& w, const QString& column) {
        // The tree has the chosen tables at the top and their columns below; the search covers the
        // first table. A column name that isn't there adds nothing and reports nothing, so callers
        // check the chosen list or the later pages.
        auto* tree = Find<QTreeWidget>(&w, 277);
        ASSERT_GE(tree->topLevelItemCount(), 1);
        for (int i = 0; i < tree->topLevelItem(0)->childCount(); ++i) {
            if (tree->topLevelItem(0)->child(i)->text(0) != column) continue;
            tree->setCurrentItem(tree->topLevelItem(0)->child(i));
            // The button is looked up inside page 250, because the Tables page has an Add button
            // with the same id 1125 and a search from the wizard could return that one.
            w.PageOf(250)->findChild<QPushButton*>(ControlName(1125))->click();
        }
    }
    // Starts on the Tables page and ends on the page after Fields, which depends on the kind: 251
    // for kind 1, 256 for kind 2 and 259 for kind 3.
    static void ChooseOrders(CWizardAD& w) {
        ChooseTable(w, QStringLiteral("Orders"));
        AddField(w, QStringLiteral("Amount"));
        EXPECT_EQ(Find<QListWidget>(&w, 278)->count(), 1);
        Next(w);
    }

    // The order of the members matters. The server is built first and destroyed last, so it
    // outlives the rest, and the document outlives the context that holds its address.
    wiretest::LoopbackServer server{WithDataSources()};
    // Message boxes raised during a test are recorded here with their texts. Tests that expect no
    // message check at the end that the list is empty.
    PrompterScope prompter;
    CFlowDocument document;
    SheetContext context;
    // The sheets of a test share this map. The actions list sets it to the identity when it
    // starts, so a sheet opened later doesn't inherit the positions of an earlier one.
    ActionPositionMap map;
};

// Each control reaches its node field on OK and nothing reaches it on Cancel.
TEST_F(NodeSheetsTest, EveryControlReachesItsFieldOnOkOnly) {
    struct Case {
        LONG type;
        // The page index depends on the step type. A process step has General 0, Receptor 1,
        // Timeout 2 and Security 3; a vote step has no Receptor page, so its Timeout is 1 and its
        // Security 2.
        int page;
        std::function<void(QWidget*)> edit;
        // The same test serves for OK and for Cancel, so it must be false for a freshly made node.
        // A new case needs a value that differs from the node's default; otherwise its Cancel run
        // fails.
        std::function<bool(const CNode&)> changed;
    };
    // Makes an edit that finds the control when it runs, since the sheet doesn't exist yet. The
    // combo box and the line edit are tried with plain lookups, where a miss is no failure; the
    // last try goes through Find, which reports an id that fits none of the three. The value is
    // kept as a pointer, so pass string literals.
    auto text = [](UINT id, const char* value) {
        return [id, value](QWidget* s) {
            if (auto* combo = s->findChild<QComboBox*>(ControlName(id)))
                combo->setEditText(QString::fromUtf8(value));
            else if (auto* edit = s->findChild<QLineEdit*>(ControlName(id)))
                edit->setText(QString::fromUtf8(value));
            else
                Find<QPlainTextEdit>(s, id)->setPlainText(QString::fromUtf8(value));
        };
    };
    // QAbstractButton covers check boxes and radio buttons alike. A click toggles a check box, so
    // the cases for 1043, 1046 and 1048 expect 0: these flags are set on a new node.
    auto click = [](UINT id) {
        return [id](QWidget* s) { Find<QAbstractButton>(s, id)->click(); };
    };
    // The time fields show how text is stored. "2.57" begins with a number: mode 0 and 2.5 hours,
    // cut to one decimal and not rounded to 2.6. "12abc" is read as far as the number goes and
    // gives 12.0. "-1" isn't taken as hours but kept as a field name in mode 1.
    const Case kCases[] = {
        {2, 0, text(1056, "Renamed"), [](const CNode& n) { return n.NODE_NodeName == u"Renamed"; }},
        {1, 0, text(222, "Leave"), [](const CNode& n) { return n.NODE_FormCatName == u"Leave"; }},
        {9, 0, text(223, "post"), [](const CNode& n) { return n.NODE_ShapeName == u"post"; }},
        {2, 0, click(1043), [](const CNode& n) { return n.GetFlagSendMailToReceptor() == 0; }},
        {2, 1, click(242), [](const CNode& n) { return n.NODE_RecpPolicy == 3; }},
        {2, 2, click(267), [](const CNode& n) { return n.NODE_EN_Enable == 1; }},
        {2, 2, text(261, "2.57"),
         [](const CNode& n) { return n.NODE_ENN_FromMode == 0 && n.NODE_ENN_FromHours == 2.5; }},
        {9, 1, text(268, "-1"),
         [](const CNode& n) { return n.NODE_EP_HoursMode == 1 && n.NODE_EP_HoursField == u"-1"; }},
        {2, 2, text(266, "12abc"),
         [](const CNode& n) { return n.NODE_ENE_EveryMode == 0 && n.NODE_ENE_EveryHours == 12.0; }},
        {2, 2, text(264, "Orders.Amount"),
         [](const CNode& n) {
             // Mode 1 says that the hours come from a form field. The mode and the name are
             // checked together because a name without the mode would not be used as one.
             return n.NODE_ENH_EveryMode == 1 && n.NODE_ENH_EveryField == u"Orders.Amount";
         }},
        {9, 1, click(1038), [](const CNode& n) { return n.NODE_EP_ProcType == 3; }},
        {2, 3, click(1046), [](const CNode& n) { return n.GetFlagAllowSuspend() == 0; }},
        {9, 2, click(1048), [](const CNode& n) { return n.GetFlagAutoForward() == 0; }},
        {3, 0, text(1056, "Mailer"), [](const CNode& n) { return n.NODE_NodeName == u"Mailer"; }},
        {3, 1, text(279, "Hello"), [](const CNode& n) { return n.NODE_SPM1 == u"Hello"; }},
        {3, 1, text(276, "Body"), [](const CNode& n) { return n.NODE_TPM1 == u"Body"; }},
    };
    for (std::size_t i = 0; i < std::size(kCases); ++i) {
        const Case& c = kCases[i];
        for (bool ok : {true, false}) {
            std::unique_ptr<CFlowNode> node = Node(c.type);
            // Expiry is switched on beforehand so that the controls belonging to it are enabled.
            // The case for 1038 clicks a radio button, and a disabled button would ignore the
            // click.
            node->m_node.NODE_EP_Enable = 1;
            std::unique_ptr<CNodeSheet> sheet = CNodeSheet::Make(*node, map, context);
            ASSERT_NE(sheet, nullptr);
            sheet->Create();
            // The page has to be shown before the edit. Showing it loads the node into the
            // controls, which would overwrite an earlier edit, and a page that was not shown is
            // skipped when OK writes back.
            sheet->SetActivePage(c.page);
            c.edit(sheet.get());
            if (ok)
                sheet->accept();
            else
                sheet->reject();
            // The expected result is the flag itself: changed after OK, unchanged after Cancel.
            // The case number is printed because the cases have no names.
            EXPECT_EQ(c.changed(node->m_node), ok) << "case " << i << (ok ? " OK" : " Cancel");
        }
    }
    EXPECT_TRUE(prompter->boxes.empty());
}

TEST_F(NodeSheetsTest, UnvisitedPagesWriteNothingAndAnEmptyNameKeepsOkOff) {
    std::unique_ptr<CFlowNode> node = Node(2);
    // These values tell whether a page was written. A Receptor page that was shown stores 1 for
    // policy 0, as the second sheet below proves, so a 0 left after OK means that the page was
    // skipped.
    node->m_node.NODE_RecpPolicy = 0;
    node->m_node.NODE_Flag = 0;
    node->m_node.NODE_ENN_FromHours = 7.0;
    {
        std::unique_ptr<CNodeSheet> sheet = CNodeSheet::Make(*node, map, context);
        sheet->Create();
        sheet->accept();
        EXPECT_EQ(node->m_node.NODE_RecpPolicy, 0);
        EXPECT_EQ(node->m_node.NODE_Flag, 0);
        EXPECT_EQ(node->m_node.NODE_ENN_FromHours, 7.0);
    }
    {
        // The Receptor page opened with no policy checked stores 1.
        std::unique_ptr<CNodeSheet> sheet = CNodeSheet::Make(*node, map, context);
        sheet->Create();
        sheet->SetActivePage(1);
        // Policy 0 matches none of the three choices, so the first radio button stays clear. The 1
        // found after OK therefore comes from saving and not from a button that was checked on
        // loading.
        EXPECT_FALSE(Find<QRadioButton>(sheet.get(), 240)->isChecked());
        sheet->accept();
        EXPECT_EQ(node->m_node.NODE_RecpPolicy, 1);
    }
    std::unique_ptr<CNodeSheet> sheet = CNodeSheet::Make(*node, map, context);
    sheet->Create();
    // Kept before the name is edited, to be compared after "New" has been typed.
    const QString title = sheet->windowTitle();
    zintab::testing::SaveArtefact(sheet.get(), "node_general_page");
    EXPECT_EQ(title, QStringLiteral("Node Properties - Check"));
    QLineEdit* name = Find<QLineEdit>(sheet.get(), 1056);
    name->clear();
    EXPECT_FALSE(sheet->OkButton()->isEnabled());
    // Calling accept() goes past the disabled button, as a key press or other code might. The
    // sheet itself has to refuse an empty name, which is why it must still be visible.
    sheet->accept();
    EXPECT_TRUE(sheet->isVisible()) << "OK is refused while the name is empty";
    QTest::keyClicks(name, "New");
    EXPECT_TRUE(sheet->OkButton()->isEnabled());
    EXPECT_EQ(sheet->windowTitle(), title) << "the title keeps the name of the opening";
    sheet->accept();
    EXPECT_EQ(node->m_node.NODE_NodeName, CString(u"New"));
}

TEST_F(NodeSheetsTest, ActionsListKeepsThePositionMap) {
    std::unique_ptr<CFlowNode> node = Node(2);
    SetActions(*node, {u"A", u"B", u"C"});
    std::unique_ptr<CNodeSheet> sheet = CNodeSheet::Make(*node, map, context);
    sheet->Create();
    CActionListCtrl* list = static_cast<CPropPageNodeGen*>(sheet->Page(0))->Actions();
    // Rows 1 and 2 are B and C. Moving them up as a block carries both past A and turns A, B, C
    // into B, C, A.
    CDWordArray rows;
    rows.Add(1);
    rows.Add(2);
    list->ZSelItems(&rows);
    list->MoveUp();
    EXPECT_EQ(ActionNames(*node), "BCA");
    // The map is indexed by the opening position and holds the present one. A opened at 0 and is
    // now at 2, B went from 1 to 0 and C from 2 to 1, hence 2, 0, 1.
    EXPECT_EQ(map, (ActionPositionMap{2, 0, 1}));
    EXPECT_EQ(list->SelectedRows(), (std::vector<int>{0, 1}));
    // Passing null clears the selection. B and C are still selected after the move, so without
    // this C would be removed along with B.
    list->ZSelItems(nullptr);
    list->SelectItem(0);  // B
    list->RemoveActions();
    EXPECT_EQ(ActionNames(*node), "CA");
    // B's entry stays as -1 instead of being taken out, so the index still means the opening
    // position. The entries behind the gap move down by one: A from 2 to 1, C from 1 to 0.
    EXPECT_EQ(map, (ActionPositionMap{1, -1, 0}));
    // A click on a check cell writes the action at once.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->GetCheckBoxRect(1, 3).center());
    // Row 1 is A after the removal. The sheet is still open here, so the value shows that a check
    // cell writes to the working copy without waiting for OK.
    EXPECT_EQ(node->m_node.m_Actions[1].ACT_Memo, 1);

    // A new action named like another in other case is refused; the dialog stays open.
    bool refused = false;
    // The handler is registered first because AddAction blocks in the dialog's modal loop until
    // the dialog closes. The handler runs inside that loop and has to close the dialog itself; the
    // result is carried out in a variable and checked afterwards.
    WhenModal<CActionDialog>([&](CActionDialog* dialog) {
        QTest::keyClicks(dialog->NameEdit(), "c");
        QTest::mouseClick(dialog->OkButton(), Qt::LeftButton);
        refused = dialog->isVisible() && prompter->boxes.size() == 1;
        dialog->reject();
    });
    list->AddAction();
    EXPECT_TRUE(refused);
    ASSERT_EQ(prompter->boxes.size(), 1u);
    // The message quotes the name as typed, "c", and not the existing "C" it collides with.
    EXPECT_EQ(prompter->boxes[0].text, CString(u"Action \"c\" already exists"));
    // Renaming an action by letter case alone is accepted.
    list->ZSelItems(nullptr);
    list->SelectItem(1);  // A
    WhenModal<CActionDialog>([&](CActionDialog* dialog) {
        // Compared without case, "a" equals the action's own old name "A". The duplicate check has
        // to leave out the action being edited, or this rename would be refused like the "c"
        // above.
        dialog->NameEdit()->setText(QStringLiteral("a"));
        Find<QRadioButton>(dialog, 248)->setChecked(true);
        QTest::mouseClick(dialog->OkButton(), Qt::LeftButton);
    });
    list->EditAction();
    EXPECT_EQ(ActionNames(*node), "Ca");
    EXPECT_EQ(node->m_node.m_Actions[1].ACT_GotoEndAsReject, 1);
    // The one box is still the refusal from before, so the rename raised none.
    EXPECT_EQ(prompter->boxes.size(), 1u);
}

TEST_F(NodeSheetsTest, TimeoutPageCouplesLevelsAndFindsTheAction) {
    std::unique_ptr<CFlowNode> node = Node(9);
    SetActions(*node, {u"Agree", u"Disagree", u"Dismiss"});
    CNode& n = node->m_node;
    // Normal and high start with the same From value and emergency with another. The coupling
    // depends on this: a level follows an edit of the normal one while its text equals the normal
    // text from before the edit.
    n.NODE_ENN_FromHours = 2.0;
    n.NODE_ENH_FromHours = 2.0;
    n.NODE_ENE_FromHours = 3.0;
    n.NODE_EN_Enable = 1;
    n.NODE_ENN_Enable = n.NODE_ENH_Enable = n.NODE_ENE_Enable = 1;
    n.NODE_EP_Enable = 1;
    n.NODE_EP_ProcType = 1;
    // The stored name is matched as a beginning, without regard to case. "di" skips Agree, and
    // fits both Disagree and Dismiss; the first in list order wins, so the box shows Disagree.
    n.NODE_EP_AutoProcActName = u"di";
    std::unique_ptr<CNodeSheet> sheet = CNodeSheet::Make(*node, map, context);
    sheet->Create();
    sheet->SetActivePage(1);
    auto* action = Find<QComboBox>(sheet.get(), 1040);
    EXPECT_EQ(action->currentText(), QStringLiteral("Disagree")) << "the first one it begins";
    EXPECT_TRUE(action->isEnabled());
    QLineEdit* normal = Find<QLineEdit>(sheet.get(), 261);
    EXPECT_EQ(normal->text(), QStringLiteral("2.0"));
    // With the text selected, typing "4" replaces "2.0" in a single change. Clearing first would
    // pass through an empty text, and the coupling would take that for the previous value.
    normal->selectAll();
    QTest::keyClicks(normal, "4");
    // High had "2.0" like the normal level and takes over "4" as typed, without a decimal.
    // Emergency had "3.0" and stays.
    EXPECT_EQ(Find<QLineEdit>(sheet.get(), 263)->text(), QStringLiteral("4"));
    EXPECT_EQ(Find<QLineEdit>(sheet.get(), 265)->text(), QStringLiteral("3.0"));
    // Expire notify sets the three levels; the levels' edits follow.
    Find<QCheckBox>(sheet.get(), 267)->click();
    // The click switched notification off, which clears the three levels and disables their
    // fields; the next click switches it on and checks all three again.
    for (UINT id : {257u, 258u, 259u}) EXPECT_FALSE(Find<QCheckBox>(sheet.get(), id)->isChecked());
    EXPECT_FALSE(normal->isEnabled());
    Find<QCheckBox>(sheet.get(), 267)->click();
    for (UINT id : {257u, 258u, 259u}) EXPECT_TRUE(Find<QCheckBox>(sheet.get(), id)->isChecked());
    Find<QCheckBox>(sheet.get(), 257)->click();
    // Only the normal level was clicked. Clearing it clears emergency as well and disables that
    // level's field.
    EXPECT_FALSE(Find<QCheckBox>(sheet.get(), 259)->isChecked());
    EXPECT_FALSE(Find<QLineEdit>(sheet.get(), 265)->isEnabled());
    // An action added on the General page appears when the page shows again.
    sheet->SetActivePage(0);
    // The action goes straight into the working copy, as the actions list would put it. The
    // Timeout page isn't told; it picks the action up when it is shown again, and must keep
    // Disagree selected while it refills the box.
    node->m_node.m_Actions.Add(CAction(u"Later", 0, 0, 0));
    sheet->SetActivePage(1);
    EXPECT_EQ(action->count(), 4);
    EXPECT_EQ(action->currentText(), QStringLiteral("Disagree"));
    Find<QRadioButton>(sheet.get(), 1039)->click();
    // The action box belongs to the choice that runs an action on expiry, so choosing the
    // next-step button 1039 disables it.
    EXPECT_FALSE(action->isEnabled());
    zintab::testing::SaveArtefact(sheet.get(), "node_timeout_page");
    sheet->accept();
    EXPECT_EQ(n.NODE_ENH_FromHours, 4.0);
    EXPECT_EQ(n.NODE_ENE_FromHours, 3.0);
    EXPECT_EQ(n.NODE_EP_ProcType, 2);
    // The name is saved even though its box is disabled and the type is now 2. It is also
    // completed: the node came in with "di" and leaves with the full name shown in the box.
    EXPECT_EQ(n.NODE_EP_AutoProcActName, CString(u"Disagree"));
}

TEST_F(NodeSheetsTest, MailPageInsertsIntoItsTarget) {
    std::unique_ptr<CFlowNode> node = Node(3);
    std::unique_ptr<CNodeSheet> sheet = CNodeSheet::Make(*node, map, context);
    sheet->Create();
    sheet->SetActivePage(1);
    auto* page = static_cast<CPropPageNodeNotifyMsg*>(sheet->Page(1));
    auto* variables = Find<QComboBox>(sheet.get(), 277);
    EXPECT_GT(variables->count(), 0) << "the server's system variables";
    // Before any edit had the focus the body is the target; an empty field name still inserts.
    QTest::mouseClick(Find<QPushButton>(sheet.get(), 282), Qt::LeftButton);
    // The name is put between "<%=" and "%>" as it stands, so an empty field edit gives the bare
    // marks.
    EXPECT_EQ(Find<QPlainTextEdit>(sheet.get(), 276)->toPlainText(), QStringLiteral("<%=%>"));
    QLineEdit* subject = Find<QLineEdit>(sheet.get(), 279);
    subject->setFocus();
    // The focus change has to be delivered first: the page's event filter notes the edit that got
    // the focus, and InsertName writes to that one. Without this the text could still go to the
    // body.
    QApplication::processEvents();
    page->InsertName(u"Initiator");
    EXPECT_EQ(subject->text(), QStringLiteral("<%=Initiator%>"));
    // Nothing is inserted while no variable is chosen.
    QTest::mouseClick(Find<QPushButton>(sheet.get(), 280), Qt::LeftButton);
    // The variables box has entries but no current one, so its Insert button does nothing. The
    // subject still has the focus note, and a second insertion would show up here.
    EXPECT_EQ(subject->text(), QStringLiteral("<%=Initiator%>"));
    sheet->accept();
    EXPECT_EQ(node->m_node.NODE_SPM1, CString(u"<%=Initiator%>"));
    EXPECT_EQ(node->m_node.NODE_TPM1, CString(u"<%=%>"));
    EXPECT_TRUE(prompter->boxes.empty());
}

TEST_F(NodeSheetsTest, GeneralPageListsFormsAndTheirShapes) {
    std::unique_ptr<CFlowNode> node = Node(1);
    // No form has a shape of this name. It stands for a name typed by hand, which has to survive
    // each refill of the list.
    node->m_node.NODE_ShapeName = u"typed";
    std::unique_ptr<CNodeSheet> sheet = CNodeSheet::Make(*node, map, context);
    sheet->Create();
    auto* form = Find<QComboBox>(sheet.get(), 222);
    auto* shape = Find<QComboBox>(sheet.get(), 223);
    ASSERT_EQ(form->findText(QStringLiteral("Leave")), 0);
    EXPECT_EQ(shape->count(), 0) << "no form: no shapes asked for";
    form->setEditText(QStringLiteral("Leave"));
    auto* page = static_cast<CPropPageNodeGen*>(sheet->Page(0));
    page->FillShapes();
    EXPECT_EQ(shape->findText(QStringLiteral("post")), 0);
    // Refilling changes the list but not the text in the box: "post" is offered while "typed"
    // stays. The same holds below when the form is emptied and the list goes back to no entries.
    EXPECT_EQ(shape->currentText(), QStringLiteral("typed"));
    form->setEditText(QString());
    page->FillShapes();
    EXPECT_EQ(shape->count(), 0);
    EXPECT_EQ(shape->currentText(), QStringLiteral("typed"));
    EXPECT_TRUE(prompter->boxes.empty());
}

// The Receptor dialog for a new rule, a group leader picked in Select Group, a user picked in
// Select User, and disabled types.
TEST_F(NodeSheetsTest, ReceptorDialogBuildsRulesWithItsPickers) {
    // The dialogs get the address of this list, so it is declared outside their blocks and
    // outlives them.
    const std::vector<CString> steps = {u"Review"};
    {
        CReceptorDialog dialog(context, u"Add", &steps, nullptr);
        WhenModal<CReceptorDialog>([&](CReceptorDialog* d) {
            // A new rule opens on User without a relationship; OK waits for the user and the
            // result line says so.
            EXPECT_TRUE(qobject_cast<QAbstractButton*>(d->Control(1053))->isChecked());
            EXPECT_FALSE(qobject_cast<QAbstractButton*>(d->Control(251))->isChecked());
            EXPECT_TRUE(d->ResultLabel()->text().startsWith(QStringLiteral("Waiting for input:")))
                << d->ResultLabel()->text().toStdString();
            EXPECT_FALSE(d->OkButton()->isEnabled());
            // Initiator takes a relationship: Leader, with a job title to choose.
            qobject_cast<QRadioButton*>(d->Control(1049))->click();
            for (UINT id : {1049u, 251u, 1054u})
                EXPECT_TRUE(qobject_cast<QAbstractButton*>(d->Control(id))->isChecked()) << id;
            // A relationship alone isn't a complete rule: Leader still needs a job title, so OK
            // stays off until "Head" is chosen.
            EXPECT_FALSE(d->OkButton()->isEnabled());
            auto* type = qobject_cast<QComboBox*>(d->Control(1058));
            ASSERT_GE(type->findText(QStringLiteral("Head")), 0);
            type->setCurrentIndex(type->findText(QStringLiteral("Head")));
            EXPECT_TRUE(d->OkButton()->isEnabled());
            // Group Leader: the group comes from Select Group, then its leader types.
            qobject_cast<QRadioButton*>(d->Control(1039))->click();
            // The relationship set for Initiator must not carry over to the other type. The
            // finished rule is checked for this at the end, where its relationship type is 0.
            EXPECT_FALSE(qobject_cast<QCheckBox*>(d->Control(251))->isChecked());
            // This handler is registered inside the outer one, and Pick(255) below then opens the
            // second dialog and returns when it closes. The outer dialog stays modal meanwhile.
            WhenModal<CSelectGroupDialog>([&](CSelectGroupDialog* picker) {
                EXPECT_FALSE(picker->OkButton()->isEnabled()) << "only the root is there";
                // Sales lies below the tree's root, and a search without the recursive flag looks
                // at the top level only.
                auto found = picker->Tree()->findItems(QStringLiteral("Sales"),
                                                       Qt::MatchExactly | Qt::MatchRecursive);
                ASSERT_EQ(found.size(), 1);
                // Chosen with the mouse: the click selects the item after making it current.
                QTest::mouseClick(picker->Tree()->viewport(), Qt::LeftButton, {},
                                  picker->Tree()->visualItemRect(found[0]).center());
                EXPECT_TRUE(picker->OkButton()->isEnabled());
                QTest::mouseClick(picker->OkButton(), Qt::LeftButton);
            });
            d->Pick(255);
            EXPECT_EQ(qobject_cast<QLineEdit*>(d->Control(256))->text(), QStringLiteral("Sales"));
            auto* leaderType = qobject_cast<QComboBox*>(d->Control(1046));
            // The leader types belong to the picked group, so the box can be read only after Pick
            // has returned. Having an entry isn't enough: OK waits until one is chosen.
            ASSERT_EQ(leaderType->findText(QStringLiteral("Head")), 0);
            EXPECT_FALSE(d->OkButton()->isEnabled());
            leaderType->setCurrentIndex(0);
            EXPECT_TRUE(d->OkButton()->isEnabled());
            zintab::testing::SaveArtefact(d, "receptor_dialog");
            QTest::mouseClick(d->OkButton(), Qt::LeftButton);
        });
        ASSERT_EQ(dialog.DoModal(), IDOK);
        // A group leader rule is type 2, with the group in the first text and the leader type in
        // the second.
        EXPECT_EQ(dialog.m_element.UE_UserType, 2);
        EXPECT_EQ(dialog.m_element.UE_SPM1, CString(u"Sales"));
        EXPECT_EQ(dialog.m_element.UE_SPM2, CString(u"Head"));
        EXPECT_EQ(dialog.m_element.UE_RelType, 0);
    }
    {
        CReceptorDialog dialog(context, u"Add", &steps, nullptr);
        WhenModal<CReceptorDialog>([&](CReceptorDialog* d) {
            qobject_cast<QRadioButton*>(d->Control(1053))->click();
            WhenModal<CSelectUserDialog>([&](CSelectUserDialog* picker) {
                EXPECT_FALSE(picker->OkButton()->isEnabled());
                CGroupTreeCtrl* tree = picker->Frame()->m_pTreeView->GetTree();
                auto found =
                    tree->findItems(QStringLiteral("Sales"), Qt::MatchExactly | Qt::MatchRecursive);
                ASSERT_EQ(found.size(), 1);
                // Making the group current fills the user list beside the tree, so the rows are
                // read after this line. They are searched by account and no row order is assumed.
                tree->setCurrentItem(found[0]);
                CUsersListCtrl* users = picker->Frame()->m_pUserView->GetList();
                for (int row = 0; row < users->GetItemCount(); ++row)
                    if (users->GetItemText(row, 0) == CString(u"bob")) users->SelectItem(row);
                EXPECT_TRUE(picker->OkButton()->isEnabled());
                QTest::mouseClick(picker->OkButton(), Qt::LeftButton);
            });
            d->Pick(254);
            QTest::mouseClick(d->OkButton(), Qt::LeftButton);
        });
        ASSERT_EQ(dialog.DoModal(), IDOK);
        EXPECT_EQ(dialog.m_element.UE_UserType, 0);
        EXPECT_EQ(dialog.m_element.UE_SPM1, CString(u"bob"));
    }
    // Types 1, 4 and 9 disabled: a new rule (a user, none picked yet) cannot be confirmed.
    CReceptorDialog dialog(context, u"Add", &steps, nullptr);
    // The disabled types are set before DoModal, because the dialog sets up its controls as it
    // opens. The three types correspond to the radio buttons 1049, 1042 and 1044 checked below.
    dialog.m_disabled = {1, 4, 9};
    WhenModal<CReceptorDialog>([&](CReceptorDialog* d) {
        for (UINT id : {1049u, 1042u, 1044u}) {
            auto* radio = qobject_cast<QRadioButton*>(d->Control(id));
            EXPECT_FALSE(radio->isEnabled() || radio->isChecked()) << id;
        }
        EXPECT_FALSE(d->OkButton()->isEnabled());
        auto* role = qobject_cast<QComboBox*>(d->Control(1050));
        // The role type has to be chosen as well as the role itself. With both, OK comes on, which
        // shows that disabling some types leaves the others usable.
        qobject_cast<QRadioButton*>(d->Control(1040))->click();
        role->setCurrentIndex(role->findText(QStringLiteral("Clerks")));
        EXPECT_TRUE(d->OkButton()->isEnabled());
        d->reject();
    });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_TRUE(prompter->boxes.empty());
}

// Adding an equal rule changes the existing row; Exclude and Include stay opposite.
TEST_F(NodeSheetsTest, ReceptorListMergesAndMarks) {
    CUserElements elements;
    CReceptorListCtrl list(context);
    // The list stands alone here, without a page to size it. It needs a real size and an exposed
    // window so that the check-box rectangles exist and the mouse clicks land in them.
    list.resize(400, 200);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    // The list works on the elements through this pointer and changes them at once. They are
    // declared before the list and so outlive it.
    list.SetElements(&elements, {u"Review"});
    for (int round = 0; round < 2; ++round) {
        WhenModal<CReceptorDialog>([](CReceptorDialog* d) {
            qobject_cast<QRadioButton*>(d->Control(1043))->click();  // everyone
            QTest::mouseClick(d->OkButton(), Qt::LeftButton);
        });
        list.AddReceptor();
    }
    // Both rounds confirmed the same "everyone" rule, type 10. The second finds an equal one and
    // updates that row, so one element remains instead of two.
    ASSERT_EQ(elements.GetSize(), 1);
    EXPECT_EQ(elements[0].UE_UserType, 10);
    // Column 2 is Exclude and column 1 Include. Checking one clears the other: the first click
    // sets the exclude flag, the second, in column 1, takes it away again.
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, list.GetCheckBoxRect(0, 2).center());
    EXPECT_NE(elements[0].IsExcludeFlagSeted(), 0);
    EXPECT_FALSE(list.IsChecked(0, 1));
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, list.GetCheckBoxRect(0, 1).center());
    EXPECT_EQ(elements[0].IsExcludeFlagSeted(), 0);
    EXPECT_FALSE(list.IsChecked(0, 2));
}

// The picker lists the server's tables on the control's port, never a fixed one.
TEST_F(NodeSheetsTest, FormFieldPickerFollowsItsProposalAndFilter) {
    ASSERT_NE(context.port, 710u);
    // "orders.am" finds the table without regard to case and the first column it begins, Amount,
    // with both columns listed. Filter 1 leaves Name alone in the list. "Orders" without a column
    // selects nothing and lists no fields, so OK stays off.
    struct Case {
        const char16_t* proposal;
        int filter;
        const char* field;  // selected field, "" for none
        int fields;
    } const kCases[] = {
        {u"orders.am", -1, "Amount", 2}, {u"Orders.Name", 1, "Name", 1}, {u"Orders", -1, "", 0}};
    for (const Case& c : kCases) {
        CSelectFormFieldDialog dialog(context, c.proposal, c.filter);
        WhenModal<CSelectFormFieldDialog>([&](CSelectFormFieldDialog* d) {
            EXPECT_EQ(d->FieldBox()->currentText().toStdString(), c.field);
            EXPECT_EQ(d->FieldBox()->count(), c.fields);
            EXPECT_EQ(d->OkButton()->isEnabled(), *c.field != '\0');
            d->accept();
            // In the case without a field accept() is refused and the dialog stays open. It has to
            // be rejected then, or DoModal would not return.
            if (d->isVisible()) d->reject();
        });
        const bool ok = dialog.DoModal() == IDOK;
        EXPECT_EQ(ok, *c.field != '\0');
        if (ok) {
            // The result has the spelling of the database and not of the proposal: "orders.am"
            // comes back as "Orders.Amount".
            EXPECT_EQ(dialog.m_text, CString(u"Orders.") + CString::FromUtf8(c.field));
        }
    }
    EXPECT_TRUE(prompter->boxes.empty());
}

// The advanced condition dialog's form-field button (282) picks any column and inserts its
// table.column with the pad's spacing; Cancel in the picker inserts nothing.
TEST_F(NodeSheetsTest, AdvancedConditionInsertsAPickedFormField) {
    struct Case {
        bool pick;
        const char16_t* expression;
    } const kCases[] = {{true, u"1 and Orders.Amount "}, {false, u"1 and "}};
    for (const Case& c : kCases) {
        CAdvConditionDialog dialog(u"", &Module(), nullptr, &context);
        WhenModal<CAdvConditionDialog>([&](CAdvConditionDialog* d) {
            // The two pad buttons write "1" and " and ", which makes the "1 and " that both
            // expected expressions begin with. An inserted field brings a trailing space of its
            // own.
            for (UINT id : {301u, 290u})
                QTest::mouseClick(Find<QPushButton>(d, id), Qt::LeftButton);
            WhenModal<CSelectFormFieldDialog>([&](CSelectFormFieldDialog* picker) {
                EXPECT_EQ(picker->TableBox()->currentIndex(), -1) << "an empty proposal";
                // The table comes first: choosing it fills the field box, where Amount could not
                // be found before.
                picker->TableBox()->setCurrentIndex(picker->TableBox()->findText("Orders"));
                picker->FieldBox()->setCurrentIndex(picker->FieldBox()->findText("Amount"));
                if (c.pick) {
                    QTest::mouseClick(picker->OkButton(), Qt::LeftButton);
                } else {
                    picker->reject();
                }
            });
            QTest::mouseClick(Find<QPushButton>(d, kPadFormField), Qt::LeftButton);
            d->accept();
        });
        ASSERT_EQ(dialog.DoModal(), IDOK);
        EXPECT_EQ(dialog.m_expression, CString(c.expression));
    }
    EXPECT_TRUE(prompter->boxes.empty());
}

// Properties opens a sheet on every step that has one; And, Or, Approve, Reject and End have none.
TEST_F(NodeSheetsTest, EditorOpensTheSheetOfEveryNodeKind) {
    // The editor gets a function for the context instead of the context itself, and calls it when
    // it needs one.
    CSheetsPropertyEditor editor(&Module(), [this] { return context; });
    for (LONG type = 1; type <= 9; ++type) {
        std::unique_ptr<CFlowNode> node = Node(type);
        // The map has to fit the node, with one entry for each action a new node of this type
        // carries, so it is made anew in the loop.
        ActionPositionMap identity = IdentityPositions(node->m_node.m_Actions.GetSize());
        bool shown = false;
        const bool hasSheet = type == 1 || type == 2 || type == 3 || type == 9;
        if (hasSheet) {
            WhenModal<CNodeSheet>([&](CNodeSheet* sheet) {
                shown = true;
                sheet->accept();
            });
        }
        const int result = editor.EditNode(*node, identity, document);
        // A step without a sheet gives the same result as a cancelled one, so the caller has
        // nothing to store. The flag set in the handler tells the two apart.
        EXPECT_EQ(result, hasSheet ? CPropertyEditor::kOk : CPropertyEditor::kCancel) << type;
        EXPECT_EQ(shown, hasSheet) << type;
    }
}

// The link's condition row: a picked text column quotes the value, a numeric one does not, a
// field typed by hand changes nothing, and unsafe values are refused with the reason; the
// initiator filter offers no initiator, step receptor or participator rule.
TEST_F(NodeSheetsTest, LinkConditionRowAndInitiatorFilter) {
    // Each case starts from the condition "old", which must survive when nothing is applied. Smith
    // becomes 'Smith' because Name is a text column, and 5 stays bare for Amount. O'Brien is
    // refused with text 1260, since its quote would end the quoted value early; "5 or 1 = 1" isn't
    // a number and is refused with 1261.
    struct Case {
        const char* pick;  // column picked with "...", null: typed by hand
        int op;            // index into the operators
        const char* value;
        const char* expression;  // after Apply
        UINT refusal;            // text shown, 0 none
    } const kCases[] = {
        {"Name", 2, "Smith", "Orders.Name = 'Smith'", 0},
        {"Amount", 0, "5", "Orders.Amount > 5", 0},
        {nullptr, 0, "5", "old", 0},
        {"Name", 2, "O'Brien", "old", 1260},
        {"Amount", 2, "5 or 1 = 1", "old", 1261},
    };
    for (const Case& c : kCases) {
        // The recorder lives as long as the test, while each case checks its own number of boxes.
        prompter->boxes.clear();
        CFlowLink link;
        link.m_nUseCond = 1;
        link.m_strCondExpress = u"old";
        CPropSheetLink sheet(link, context);
        sheet.Create();
        auto* apply = Find<QPushButton>(&sheet, 290);
        EXPECT_FALSE(apply->isEnabled());
        if (c.pick != nullptr) {
            WhenModal<CSelectFormFieldDialog>([&](CSelectFormFieldDialog* picker) {
                picker->TableBox()->setCurrentIndex(
                    picker->TableBox()->findText(QStringLiteral("Orders")));
                picker->FieldBox()->setCurrentIndex(
                    picker->FieldBox()->findText(QString::fromUtf8(c.pick)));
                QTest::mouseClick(picker->OkButton(), Qt::LeftButton);
            });
            QTest::mouseClick(Find<QPushButton>(&sheet, 281), Qt::LeftButton);
        } else {
            // Typed text carries no column type, so the row can't tell whether to quote. Apply is
            // enabled all the same, but the condition stays "old".
            Find<QLineEdit>(&sheet, 278)->setText(QStringLiteral("Orders.Amount"));
        }
        // Operator 2 is "=" and 0 is ">", as the expected expressions show.
        Find<QComboBox>(&sheet, 1096)->setCurrentIndex(c.op);
        Find<QLineEdit>(&sheet, 1091)->setText(QString::fromUtf8(c.value));
        ASSERT_TRUE(apply->isEnabled()) << c.value;
        QTest::mouseClick(apply, Qt::LeftButton);
        sheet.accept();
        EXPECT_EQ(link.m_strCondExpress.ToUtf8(), c.expression);
        ASSERT_EQ(prompter->boxes.size(), c.refusal != 0 ? 1u : 0u) << c.value;
        if (c.refusal != 0) {
            EXPECT_EQ(prompter->boxes[0].text, LoadLocalizedString(c.refusal, &Module()));
        }
    }

    CFlowLink link;
    CPropSheetLink sheet(link, context);
    sheet.Create();
    auto* add = Find<QPushButton>(&sheet, 1125);
    EXPECT_FALSE(add->isEnabled());
    Find<QCheckBox>(&sheet, 287)->click();
    // An ASSERT, because the click below would do nothing on a disabled button: the handler would
    // wait for a dialog that doesn't open.
    ASSERT_TRUE(add->isEnabled());
    WhenModal<CReceptorDialog>([](CReceptorDialog* d) {
        for (UINT id : {1049u, 1042u, 1044u}) EXPECT_FALSE(d->Control(id)->isEnabled()) << id;
        qobject_cast<QRadioButton*>(d->Control(1043))->click();
        QTest::mouseClick(d->OkButton(), Qt::LeftButton);
    });
    QTest::mouseClick(add, Qt::LeftButton);
    sheet.accept();
    EXPECT_EQ(link.m_nUseInitiatorFilter, 1);
    ASSERT_EQ(link.m_filter.GetSize(), 1);
    EXPECT_EQ(link.m_filter[0].UE_UserType, 10);
}

// The dialogs in both languages: each takes its texts from the catalogue of the language in use;
// the pictures are left as artefacts (<name>_1033.png, <name>_2052.png) to look at.
TEST_F(NodeSheetsTest, DialogsShowTheTextsOfTheLanguageInUse) {
    // The language is a setting of the whole process. It is put back at the end, since other tests
    // compare with English texts such as the sheet title.
    const WORD before = zintab::GetUiLanguage();
    std::map<WORD, QString> titles;
    for (WORD language : {WORD{1033}, WORD{2052}}) {
        zintab::SetUiLanguage(language);
        const std::string suffix = "_" + std::to_string(language);
        // The node and the sheet are made anew after the switch, because the texts are loaded
        // while the controls are built and an open sheet would keep the old ones.
        std::unique_ptr<CFlowNode> node = Node(2);
        std::unique_ptr<CNodeSheet> sheet = CNodeSheet::Make(*node, map, context);
        sheet->Create();
        titles[language] = sheet->windowTitle();
        EXPECT_EQ(sheet->windowTitle(),
                  ToQString(FormatString(LoadLocalizedString(1221, &Module()), CString(u"Check"))));
        for (int page = 0; page < sheet->PageCount(); ++page) {
            sheet->SetActivePage(page);
            zintab::testing::SaveArtefact(
                sheet.get(), ("node_sheet_page" + std::to_string(page) + suffix).c_str());
        }
        sheet->reject();
        CAdvConditionDialog advanced(u"Orders.Amount > 5", &Module());
        WhenModal<CAdvConditionDialog>([&](CAdvConditionDialog* d) {
            EXPECT_EQ(d->windowTitle(), ToQString(LoadLocalizedString(1298, &Module())));
            zintab::testing::SaveArtefact(d, ("adv_condition" + suffix).c_str());
            d->reject();
        });
        advanced.DoModal();
        // No list of steps is given, so the dialog has to open without one. Its result line then
        // shows text 1237, the one for a rule that still waits for input.
        CReceptorDialog receptor(context, LoadLocalizedString(1233, &Module()), nullptr, nullptr);
        WhenModal<CReceptorDialog>([&](CReceptorDialog* d) {
            EXPECT_EQ(d->ResultLabel()->text(), ToQString(LoadLocalizedString(1237, &Module())));
            zintab::testing::SaveArtefact(d, ("receptor_dialog" + suffix).c_str());
            d->reject();
        });
        receptor.DoModal();
        // The wizard's pages: Intro, Type and a File target.
        std::unique_ptr<CFlowNode> adapter = CreateNewNode(10);
        CWizardAD wizard(*adapter, context);
        wizard.show();
        EXPECT_EQ(wizard.currentPage()->title(), QString());
        zintab::testing::SaveArtefact(&wizard, ("adapter_wizard_intro" + suffix).c_str());
        wizard.next();
        EXPECT_EQ(wizard.currentPage()->title(), ToQString(LoadLocalizedString(57690, &Module())));
        Find<QLineEdit>(&wizard, 243)->setText(QStringLiteral("Export"));
        // Row 3 is kind 4. Its flow goes from the Type page straight to the File page, so one more
        // next() reaches the last picture.
        Find<QComboBox>(&wizard, 301)->setCurrentIndex(3);
        zintab::testing::SaveArtefact(&wizard, ("adapter_wizard_type" + suffix).c_str());
        wizard.next();
        zintab::testing::SaveArtefact(&wizard, ("adapter_wizard_file" + suffix).c_str());
        wizard.reject();
    }
    zintab::SetUiLanguage(before);
    // The checks in the loop compare with the catalogue itself and would also pass if both
    // languages had the same text. This one catches a title left untranslated.
    EXPECT_NE(titles[1033], titles[2052]);
}

// The wizard's other pages in both languages: each shows the header title of the language in
// use; the pictures are left as artefacts (adapter_wizard_<page>_<language>.png) to look at.
TEST_F(NodeSheetsTest, AdapterWizardPagesShowTheTextsOfTheLanguageInUse) {
    // The key is the page's template id and the value the id of its header text. The Intro, Type
    // and File pages are left out, as the test before this one visits them.
    const std::map<int, UINT> kHeaders = {{248, 32885}, {250, 57692}, {251, 57694}, {252, 57696},
                                          {255, 57698}, {256, 57700}, {259, 57703}, {260, 57705}};
    const WORD before = zintab::GetUiLanguage();
    std::map<WORD, QStringList> titles;
    for (WORD language : {WORD{1033}, WORD{2052}}) {
        zintab::SetUiLanguage(language);
        auto picture = [&](CWizardAD& w) {
            const int id = WizardPage(w);
            // Tested before at() is called, which throws for a missing key. The ASSERT leaves the
            // lambda only, so the walk through the wizard goes on.
            ASSERT_EQ(kHeaders.count(id), 1u) << id;
            EXPECT_EQ(w.currentPage()->title(),
                      ToQString(LoadLocalizedString(kHeaders.at(id), &Module())))
                << id;
            // Titles are appended in the order of the visits, which is the same for both
            // languages. Entry i of one list therefore belongs to the same page as entry i of the
            // other.
            titles[language] << w.currentPage()->title();
            const std::string name =
                "adapter_wizard_" + std::to_string(id) + "_" + std::to_string(language);
            zintab::testing::SaveArtefact(&w, name.c_str());
        };
        for (int kind : {1, 2, 3}) {
            std::unique_ptr<CFlowNode> node = CreateNewNode(10);
            CWizardAD w(*node, context);
            w.show();
            ChooseType(w, kind);
            // Kind 2 has one page more at the front and, in return, none after its map page. The
            // URL has to be filled in for Next to go on.
            if (kind == 2) {  // the URL first
                picture(w);
                Find<QLineEdit>(&w, ids::kUrl)->setText(QStringLiteral("http://web.example"));
                Next(w);
            }
            picture(w);  // tables
            ChooseTable(w, QStringLiteral("Orders"));
            AddField(w, QStringLiteral("Amount"));
            picture(w);  // fields
            Next(w);
            picture(w);  // XML template, web map or data source
            if (kind != 2) {
                if (kind == 3) Find<QComboBox>(&w, ids::kDsn)->setCurrentIndex(0);
                Next(w);
                picture(w);  // XML target or DB map
            }
            w.reject();
        }
    }
    zintab::SetUiLanguage(before);
    // Three kinds with four pictures each. Kind 1 shows tables, fields, template and target; kind
    // 2 shows URL, tables, fields and web map; kind 3 shows tables, fields, data source and DB
    // map.
    ASSERT_EQ(titles[1033].size(), 12);
    for (int i = 0; i < titles[1033].size(); ++i)
        EXPECT_NE(titles[1033][i], titles[2052][i]) << titles[1033][i].toStdString();
}

// The adapter wizard's four flows on a new adapter step: the pages in the order of the kind, Back
// by the jump table, Next and Finish only when the page is complete, Finish writing the settings
// and Cancel writing nothing.
TEST_F(NodeSheetsTest, AdapterWizardFlows) {
    // The state of the button is checked first because click() does nothing on a disabled one; the
    // failure then names the incomplete page and not the settings missing later.
    auto finish = [](CWizardAD& w) {
        EXPECT_TRUE(w.button(QWizard::FinishButton)->isEnabled());
        w.button(QWizard::FinishButton)->click();
    };
    struct Case {
        int kind;
        std::vector<int> pages;  // after Type
        std::function<void(CWizardAD&)> run;
        std::function<bool(const CNode&)> saved;
    };
    const Case kCases[] = {
        {4,
         {263},
         [&](CWizardAD& w) {
             EXPECT_EQ(WizardPage(w), 263);
             EXPECT_FALSE(w.button(QWizard::FinishButton)->isEnabled());
             // Looked up on the current page, as the XML target page has a server box with the
             // same id and a search from the wizard might fill the wrong one.
             Find<QComboBox>(w.currentPage(), ids::kFtpServer)
                 ->setEditText(QStringLiteral("ftp.example"));
             Find<QLineEdit>(w.currentPage(), ids::kFtpPassword)->setText(QStringLiteral("pw;1"));
             finish(w);
         },
         [](const CNode& n) { return n.GetADType() == 4; }},
        {2,
         {255, 248, 250, 256},
         [&](CWizardAD& w) {
             EXPECT_EQ(WizardPage(w), 255);
             Find<QLineEdit>(&w, ids::kUrl)->setText(QStringLiteral("http://web.example/in"));
             Next(w);
             EXPECT_EQ(WizardPage(w), 248);
             // The Tables page was reached from the URL page, yet Back skips that page and lands
             // on Type. Going forward again passes the URL page, which must still hold the address
             // typed before.
             w.GoBack();
             EXPECT_EQ(WizardPage(w), 247) << "Back from the tables goes to the type in every flow";
             Next(w);
             EXPECT_EQ(Find<QLineEdit>(&w, ids::kUrl)->text(),
                       QStringLiteral("http://web.example/in"));
             Next(w);
             ChooseOrders(w);
             EXPECT_EQ(WizardPage(w), 256);
             finish(w);
         },
         [](const CNode& n) {
             return n.GetADType() == 2 && n.GetWebADURL() == u"http://web.example/in";
         }},
        {3,
         {248, 250, 259, 260},
         [&](CWizardAD& w) {
             ChooseOrders(w);
             EXPECT_EQ(WizardPage(w), 259);
             Find<QComboBox>(&w, ids::kDsn)->setEditText(QStringLiteral("Archive"));
             Next(w);
             EXPECT_EQ(WizardPage(w), 260);
             EXPECT_FALSE(w.button(QWizard::FinishButton)->isEnabled()) << "a value is empty";
             // The trailing blanks are part of the check: the saved target is "amount", so the
             // value is trimmed on the way to the node.
             Find<QTableWidget>(w.currentPage(), ids::kMapList)
                 ->item(0, 1)
                 ->setText(QStringLiteral("amount  "));
             finish(w);
         },
         [](const CNode& n) {
             CStringArray sources, targets;
             n.GetDBADFieldsMap(sources, targets);
             // Sources and targets are parallel arrays, the field at i going to the column at i.
             // The size is tested before the first entries are read.
             return n.GetADType() == 3 && targets.GetSize() == 1 && targets[0] == u"amount" &&
                    sources[0] == u"Orders.Amount";
         }},
        {1,
         {248, 250, 251, 252},
         [&](CWizardAD& w) {
             ChooseOrders(w);
             EXPECT_EQ(WizardPage(w), 251);
             // The template is generated from the chosen fields: Orders.Amount becomes an element
             // named after the column, with the full field name in the marks.
             EXPECT_TRUE(Find<QPlainTextEdit>(&w, 1248)->toPlainText().contains(
                 QStringLiteral("<Amount><%=Orders.Amount%></Amount>")));
             Next(w);
             EXPECT_EQ(WizardPage(w), 252);
             EXPECT_EQ(Find<QLineEdit>(w.currentPage(), ids::kXmlFile)->text(),
                       QStringLiteral("Form_<%=sysTaskID%>.xml"));
             Find<QComboBox>(w.currentPage(), ids::kFtpServer)
                 ->setEditText(QStringLiteral("ftp.example"));
             finish(w);
         },
         [](const CNode& n) {
             return n.GetADType() == 1 && n.GetXMLADTagFileName() == u"Form_<%=sysTaskID%>.xml";
         }},
    };
    for (const Case& c : kCases) {
        for (bool cancel : {false, true}) {
            std::unique_ptr<CFlowNode> node = CreateNewNode(10);
            // Type -1 means that no adapter has been set up yet. It is the value a cancelled
            // wizard has to leave behind.
            ASSERT_EQ(node->m_node.GetADType(), -1);
            const CString before = node->m_node.NODE_NodeName;
            CWizardAD w(*node, context);
            w.show();
            ChooseType(w, c.kind);
            if (cancel) {
                // Cancelled after the name and the kind were entered, so there is something that
                // could have been written. Both the type and the name must be as before.
                w.reject();
                EXPECT_EQ(node->m_node.GetADType(), -1) << c.kind;
                EXPECT_EQ(node->m_node.NODE_NodeName, before);
                continue;
            }
            c.run(w);
            EXPECT_FALSE(w.isVisible()) << c.kind;
            EXPECT_TRUE(c.saved(node->m_node)) << c.kind;
            EXPECT_EQ(node->m_node.NODE_NodeName, CString(u"Export"));
        }
    }
    EXPECT_TRUE(prompter->boxes.empty());
}

// The data-source page lists the server's data sources, sorted, none chosen; one picked from the
// list is stored, and the list is asked for once however often the page shows.
TEST_F(NodeSheetsTest, AdapterWizardListsTheServersDataSources) {
    std::unique_ptr<CFlowNode> node = CreateNewNode(10);
    CWizardAD w(*node, context);
    w.show();
    ChooseType(w, 3);
    ChooseOrders(w);
    ASSERT_EQ(WizardPage(w), 259);
    auto* dsn = Find<QComboBox>(&w, ids::kDsn);
    // Reads the box at the moment of the call, so that the same check can be made before and after
    // the page is shown again.
    auto entries = [dsn] {
        QStringList names;
        for (int i = 0; i < dsn->count(); ++i) names << dsn->itemText(i);
        return names;
    };
    EXPECT_EQ(entries(), (QStringList{"archive", "Sales", "Zeta"}));
    EXPECT_EQ(dsn->currentIndex(), -1);
    // The first source isn't taken by default: the page counts as incomplete until one is chosen,
    // and the user can't pass it unnoticed.
    EXPECT_FALSE(w.button(QWizard::NextButton)->isEnabled());
    dsn->setCurrentIndex(1);
    EXPECT_TRUE(w.button(QWizard::NextButton)->isEnabled());
    w.GoBack();
    EXPECT_EQ(WizardPage(w), 250);
    Next(w);
    // Coming back to the page must not append the sources a second time, nor lose the choice:
    // still three entries, with Sales shown.
    EXPECT_EQ(entries(), (QStringList{"archive", "Sales", "Zeta"}));
    EXPECT_EQ(dsn->currentText(), QStringLiteral("Sales"));
    Next(w);
    Find<QTableWidget>(w.currentPage(), ids::kMapList)->item(0, 1)->setText(QStringLiteral("amt"));
    w.button(QWizard::FinishButton)->click();
    EXPECT_EQ(node->m_node.GetDBADDSN(), CString(u"Sales"));
    EXPECT_TRUE(prompter->boxes.empty());
}

// A DB adapter's sheet offers the server's data sources in its data-source box and keeps the
// stored one shown; one picked from the list is stored.
TEST_F(NodeSheetsTest, DbAdapterSheetOffersTheServersDataSources) {
    std::unique_ptr<CFlowNode> node = CreateNewNode(10);
    node->m_node.SetADType(3);
    // The stored name differs from the listed "archive" in its first letter. The box has to show
    // it as stored and not swap in the entry that matches without case.
    node->m_node.SetDBADConnection(u"Archive", u"loader", u"pw");
    CSheetsPropertyEditor editor(&Module(), [this] { return context; });
    std::vector<int> positions;
    WhenModal<CAdapterSheet>([](CAdapterSheet* sheet) {
        auto* dsn = Find<QComboBox>(sheet, ids::kDsn);
        QStringList names;
        for (int i = 0; i < dsn->count(); ++i) names << dsn->itemText(i);
        EXPECT_EQ(names, (QStringList{"archive", "Sales", "Zeta"}));
        EXPECT_EQ(dsn->currentText(), QStringLiteral("Archive"));
        dsn->setCurrentIndex(2);
        sheet->accept();
    });
    EXPECT_EQ(editor.EditNode(*node, positions, document), CPropertyEditor::kOk);
    EXPECT_EQ(node->m_node.GetDBADDSN(), CString(u"Zeta"));
    // Another source was picked, but the account stored with the connection stays as it was.
    EXPECT_EQ(node->m_node.GetDBADUID(), CString(u"loader"));
    EXPECT_TRUE(prompter->boxes.empty());
}

// The chosen fields' list scrolls sideways as far as its widest entry reaches, and no further
// once that entry is gone.
TEST_F(NodeSheetsTest, AdapterWizardFieldsListScrollsToItsWidestEntry) {
    const QString longName = QStringLiteral("ShippedToTheCustomerOnTheLastWorkingDayOfTheMonth");
    // Created before the wizard is opened, so that the Tables page finds it on the server.
    server.Exec("CREATE TABLE Shipments (Qty int, " + longName.toStdString() + " int)");
    std::unique_ptr<CFlowNode> node = CreateNewNode(10);
    CWizardAD w(*node, context);
    w.show();
    ChooseType(w, 3);
    ChooseTable(w, QStringLiteral("Shipments"));
    auto* chosen = Find<QListWidget>(&w, 278);
    // The width is fixed so that the result doesn't depend on the layout: the short entry fits
    // into it and the long one doesn't.
    chosen->setFixedWidth(120);
    QScrollBar* bar = chosen->horizontalScrollBar();
    AddField(w, QStringLiteral("Qty"));
    EXPECT_EQ(bar->maximum(), 0) << "Shipments.Qty fits";
    EXPECT_FALSE(bar->isVisibleTo(chosen));
    AddField(w, longName);
    const int widest =
        chosen->fontMetrics().horizontalAdvance(QStringLiteral("Shipments.") + longName);
    EXPECT_TRUE(bar->isVisibleTo(chosen));
    // The farthest scroll position plus the visible width is the right edge that can be reached.
    // It must not fall short of the widest entry, measured with the table name in front as the
    // list shows it.
    EXPECT_GE(bar->maximum() + chosen->viewport()->width(), widest);
    chosen->setCurrentRow(1);
    // The Remove button is looked up on the current page, as the Tables page has one with the same
    // id. Row 1, the long entry, is the one removed.
    Find<QPushButton>(w.currentPage(), 1126)->click();
    ASSERT_EQ(chosen->count(), 1);
    EXPECT_EQ(bar->maximum(), 0);
    EXPECT_FALSE(bar->isVisibleTo(chosen));
    w.reject();
}

// The Tables page: ">>" on the Views tab moves only views; "<<" of a table and a view puts each
// back in its own list and shows the tab of the last one moved.
TEST_F(NodeSheetsTest, AdapterWizardTablesAndViewsKeepTheirLists) {
    server.Exec("CREATE TABLE Lines (Qty int)");
    server.Exec("CREATE VIEW BigOrders AS SELECT Amount FROM Orders");
    std::unique_ptr<CFlowNode> node = CreateNewNode(10);
    CWizardAD w(*node, context);
    w.show();
    w.next();
    Find<QLineEdit>(&w, 243)->setText(QStringLiteral("Export"));
    Find<QComboBox>(&w, 301)->setCurrentIndex(2);  // DB
    w.next();
    // Control ids and page template ids are separate sets of numbers: 250 is the tab control here,
    // while a page id of 250 means the Fields page.
    auto* tabs = Find<QTabWidget>(&w, 250);
    auto* tables = Find<QListWidget>(&w, 256);
    auto* views = Find<QListWidget>(&w, 257);
    auto* selected = Find<QListWidget>(&w, 252);
    EXPECT_EQ(tabs->currentIndex(), 0);
    EXPECT_EQ(selected->count(), 0);
    ASSERT_EQ(views->count(), 1);
    // Entries are selected on both tabs on purpose. Only those of the tab in front may move, so
    // with Views shown BigOrders goes over and the two tables stay.
    tables->selectAll();
    views->selectAll();
    tabs->setCurrentIndex(1);
    Find<QPushButton>(&w, 1125)->click();
    ASSERT_EQ(selected->count(), 1);
    EXPECT_EQ(selected->item(0)->text(), QStringLiteral("BigOrders"));
    EXPECT_EQ(tables->count(), 2) << "the tables stay where they were";
    tabs->setCurrentIndex(0);
    // Both tables are still selected from before. Without clearing, Add would move Lines together
    // with Orders.
    tables->clearSelection();
    tables->findItems(QStringLiteral("Orders"), Qt::MatchExactly)[0]->setSelected(true);
    Find<QPushButton>(&w, 1125)->click();
    ASSERT_EQ(selected->count(), 2);
    selected->item(1)->setSelected(true);  // Orders, after BigOrders
    // Selected in the opposite order to the rows. The entries go back by row, BigOrders first and
    // Orders second, so the tab of the tables is the one left in front.
    selected->item(0)->setSelected(true);
    Find<QPushButton>(&w, 1126)->click();
    EXPECT_EQ(selected->count(), 0);
    EXPECT_EQ(views->count(), 1);
    EXPECT_EQ(tables->count(), 2);
    EXPECT_EQ(tabs->currentIndex(), 0) << "Orders, a table, moved last";
    // With nothing chosen any more the page is incomplete again, so Next has to go off and not
    // just come on once.
    EXPECT_FALSE(w.button(QWizard::NextButton)->isEnabled());
    w.reject();
    EXPECT_EQ(node->m_node.GetADType(), -1);
}

}  // namespace
}  // namespace daskin
