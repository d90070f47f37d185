// CQMainFrame: the frame that fills the designer control: menu bar (menu 201), main toolbar (201,
// Save, Help, Undo and Redo with their drop-down lists), alignment toolbar (226) along the bottom,
// the node palette on the left and the one design view. Commands go to the view; the enabled
// states follow the view's changes and are refreshed again before a menu shows.
#pragma once

#include <QMainWindow>
#include <QToolButton>
#include <map>
#include <memory>

#include "ocx/designer/core/FlowNode.h"
#include "ui/MenuBar.h"
#include "ui/ToolBars.h"

class QMimeData;

namespace daskin {

class CQFlowDesignView;

// Resource ids of the frame.
// Toolbars are kept at 10000 + their id in the catalogue (menus and toolbars share its ids).

// The node palette: one button per node type in two columns. Pressing a button starts a drag of
// a new node of that type (package kind 1); over the palette itself such a drag shows the move
// effect and dropping it there creates nothing, which is how a palette drag is cancelled.
class CNodePaletteBar : public QWidget {
    Q_OBJECT
public:
    explicit CNodePaletteBar(QWidget* parent = nullptr);
    ~CNodePaletteBar() override;

    // Loads the buttons of toolbar 204; FALSE when the catalogue has none.
    BOOL LoadToolBar();
    QToolButton* GetButton(UINT id) const;
    // The drag data of a new node for that button: its centre is the reference point; null for
    // an unknown button.
    QMimeData* CreateNewNodeData(UINT id) const;
    // Whether a drag of this data may be dropped over the palette (as a cancellation).
    static bool AcceptsDrag(const QMimeData* data);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void StartDrag(UINT id);
    std::map<UINT, QToolButton*> m_buttons;
};

class CQMainFrame : public QMainWindow {
    Q_OBJECT
public:
    explicit CQMainFrame(QWidget* parent = nullptr);
    ~CQMainFrame() override;

    // Shows the wait cursor while the view opens the workflow.
    void Open(const CString& flowCatName, const CString& flowName);
    // Shows no workflow (the host's session ends).
    void Close();
    // Sets every toolbar button's and menu item's enabled state from the view.
    void UpdateCommandStates();

    CQMenuBar* m_wndMenuBar;
    CFlatToolBar* m_wndToolBar;
    CFlatToolBar* m_wndAlignBar;
    CNodePaletteBar* m_wndPalette;
    CQFlowDesignView* m_pView;
    // The drop-down lists of Undo and Redo (filled when they open).
    QMenu* m_menuUndo;
    QMenu* m_menuRedo;

private:
    // The main toolbar (Undo and Redo with their lists), the alignment toolbar and the palette.
    void CreateBars(const zintab::CModuleResources* module);
    // Every bar's and the menu's commands to OnCommand; their states from the view.
    void RouteCommands();
    void OnCommand(UINT id);
    void FillList(QMenu* menu, bool undo);
};

}  // namespace daskin
