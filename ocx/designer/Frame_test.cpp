// The designer's frame: menu 201 and its enabled states, the toolbars with their tooltips, the
// undo and redo lists, the palette, the texts in Chinese, and a picture of a drawn diagram.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QToolButton>

#include "ocx/designer/Daskin.h"
#include "ocx/designer/testing/DesignTesting.h"

namespace daskin {
namespace {

using testing::DesignerControl;

// The top-level menus of the frame's menu bar, by title.
std::map<QString, QMenu*> Menus(CQMenuBar* bar) {
    std::map<QString, QMenu*> menus;
    for (QAction* action : bar->actions()) {
        if (action->menu() != nullptr) menus[action->text().trimmed()] = action->menu();
    }
    return menus;
}

// The popup's items after its update handlers ran: text, and " (off)" when disabled.
QStringList Items(QMenu* menu) {
    emit menu->aboutToShow();
    QStringList items;
    for (QAction* a : menu->actions()) {
        if (!a->isSeparator()) items << a->text() + (a->isEnabled() ? "" : " (off)");
    }
    return items;
}

TEST(DesignerFrame, MenusFollowTheDiagram) {
    QGuiApplication::clipboard()->clear();
    DesignerControl t;
    auto menus = Menus(t.Frame()->m_wndMenuBar);
    ASSERT_EQ(menus.size(), 3u);
    // Nothing loaded yet: Save waits for a workflow that loaded.
    EXPECT_EQ(Items(menus["&File"]), QStringList{"Save (off)"});
    EXPECT_EQ(Items(menus["&Edit"]),
              (QStringList{"&Undo\tCtrl+Z (off)", "&Redo\tCtrl+Y (off)", "&Cut\tCtrl+X (off)",
                           "&Copy\tCtrl+C (off)", "&Paste\tCtrl+V (off)"}));
    EXPECT_EQ(Items(menus["&Help"]), QStringList{"Help (off)"});  // no handler

    // A drawn node: Cut and Copy come on; a change makes Undo available, its list names it.
    CFlowNode* node = t.AddNode(2, u"A", CRect(100, 100, 140, 130));
    t.Ctrl().SelectNode(node);
    t.Ctrl().PushSnapshot(1205);
    QStringList edit = Items(menus["&Edit"]);
    EXPECT_EQ(edit[0], "&Undo\tCtrl+Z");
    EXPECT_EQ(edit[2], "&Cut\tCtrl+X");
    // Triggering the menu item runs the command.
    menus["&Edit"]->actions()[0]->trigger();
    EXPECT_FALSE(t.View()->IsCommandEnabled(cmd::kUndo));
    EXPECT_TRUE(t.View()->IsCommandEnabled(cmd::kRedo));
    emit t.Frame()->m_menuRedo->aboutToShow();
    ASSERT_EQ(t.Frame()->m_menuRedo->actions().size(), 1);
    EXPECT_EQ(t.Frame()->m_menuRedo->actions()[0]->text(), "New Node");
    t.Frame()->m_menuRedo->actions()[0]->trigger();
    EXPECT_TRUE(t.View()->IsCommandEnabled(cmd::kUndo));
}

TEST(DesignerFrame, ToolbarsAndPalette) {
    DesignerControl t;
    struct Case {
        CFlatToolBar* bar;
        std::vector<UINT> ids;
    };
    const Case kCases[] = {
        {t.Frame()->m_wndToolBar, {1213, 57670, 1198, 1199}},
        {t.Frame()->m_wndAlignBar, {1189, 1190, 1193, 1191, 1192, 1197, 0, 1194, 1195}},
    };
    for (const Case& c : kCases) {
        std::vector<UINT> ids;
        for (QAction* a : c.bar->actions()) ids.push_back(zintab::ToolBarActionId(a));
        EXPECT_EQ(ids, c.ids);
    }
    EXPECT_EQ(t.Frame()->m_wndAlignBar->GetButton(1193)->toolTip(), "Left Right Align Center");
    EXPECT_EQ(t.Frame()->m_wndToolBar->GetButton(1213)->toolTip(), "Save");
    // Undo and Redo carry their drop-down lists.
    auto* undo = qobject_cast<QToolButton*>(
        t.Frame()->m_wndToolBar->widgetForAction(t.Frame()->m_wndToolBar->GetButton(1198)));
    ASSERT_NE(undo, nullptr);
    EXPECT_EQ(undo->menu(), t.Frame()->m_menuUndo);
    // The palette: ten buttons, the adapter without a tooltip.
    for (UINT id : {1175u, 1176u, 1249u, 1245u, 1177u, 1180u, 1181u, 1178u, 1179u, 1182u})
        EXPECT_NE(t.Frame()->m_wndPalette->GetButton(id), nullptr) << id;
    EXPECT_EQ(t.Frame()->m_wndPalette->GetButton(1176)->toolTip(), "Process Node");
    EXPECT_TRUE(t.Frame()->m_wndPalette->GetButton(1249)->toolTip().isEmpty());
}

TEST(DesignerFrame, ChineseTexts) {
    zintab::SetUiLanguage(zintab::kLangChinese);
    DesignerControl t;
    auto menus = Menus(t.Frame()->m_wndMenuBar);
    EXPECT_EQ(menus.count(QStringLiteral("文件(&F)")), 1u);
    EXPECT_EQ(t.Frame()->m_wndToolBar->GetButton(1213)->toolTip(), QStringLiteral("保存"));
    EXPECT_EQ(LoadDesignerString(57674), CString(u"处理"));
    zintab::SetUiLanguage(zintab::kLangEnglish);
}

// A picture of every node type with links, one selected, for a look at the drawing.
TEST(DesignerFrame, Picture) {
    DesignerControl t;
    std::vector<CFlowNode*> nodes;
    for (LONG type = 1; type <= 10; ++type) {
        const int x = 60 + 120 * ((type - 1) % 5);
        const int y = 60 + 110 * ((type - 1) / 5);
        const CRect rect =
            type == 4 || type == 5 ? CRect(x, y, x + 24, y + 24) : CRect(x, y, x + 40, y + 30);
        std::unique_ptr<CFlowNode> node = CreateNewNode(type);
        node->SetRect(rect);
        nodes.push_back(t.Doc().m_nodes.GetAt(t.Doc().m_nodes.Add(*node)));
    }
    CFlowLink* selected = t.AddLink(nodes[0], 0, nodes[1]);
    t.AddLink(nodes[1], 0, nodes[6]);
    t.AddLink(nodes[8], 0, nodes[3]);
    t.Ctrl().SelectLink(selected);
    t.Ctrl().SelectNode(nodes[2]);
    t.Port()->repaint();
    zintab::testing::SaveArtefact(t.ctrl.get(), "designer-every-node-type");
    EXPECT_FALSE(t.ctrl->grab().isNull());
}

}  // namespace
}  // namespace daskin
