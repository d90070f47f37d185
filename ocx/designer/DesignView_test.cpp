// The design view driven with QTest: the press rules in their order, new links and the refused
// duplicate, the rubber band, keys, context menus, palette drops, node drags inside one control
// and between two, and the password, load and package decisions.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QTimer>
#include <QToolTip>
#include <algorithm>

#include "ocx/designer/Daskin.h"
#include "ocx/designer/FlowMimeData.h"
#include "ocx/designer/core/DesignerTexts.h"
#include "ocx/designer/testing/DesignTesting.h"
#include "platform/net/testing/LoopbackPort.h"
#include "ui/Dialogs.h"
#include "ui/testing/UiTesting.h"

namespace daskin {
namespace {

using testing::DeliverDrop;
using testing::DesignerControl;
using zintab::testing::PrompterScope;

// Two processing steps side by side: A's one port tip is (154, 115), B's input point (290, 115).
struct TwoSteps : DesignerControl {
    TwoSteps() {
        a = AddNode(2, u"A", CRect(100, 100, 140, 130));
        b = AddNode(2, u"B", CRect(300, 100, 340, 130));
        Ctrl().UndoStack().Reset();
    }
    CFlowNode* a;
    CFlowNode* b;
    const CPoint tipA{154, 115};
    const CPoint inputB{290, 115};
};

std::vector<CString> UndoNames(FlowEditController& ctrl) {
    std::vector<CString> names;
    for (const UndoMenuItem& item : ctrl.GetUndoList()) names.push_back(item.text);
    return names;
}

TEST(DesignView, NewLinkAndTheRefusedDuplicate) {
    TwoSteps t;
    t.Press(t.tipA);
    EXPECT_EQ(t.Ctrl().GetGesture(), Gesture::kNewLinkForward);
    t.Move(t.inputB);
    EXPECT_EQ(t.Port()->cursor().shape(), Qt::DragLinkCursor);
    t.Release(t.inputB);
    ASSERT_EQ(t.Doc().m_links.GetCount(), 1);
    EXPECT_EQ(t.Doc().m_links.GetAt(0)->m_pTarget, t.b);
    EXPECT_TRUE(t.Ctrl().IsSelected(t.Doc().m_links.GetAt(0)));
    EXPECT_TRUE(t.View()->IsModified());
    EXPECT_EQ(UndoNames(t.Ctrl()), std::vector<CString>{u"New Link"});

    // The same port to the same node again: refused cursor, nothing made. (First the selection
    // goes: a press on a selected link's end handle would reshape it.)
    t.Key(Qt::Key_Escape);
    t.Press(t.tipA);
    t.Move(t.inputB);
    EXPECT_EQ(t.Port()->cursor().shape(), Qt::ForbiddenCursor);
    t.Release(t.inputB);
    EXPECT_EQ(t.Doc().m_links.GetCount(), 1);
    // Released over empty space: nothing either, the selection stays.
    t.Press(CPoint(320, 115));
    t.Release(CPoint(320, 115));
    t.Press(t.tipA);
    t.Release(CPoint(220, 300));
    EXPECT_EQ(t.Doc().m_links.GetCount(), 1);
    EXPECT_EQ(t.Ctrl().GetSelection().nodes, CFlowNodePtrs{t.b});
    zintab::testing::SaveArtefact(t.ctrl.get(), "designer-new-link");
}

// Each press is decided by the first rule that applies: a selected link's handle, then a port
// tip or input point, then links, then node bodies, else the rubber band.
TEST(DesignView, PressRulesInOrder) {
    TwoSteps t;
    CFlowLink* link = t.AddLink(t.a, 0, t.b);
    // b before c: the port tip under the (unselected) link's first point starts a new link.
    t.Press(t.tipA);
    EXPECT_EQ(t.Ctrl().GetGesture(), Gesture::kNewLinkForward);
    t.Release(t.tipA);
    // c: a press on the link's segment selects it alone; no gesture.
    t.Press(CPoint(220, 115));
    t.Release(CPoint(220, 115));
    EXPECT_EQ(t.Ctrl().GetGesture(), Gesture::kIdle);
    EXPECT_TRUE(t.Ctrl().IsSelected(link));
    // a before b: the selected link's end handle over the port tip starts a reshape.
    t.Press(t.tipA);
    EXPECT_EQ(t.Ctrl().GetGesture(), Gesture::kReshape);
    t.Release(t.tipA);
    EXPECT_EQ(UndoNames(t.Ctrl()).front(), CString(u"Move Link"));
    // d: a node body makes the node the only selection (released at once: no drag).
    t.Press(CPoint(120, 115));
    t.Release(CPoint(120, 115));
    EXPECT_EQ(t.Ctrl().GetSelection().nodes, CFlowNodePtrs{t.a});
    EXPECT_TRUE(t.Ctrl().GetSelection().links.empty());
    // e: empty space clears the selection and starts the band.
    t.Press(CPoint(600, 400));
    EXPECT_EQ(t.Ctrl().GetGesture(), Gesture::kRubberBand);
    EXPECT_EQ(t.Ctrl().SelectedObjectCount(), 0);
    t.Release(CPoint(600, 400));
}

TEST(DesignView, RubberBandTakesWholeNodesAndTheirInnerLinks) {
    TwoSteps t;
    CFlowLink* link = t.AddLink(t.a, 0, t.b);
    struct Case {
        CPoint to;
        bool a, b, link;
    };
    const Case kCases[] = {
        {CPoint(400, 200), true, true, true},    // both nodes: the link too
        {CPoint(200, 200), true, false, false},  // A only
        {CPoint(320, 200), true, false, false},  // B partly covered: not taken
    };
    for (const Case& c : kCases) {
        t.Drag(CPoint(50, 50), c.to);
        EXPECT_EQ(t.Ctrl().IsSelected(t.a) != FALSE, c.a);
        EXPECT_EQ(t.Ctrl().IsSelected(t.b) != FALSE, c.b);
        EXPECT_EQ(t.Ctrl().IsSelected(link) != FALSE, c.link);
    }
}

// Holding the pointer near the view's edge during a gesture scrolls one line at a time; back
// inside, the scrolling stops.
TEST(DesignView, AutoScrollDuringABandAndADrag) {
    DesignerControl t;
    QScrollBar* bar = t.View()->verticalScrollBar();
    t.Press(CPoint(200, 200));
    ASSERT_EQ(t.Ctrl().GetGesture(), Gesture::kRubberBand);
    const QPoint nearBottom(300, t.Port()->height() - 5);
    QCursor::setPos(t.Port()->mapToGlobal(nearBottom));
    QTest::mouseMove(t.Port(), nearBottom);
    QTest::qWait(400);
    EXPECT_GT(bar->value(), 0);
    EXPECT_EQ(bar->value() % bar->singleStep(), 0);
    QCursor::setPos(t.Port()->mapToGlobal(QPoint(300, 200)));
    QTest::mouseMove(t.Port(), QPoint(300, 200));
    QTest::qWait(60);  // a tick already on its way may still land
    const int scrolled = bar->value();
    QTest::qWait(200);
    EXPECT_EQ(bar->value(), scrolled);
    t.Release(t.View()->ToDocument(QPoint(300, 200)));
    EXPECT_EQ(t.Ctrl().GetGesture(), Gesture::kIdle);

    // A node dragged over the view near its edge scrolls it too; the drop lands where the
    // pointer is in the scrolled diagram.
    std::unique_ptr<QMimeData> data(t.Frame()->m_wndPalette->CreateNewNodeData(1176));
    const int before = bar->value();
    QCursor::setPos(t.Port()->mapToGlobal(nearBottom));
    QDragEnterEvent enter(nearBottom, Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(t.Port(), &enter);
    ASSERT_TRUE(enter.isAccepted());
    QTest::qWait(400);
    EXPECT_GT(bar->value(), before);
    QDropEvent drop(nearBottom, Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(t.Port(), &drop);
    const CRect r = t.Ctrl().GetSelection().nodes.at(0)->GetRect();
    EXPECT_EQ((r.top + r.bottom) / 2, t.View()->ToDocument(nearBottom).y);
    QCursor::setPos(t.Port()->mapToGlobal(QPoint(300, 200)));
}

TEST(DesignView, Keys) {
    TwoSteps t;
    t.AddLink(t.a, 0, t.b);
    t.Ctrl().UndoStack().Reset();
    t.View()->setFocus();
    t.Key(Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(t.Ctrl().SelectedObjectCount(), 3);
    t.Key(Qt::Key_Escape);
    EXPECT_EQ(t.Ctrl().SelectedObjectCount(), 0);
    t.Key(Qt::Key_A, Qt::ControlModifier);
    t.Key(Qt::Key_Delete);
    EXPECT_EQ(t.Doc().m_nodes.GetCount() + t.Doc().m_links.GetCount(), 0);
    t.Key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(t.Doc().m_nodes.GetCount() + t.Doc().m_links.GetCount(), 3);
    t.Key(Qt::Key_Y, Qt::ControlModifier);
    EXPECT_EQ(t.Doc().m_nodes.GetCount(), 0);
    t.Key(Qt::Key_Z, Qt::ControlModifier);

    // Copy and paste: the copy lands 10 pixels right of and below the original, renamed.
    t.Press(CPoint(120, 115));
    t.Release(CPoint(120, 115));
    t.Key(Qt::Key_C, Qt::ControlModifier);
    EXPECT_TRUE(HasNodeFormat(QGuiApplication::clipboard()->mimeData()));
    t.Key(Qt::Key_V, Qt::ControlModifier);
    ASSERT_EQ(t.Doc().m_nodes.GetCount(), 3);
    const CFlowNode* pasted = t.Ctrl().GetSelection().nodes.at(0);
    EXPECT_EQ(pasted->GetRect(), CRect(110, 110, 150, 140));
    EXPECT_NE(pasted->GetName(), CString(u"A"));
    EXPECT_EQ(UndoNames(t.Ctrl()).front(), CString(u"Paste"));
    // Backspace deletes too.
    t.Key(Qt::Key_Backspace);
    EXPECT_EQ(t.Doc().m_nodes.GetCount(), 2);
}

TEST(DesignView, ContextMenus) {
    TwoSteps t;
    t.AddNode(4, u"And", CRect(100, 300, 124, 324));
    t.AddLink(t.a, 0, t.b);
    struct Case {
        CPoint at;
        QStringList items;
    };
    const Case kCases[] = {
        {CPoint(600, 400), {"&Cut (off)", "&Copy (off)", "&Paste (off)", "&Delete"}},
        {CPoint(120, 115), {"&Cut", "&Copy", "&Paste (off)", "&Delete", "&Properties"}},
        {CPoint(110, 310), {"&Cut", "&Copy", "&Paste (off)", "&Delete"}},  // no sheet
        {CPoint(220, 115), {"&Delete", "&Properties"}},                    // a link
    };
    QGuiApplication::clipboard()->clear();
    for (const Case& c : kCases) {
        QStringList seen;
        QTimer::singleShot(0, [&seen] {
            if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                for (QAction* a : menu->actions()) {
                    if (!a->isSeparator()) seen << a->text() + (a->isEnabled() ? "" : " (off)");
                }
                menu->close();
            }
        });
        QTest::mouseClick(t.Port(), Qt::RightButton, Qt::NoModifier, t.Client(c.at));
        EXPECT_EQ(seen, c.items);
    }
}

TEST(DesignView, CommandsEnabledBySelection) {
    DesignerControl t;
    std::vector<CFlowNode*> nodes;
    for (int i = 0; i < 3; ++i)
        nodes.push_back(t.AddNode(2, u"N", CRect(100 + 100 * i, 100, 140 + 100 * i, 130)));
    struct Case {
        int selected;
        bool cut, align, space, properties;
    };
    const Case kCases[] = {{0, false, false, false, false},
                           {1, true, false, false, true},
                           {2, true, true, false, false},
                           {3, true, true, true, false}};
    for (const Case& c : kCases) {
        t.Ctrl().ClearSelection();
        for (int i = 0; i < c.selected; ++i) t.Ctrl().SelectNode(nodes[static_cast<size_t>(i)]);
        t.Frame()->UpdateCommandStates();
        EXPECT_EQ(t.View()->IsCommandEnabled(cmd::kCut) != FALSE, c.cut) << c.selected;
        EXPECT_EQ(t.View()->IsCommandEnabled(cmd::kProperties) != FALSE, c.properties);
        EXPECT_EQ(t.Frame()->m_wndAlignBar->IsButtonEnabled(cmd::kAlignLeft) != FALSE, c.align);
        EXPECT_EQ(t.Frame()->m_wndAlignBar->IsButtonEnabled(cmd::kSpaceAcross) != FALSE, c.space);
    }
    // Align Left takes the left edge of the node selected last.
    t.View()->OnCommand(cmd::kAlignLeft);
    for (CFlowNode* node : nodes) EXPECT_EQ(node->GetRect().left, 300);
    // Undo follows the ring; the toolbar button follows at once.
    EXPECT_TRUE(t.Frame()->m_wndToolBar->IsButtonEnabled(cmd::kUndo));
    t.View()->OnCommand(cmd::kUndo);
    EXPECT_FALSE(t.Frame()->m_wndToolBar->IsButtonEnabled(cmd::kUndo));
    EXPECT_TRUE(t.Frame()->m_wndToolBar->IsButtonEnabled(cmd::kRedo));
}

TEST(DesignView, PaletteDropCentresAndNamesTheNode) {
    DesignerControl t;
    CNodePaletteBar* palette = t.Frame()->m_wndPalette;
    struct Case {
        UINT button;
        CPoint at;
        const char16_t* name;
    };
    const Case kCases[] = {{1176, CPoint(200, 200), u"Proc1"},
                           {1176, CPoint(300, 200), u"Proc2"},
                           {1175, CPoint(200, 300), u"Start"},
                           {1175, CPoint(300, 300), u"Start"}};  // refused only at Save
    for (const Case& c : kCases) {
        std::unique_ptr<QMimeData> data(palette->CreateNewNodeData(c.button));
        ASSERT_TRUE(data);
        EXPECT_TRUE(CNodePaletteBar::AcceptsDrag(data.get()));
        EXPECT_EQ(DeliverDrop(t.View(), data.get(), t.Client(c.at)), Qt::MoveAction);
        const CFlowNode* node = t.Ctrl().GetSelection().nodes.at(0);
        EXPECT_EQ(node->GetName(), CString(c.name));
        const CRect r = node->GetRect();
        EXPECT_EQ(CPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2), c.at);
    }
    EXPECT_EQ(UndoNames(t.Ctrl()).front(), CString(u"New Node"));
    // Node data of a diagram is not taken by the palette.
    t.Ctrl().SelectAll();
    const CFlowDataSource source(t.Ctrl().GetSelection().nodes, {}, 225, 226, 0, 0);
    CFlowMimeData nodes(source);
    EXPECT_FALSE(CNodePaletteBar::AcceptsDrag(&nodes));
    // A data object without the format is refused.
    QMimeData text;
    text.setText(QStringLiteral("Proc"));
    EXPECT_EQ(DeliverDrop(t.View(), &text, t.Client(CPoint(50, 50))), Qt::IgnoreAction);
    EXPECT_EQ(t.Doc().m_nodes.GetCount(), 4);
}

TEST(DesignView, NodeDragMovesWithinOneControlAndBetweenTwo) {
    TwoSteps one;
    CFlowLink* link = one.AddLink(one.a, 0, one.b);
    // Within the control: A moves by the drag's distance, keeps its name, its link follows.
    one.View()->SetDragRunner([&](QMimeData* data, Qt::DropActions) {
        const Qt::DropAction action = DeliverDrop(one.View(), data, one.Client(CPoint(220, 215)));
        delete data;
        return action;
    });
    one.Drag(CPoint(120, 115), CPoint(220, 215));
    ASSERT_EQ(one.Doc().m_nodes.GetCount(), 2);
    const int moved = one.Doc().m_nodes.FindByName(u"A", 0);
    ASSERT_GE(moved, 0);
    EXPECT_EQ(one.Doc().m_nodes.GetAt(moved)->GetRect(), CRect(200, 200, 240, 230));
    ASSERT_EQ(one.Doc().m_links.GetCount(), 1);
    link = one.Doc().m_links.GetAt(0);
    EXPECT_EQ(link->m_pSource, one.Doc().m_nodes.GetAt(moved));
    EXPECT_EQ(link->GetPoint(0), CPoint(254, 215));
    EXPECT_EQ(UndoNames(one.Ctrl()), std::vector<CString>{u"Drag Move"});

    // Into another control holding a node named A: the drop renames it and the first loses it.
    TwoSteps two;
    one.View()->SetDragRunner([&](QMimeData* data, Qt::DropActions) {
        const Qt::DropAction action = DeliverDrop(two.View(), data, two.Client(CPoint(500, 300)));
        delete data;
        return action;
    });
    one.Drag(CPoint(220, 215), CPoint(400, 400));
    EXPECT_EQ(one.Doc().m_nodes.GetCount(), 1);
    EXPECT_EQ(one.Doc().m_links.GetCount(), 0);  // its link went with the node's removal
    ASSERT_EQ(two.Doc().m_nodes.GetCount(), 3);
    EXPECT_EQ(two.Doc().m_nodes.FindByName(u"A", 0), two.Doc().m_nodes.IndexOf(two.a));
    EXPECT_GE(two.Doc().m_nodes.FindByName(u"A1", 0), 0);
    EXPECT_EQ(UndoNames(two.Ctrl()).front(), CString(u"Drop Move"));
    EXPECT_TRUE(two.View()->IsModified());
    // With Ctrl a drop copies: the source keeps its node.
    one.View()->SetDragRunner([&](QMimeData* data, Qt::DropActions) {
        const Qt::DropAction action =
            DeliverDrop(two.View(), data, two.Client(CPoint(500, 400)), Qt::ControlModifier);
        delete data;
        return action;
    });
    one.Drag(CPoint(320, 115), CPoint(400, 400));
    EXPECT_EQ(one.Doc().m_nodes.GetCount(), 1);
    EXPECT_EQ(two.Doc().m_nodes.GetCount(), 4);
    EXPECT_EQ(UndoNames(two.Ctrl()).front(), CString(u"Drop Copy"));
}

TEST(DesignView, ThePasswordIsWriteOnlyAndTheAboutBox) {
    DesignerControl t;
    {
        PrompterScope prompter;
        t.ctrl->AboutBox();
        ASSERT_EQ(prompter->boxes.size(), 1u);
        EXPECT_EQ(prompter->boxes[0].caption, CString(u"About Daskin Control"));
        EXPECT_EQ(prompter->boxes[0].text, CString(u"Daskin Control, Version 1.0"));
    }
    t.ctrl->setPassword(QStringLiteral("Geheim-42"));
    t.ctrl->setServerName(QStringLiteral("db.example"));
    t.ctrl->setPort(710);
    t.ctrl->setUser(QStringLiteral("sa"));
    EXPECT_TRUE(t.ctrl->password().isEmpty());
    EXPECT_EQ(ModuleConnection().Settings().password, CString(u"Geheim-42"));
    // The last value any control sets is the module's; each control reads back its own.
    DesignerControl other;
    other.ctrl->setServerName(QStringLiteral("other.example"));
    EXPECT_EQ(ModuleConnection().Settings().server, CString(u"other.example"));
    EXPECT_EQ(t.ctrl->serverName(), QStringLiteral("db.example"));
    EXPECT_EQ(t.ctrl->port(), 710);
    EXPECT_EQ(other.ctrl->port(), 0);
    ModuleConnection().SetPassword(CString());
}

// A load that fails empties the diagram and the ring and disables Save: neither the earlier nor
// an empty diagram may overwrite the requested workflow.
TEST(DesignView, AFailedLoadDisablesSave) {
    TwoSteps t;
    PrompterScope prompter;
    t.ctrl->setServerName(QStringLiteral("127.0.0.1"));
    t.ctrl->setPort(static_cast<int>(tessaron::testing::FreeLoopbackPort()));  // nothing listens
    t.ctrl->setUser(QStringLiteral("sa"));
    t.ctrl->Open(u"Cat", u"Flow");
    EXPECT_EQ(prompter->boxes.size(), 1u);
    EXPECT_EQ(t.Doc().m_nodes.GetCount(), 0);
    EXPECT_FALSE(t.View()->IsCommandEnabled(cmd::kSave));
    EXPECT_FALSE(t.View()->IsCommandEnabled(cmd::kUndo));
    EXPECT_FALSE(t.Frame()->m_wndToolBar->IsButtonEnabled(cmd::kSave));
    EXPECT_FALSE(t.View()->IsModified());
}

// Adapter passwords stay in this program: the clipboard's bytes carry "pwd" empty, a paste here
// keeps it, a package from elsewhere arrives without it and says so once.
TEST(DesignView, AdapterPasswordsStayInTheProgram) {
    DesignerControl t;
    PrompterScope prompter;
    CFlowNode* adapter = t.AddNode(10, u"Archive", CRect(100, 100, 140, 130));
    adapter->m_node.SetXMLADFTPConnection(u"ftp.example", u"loader", u"s3cret");
    t.Ctrl().SelectNode(adapter);
    t.View()->OnCommand(cmd::kCopy);
    const QMimeData* clip = QGuiApplication::clipboard()->mimeData();
    const QByteArray exported = clip->data(NodeFormat());
    const QByteArray secret(reinterpret_cast<const char*>(u"s3cret"), 12);
    EXPECT_FALSE(exported.contains(secret));

    t.View()->OnCommand(cmd::kPaste);
    const CFlowNode* own = t.Ctrl().GetSelection().nodes.at(0);
    EXPECT_EQ(own->m_node.GetXMLADFTPPWD(), CString(u"s3cret"));
    EXPECT_TRUE(prompter->boxes.empty());

    auto* foreign = new QMimeData;
    foreign->setData(NodeFormat(), exported);
    QGuiApplication::clipboard()->setMimeData(foreign);
    t.View()->OnCommand(cmd::kPaste);
    const CFlowNode* pasted = t.Ctrl().GetSelection().nodes.at(0);
    EXPECT_TRUE(pasted->m_node.GetXMLADFTPPWD().IsEmpty());
    EXPECT_EQ(pasted->m_node.GetXMLADFTPServer(), CString(u"ftp.example"));
    ASSERT_EQ(prompter->boxes.size(), 1u);
    EXPECT_EQ(prompter->boxes[0].text, LoadDesignerString(text::kPasswordsNotCopied));
}

// Over a port's arrow the tool tip names its action.
TEST(DesignView, PortToolTips) {
    TwoSteps t;
    QHelpEvent help(QEvent::ToolTip, t.Client(CPoint(146, 115)),
                    t.Port()->mapToGlobal(t.Client(CPoint(146, 115))));
    QApplication::sendEvent(t.Port(), &help);
    EXPECT_EQ(QToolTip::text(), QStringLiteral("Approve"));
}

// Until the sheets plug in, Properties (and a double click) changes nothing.
// Properties opens the step's sheet: Cancel changes nothing; OK takes the edited copy over as one
// step named "Property Change".
TEST(DesignView, PropertiesTakeTheSheetOnlyOnOk) {
    TwoSteps t;
    PrompterScope prompter;  // the sheet's lists of forms stay empty: nothing listens
    t.ctrl->setServerName(QStringLiteral("127.0.0.1"));
    t.ctrl->setPort(static_cast<int>(tessaron::testing::FreeLoopbackPort()));
    t.Press(CPoint(120, 115));
    t.Release(CPoint(120, 115));
    int shown = 0;
    zintab::testing::WhenModal<CQPropertySheet>([&](CQPropertySheet* sheet) {
        ++shown;
        sheet->findChild<QLineEdit*>(QStringLiteral("c1056"))->setText(QStringLiteral("Lost"));
        sheet->reject();
    });
    QTest::mouseDClick(t.Port(), Qt::LeftButton, Qt::NoModifier, t.Client(CPoint(120, 115)));
    EXPECT_EQ(shown, 1);
    EXPECT_FALSE(t.View()->IsModified());
    EXPECT_TRUE(UndoNames(t.Ctrl()).empty());
    EXPECT_EQ(t.a->GetName(), CString(u"A"));
    zintab::testing::WhenModal<CQPropertySheet>([&](CQPropertySheet* sheet) {
        ++shown;
        sheet->findChild<QLineEdit*>(QStringLiteral("c1056"))->setText(QStringLiteral("Kept"));
        sheet->accept();
    });
    t.View()->OnCommand(cmd::kProperties);
    EXPECT_EQ(shown, 2);
    EXPECT_TRUE(t.View()->IsModified());
    EXPECT_EQ(UndoNames(t.Ctrl()), std::vector<CString>{CString(u"Property Change")});
    EXPECT_EQ(t.a->GetName(), CString(u"Kept"));
}

// Each control names its own module: a designer sheet keeps its caption whatever sheet another
// module makes after it.
TEST(DesignView, SheetsKeepTheDesignersTexts) {
    CQPropertySheet sheet(text::kWarningCaption, nullptr, 0, &DesignerResources());
    CQPropertyPage page(0, 1244, &DesignerResources());
    CQPropertySheet other(101, nullptr, 0, &zintab::ZintabResources());
    EXPECT_EQ(sheet.GetCaption(), CString(u"Tessaron"));
    EXPECT_EQ(page.GetCaption(), CString(u"Property Change"));
    EXPECT_NE(other.GetCaption(), sheet.GetCaption());
}

}  // namespace
}  // namespace daskin
