// A workflow drawn in tessaron-admin survives a save and a fresh control's load: the fixture
// workflow of every node type, plus a link from a timeout port drawn with the mouse, a path
// shaped by hand and a label moved, equals what a new control reads back.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QWizard>
#include <functional>

#include "foundation/client/Workflow.h"
#include "ocx/admin/AdminWindow.h"
#include "ocx/admin/testing/AdminHost.h"
#include "ocx/admin/workflow/WorkflowPage.h"
#include "ocx/designer/core/DesignerTexts.h"
#include "ocx/designer/sheets/AdapterSheets.h"
#include "ocx/designer/sheets/AdapterWizard.h"
#include "ocx/designer/sheets/NodeSheets.h"
#include "ocx/designer/testing/DesignTesting.h"
#include "tests/testing/LoopbackServer.h"
#include "tests/testing/fixtures/ClientGraphCompare.h"
#include "tests/testing/fixtures/FixtureGraph.h"
#include "ui/OrderListCtrl.h"

namespace admin {
namespace {

using namespace tessaron::client;
using daskin::CFlowLink;
using daskin::CFlowNode;
using tessaron::LinkPathWord;

class AdminRoundTrip : public AdminHost {};

std::string LinkKey(const CBLink& link) {
    return (link.LINK_FromNodeName + u"\\" + link.LINK_FromActionName + u"\\" +
            link.LINK_ToNodeName)
        .ToUtf8();
}

// The stored differences of a drawn path of points.
CDWordArray Deltas(std::initializer_list<CPoint> points) {
    CDWordArray deltas;
    const CPoint* previous = nullptr;
    for (const CPoint& p : points) {
        if (previous != nullptr) deltas.Add(LinkPathWord(p.x - previous->x, p.y - previous->y));
        previous = &p;
    }
    return deltas;
}

TEST_F(AdminRoundTrip, TheFixtureWorkflowDrawnSavedAndOpenedAgain) {
    const tessaron::fixtures::FixtureWorkflow fixture = tessaron::fixtures::EveryNodeType();
    const CString category = fixture.workflow.WF_Cat;
    const CString name = fixture.workflow.WF_Name;

    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    ASSERT_TRUE(window->ConnectWith(Session(server.SaPassword())));
    ASSERT_TRUE(page->CreateWorkflow(category, name));

    // The fixture's graph as the control's diagram (no property sheets yet: the lists go in as
    // the document takes a loaded definition); Review's expiry now goes to another step, which
    // gives it a timeout port.
    CNodes expectedNodes;
    CLinks expectedLinks;
    tessaron::fixtures::FillGraph<CNode, CAction, CUserElement, CLink>(fixture, expectedNodes,
                                                                       expectedLinks);
    for (CNode& node : expectedNodes) {
        if (node.NODE_NodeName == CString(u"Review")) node.NODE_EP_ProcType = 3;
    }
    daskin::CQFlowDesignView* view = page->Control()->GetView();
    daskin::FlowEditController& ctrl = view->Controller();
    ctrl.Document().BuildShapes(expectedNodes, expectedLinks);
    ctrl.PushSnapshot(daskin::text::kUndoPropertyChange);
    auto node = [&](const CString& n) {
        return ctrl.Document().m_nodes.GetAt(ctrl.Document().m_nodes.FindByName(n, 0));
    };
    auto press = [&](CPoint p) {
        QTest::mousePress(view->viewport(), Qt::LeftButton, Qt::NoModifier, view->ToClient(p));
    };
    auto move = [&](CPoint p) { QTest::mouseMove(view->viewport(), view->ToClient(p)); };
    auto release = [&](CPoint p) {
        QTest::mouseRelease(view->viewport(), Qt::LeftButton, Qt::NoModifier, view->ToClient(p));
    };
    auto click = [&](CPoint p) {
        press(p);
        release(p);
    };

    // 1. A link from Review's timeout port (its last port) to Reject's input point.
    CFlowNode* review = node(u"Review");
    ASSERT_EQ(review->GetPortCount(), 3);
    const CPoint timeoutTip = review->GetPort(2).GetTip();
    const CPoint rejectInput = node(u"Reject")->GetInputPoint();
    press(timeoutTip);
    move(CPoint(400, 150));
    move(rejectInput);
    release(rejectInput);
    CLink timeout(u"Review", u"sys_action_timeout", u"Reject");
    timeout.LINK_WfCatName = category;
    timeout.LINK_WfName = name;
    expectedLinks.Add(timeout);

    // 2. The And -> Adapter link shaped by hand: its middle dragged 40 pixels down.
    const CPoint from = node(u"And")->GetPort(0).GetTip();
    const CPoint to = node(u"Adapter")->GetInputPoint();
    ASSERT_EQ(from.y, to.y);
    const CPoint middle((from.x + to.x) / 2, from.y);
    click(CPoint(middle.x + 5, middle.y));  // select it on its segment
    press(middle);
    move(CPoint(middle.x, middle.y + 20));
    move(CPoint(middle.x, middle.y + 40));
    release(CPoint(middle.x, middle.y + 40));
    for (CLink& link : expectedLinks) {
        if (LinkKey(link) == "And\\Next\\Adapter") {
            link.LINK_AutoPath = 0;
            link.LINK_Path =
                Deltas({from, CPoint(from.x, from.y + 40), CPoint(to.x, to.y + 40), to});
        }
    }

    // 3. The Approve -> End label moved from the middle to the first point.
    const CPoint approveTip = node(u"Approve")->GetPort(0).GetTip();
    const CPoint endInput = node(u"End")->GetInputPoint();
    click(CPoint((approveTip.x + endInput.x) / 2 + 5, approveTip.y));
    view->viewport()->repaint();  // lays the label out
    CFlowLink* labelled = ctrl.GetSelection().links.at(0);
    const CRect label = labelled->m_rcLabel;
    ASSERT_FALSE(label.IsRectEmpty());
    press(CPoint((label.left + label.right) / 2, label.top + 1));
    move(approveTip);
    release(approveTip);
    for (CLink& link : expectedLinks) {
        if (LinkKey(link) == "Approve\\Next\\End") link.LINK_TextRelayPoint = -1;
    }

    // The hand-made routes of the fixture come back with their inner corners kept and their last
    // point on the target's input point.
    for (CLink& link : expectedLinks) {
        if (link.LINK_AutoPath != 0 || LinkKey(link) == "And\\Next\\Adapter") continue;
        CFlowNode* source = node(link.LINK_FromNodeName);
        CPoint p = source->GetPort(0).GetTip();
        CDWordArray deltas;
        for (int i = 0; i + 1 < link.LINK_Path.GetSize(); ++i) {
            deltas.Add(link.LINK_Path[i]);
            const DWORD w = link.LINK_Path[i];
            p.x += static_cast<int16_t>(w & 0xFFFF);
            p.y += static_cast<int16_t>(w >> 16);
        }
        const CPoint input = node(link.LINK_ToNodeName)->GetInputPoint();
        deltas.Add(LinkPathWord(input.x - p.x, input.y - p.y));
        link.LINK_Path = deltas;
    }

    // Save from the toolbar.
    page->Control()->GetFrame()->m_wndToolBar->GetButton(daskin::cmd::kSave)->trigger();
    EXPECT_FALSE(view->IsModified());
    EXPECT_TRUE(prompter->boxes.empty());

    // A fresh control reads it back.
    daskin::testing::DesignerControl fresh;
    fresh.ctrl->Open(category, name);
    CNodes gotNodes;
    CLinks gotLinks;
    fresh.Doc().BuildDefinition(&gotNodes, &gotLinks);
    // The shapes carry no workflow names on their links: the save fills them in.
    for (CLink& link : gotLinks) {
        link.LINK_WfCatName = category;
        link.LINK_WfName = name;
    }
    tessaron::fixtures::ExpectSameGraph(fixture.workflow, expectedNodes, expectedLinks, gotNodes,
                                        gotLinks);
    zintab::testing::SaveArtefact(fresh.ctrl.get(), "designer-round-trip");
}

// One sheet edit per step type that has a sheet (a new adapter step's wizard among them), made
// through Properties, saved, and read back equal by a fresh control.
TEST_F(AdminRoundTrip, SheetEditsOfEveryStepTypeSurviveSaveAndReopen) {
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    ASSERT_TRUE(window->ConnectWith(Session(server.SaPassword())));
    ASSERT_TRUE(page->CreateWorkflow(u"Cat", u"Sheets"));
    daskin::CQFlowDesignView* view = page->Control()->GetView();
    daskin::FlowEditController& ctrl = view->Controller();

    using Edit = std::function<void(daskin::CNodeSheet*)>;
    auto text = [](UINT id, const char* value) {
        return [id, value](QWidget* sheet) {
            const QString name = QStringLiteral("c%1").arg(id);
            if (auto* edit = sheet->findChild<QLineEdit*>(name))
                edit->setText(QString::fromUtf8(value));
            else
                sheet->findChild<QPlainTextEdit*>(name)->setPlainText(QString::fromUtf8(value));
        };
    };
    auto click = [](UINT id) {
        return [id](QWidget* sheet) {
            sheet->findChild<QAbstractButton*>(QStringLiteral("c%1").arg(id))->click();
        };
    };
    struct Step {
        LONG type;
        const char16_t* name;
        int page;
        Edit edit;
        std::function<bool(const CNode&)> saved;
    } const steps[] = {
        {1, u"Begin", 0, click(1043),
         [](const CNode& n) { return n.GetFlagSendMailToReceptor() == 0; }},
        {2, u"Review", 1, click(242), [](const CNode& n) { return n.NODE_RecpPolicy == 3; }},
        {2, u"Check", 3, click(1047), [](const CNode& n) { return n.GetFlagAllowStop() == 0; }},
        {2, u"Route", 1,
         [](daskin::CNodeSheet* sheet) {
             zintab::testing::WhenModal<daskin::CReceptorDialog>([](daskin::CReceptorDialog* d) {
                 qobject_cast<QAbstractButton*>(d->Control(1043))->click();  // everyone
                 d->accept();
             });
             sheet->Page(1)->findChild<QAbstractButton*>(QStringLiteral("c1125"))->click();
         },
         [](const CNode& n) {
             return n.m_Receptors.GetSize() == 1 && n.m_Receptors[0].UE_UserType == 10;
         }},
        {9, u"Poll", 1, text(268, "5.5"),
         [](const CNode& n) { return n.NODE_EP_HoursMode == 0 && n.NODE_EP_Hours == 5.5; }},
        {3, u"Mail", 1, text(279, "Done <%=sysTaskID%>"),
         [](const CNode& n) { return n.NODE_SPM1 == u"Done <%=sysTaskID%>"; }},
    };
    int x = 40;
    for (const Step& step : steps) {
        std::unique_ptr<CFlowNode> node = daskin::CreateNewNode(step.type);
        node->SetName(step.name);
        node->SetRect(CRect(x, 60, x + 40, 90));
        x += 120;
        CFlowNode* added = ctrl.Document().m_nodes.GetAt(ctrl.Document().m_nodes.Add(*node));
        ctrl.ClearSelection();
        ctrl.SelectNode(added);
        bool shown = false;
        zintab::testing::WhenModal<daskin::CNodeSheet>([&](daskin::CNodeSheet* sheet) {
            shown = true;
            sheet->SetActivePage(step.page);
            step.edit(sheet);
            sheet->accept();
        });
        view->OnCommand(daskin::cmd::kProperties);
        EXPECT_TRUE(shown);
    }
    // An adapter step: its wizard makes it a File adapter, then its sheet changes the folder.
    {
        std::unique_ptr<CFlowNode> node = daskin::CreateNewNode(10);
        node->SetName(u"Export");
        node->SetRect(CRect(x, 60, x + 40, 90));
        CFlowNode* added = ctrl.Document().m_nodes.GetAt(ctrl.Document().m_nodes.Add(*node));
        ctrl.ClearSelection();
        ctrl.SelectNode(added);
        bool wizard = false;
        zintab::testing::WhenModal<daskin::CWizardAD>([&](daskin::CWizardAD* w) {
            wizard = true;
            w->next();
            w->findChild<QLineEdit*>(daskin::ControlName(243))->setText(QStringLiteral("Export"));
            w->findChild<QComboBox*>(daskin::ControlName(301))->setCurrentIndex(3);  // File
            w->next();
            w->currentPage()
                ->findChild<QComboBox*>(daskin::ControlName(daskin::ids::kFtpServer))
                ->setEditText(QStringLiteral("ftp.example"));
            w->button(QWizard::FinishButton)->click();
        });
        view->OnCommand(daskin::cmd::kProperties);
        EXPECT_TRUE(wizard);
        bool sheet = false;
        zintab::testing::WhenModal<daskin::CAdapterSheet>([&](daskin::CAdapterSheet* s) {
            sheet = true;
            s->findChild<QLineEdit*>(daskin::ControlName(daskin::ids::kFileFolder))
                ->setText(QStringLiteral("/archive"));
            s->accept();
        });
        view->OnCommand(daskin::cmd::kProperties);
        EXPECT_TRUE(sheet);
    }
    EXPECT_TRUE(view->IsModified());
    page->Control()->GetFrame()->m_wndToolBar->GetButton(daskin::cmd::kSave)->trigger();
    EXPECT_FALSE(view->IsModified());

    daskin::testing::DesignerControl fresh;
    fresh.ctrl->Open(u"Cat", u"Sheets");
    const int adapter = fresh.Doc().m_nodes.FindByName(u"Export", 0);
    ASSERT_GE(adapter, 0);
    const CNode& exported = fresh.Doc().m_nodes.GetAt(adapter)->m_node;
    EXPECT_EQ(exported.GetADType(), 4);
    EXPECT_EQ(exported.GetFileADFTPServer(), CString(u"ftp.example"));
    EXPECT_EQ(exported.GetFileADTagDir(), CString(u"/archive"));
    for (const Step& step : steps) {
        const int at = fresh.Doc().m_nodes.FindByName(step.name, 0);
        ASSERT_GE(at, 0);
        EXPECT_TRUE(step.saved(fresh.Doc().m_nodes.GetAt(at)->m_node))
            << CString(step.name).ToUtf8();
    }
}

}  // namespace
}  // namespace admin
