/*
 * Builds the designer's frame and carries commands from its bars to the design view. The
 * constructor loads the bars, connects them and then sets the first enabled states; the order
 * matters because the last step looks up buttons the first one loaded. Toolbars, menu and undo
 * lists all go through OnCommand, and the view's CommandStateChanged signal comes back to refresh
 * the toolbar buttons. The palette works apart from this: it starts drags that carry a new node's
 * package, and takes the same kind of package back only to cancel the drag.
 */
#include "ocx/designer/MainFrame.h"

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QGridLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QStatusBar>

#include "ocx/designer/Daskin.h"
#include "ocx/designer/FlowDesignView.h"
#include "ocx/designer/FlowMimeData.h"
#include "ocx/designer/core/FlowDataSource.h"
#include "ocx/designer/core/FlowUndoStack.h"
#include "ocx/designer/sheets/SheetsEditor.h"

namespace daskin {

namespace {

// Every command the frame shows; each is enabled by the view's rule.
constexpr UINT kCommands[] = {cmd::kSave,
                              cmd::kUndo,
                              cmd::kRedo,
                              cmd::kCut,
                              cmd::kCopy,
                              cmd::kPaste,
                              cmd::kDelete,
                              cmd::kProperties,
                              cmd::kAlignLeft,
                              cmd::kAlignRight,
                              cmd::kAlignHorzCenter,
                              cmd::kAlignTop,
                              cmd::kAlignBottom,
                              cmd::kAlignVertCenter,
                              cmd::kSpaceAcross,
                              cmd::kSpaceDown};

void SetToolTips(CFlatToolBar* bar) {
    for (QAction* action : bar->actions()) {
        const UINT id = zintab::ToolBarActionId(action);
        // Actions with id 0 stand for no command, such as the separator in the alignment bar, and
        // have no text to load.
        if (id != 0) action->setToolTip(ToQString(LoadDesignerString(id)));
    }
}
}  // namespace

// --- node palette ---------------------------------------------------------------------------
CNodePaletteBar::CNodePaletteBar(QWidget* parent) : QWidget(parent) {
    // Needed for the cancel gesture: without it Qt would send the palette no drag or drop events.
    setAcceptDrops(true);
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(5, 5, 5, 11);
    grid->setSpacing(1);
}

CNodePaletteBar::~CNodePaletteBar() = default;

BOOL CNodePaletteBar::LoadToolBar() {
    // The toolbar is stored in the form of a menu: its first entry must be a popup, and that
    // popup's items are the buttons.
    const auto items = DesignerResources().LoadMenuDesc(kToolBarCatalogueBase + toolbar::kPalette);
    if (!items || items->empty() || !items->front().popup) return FALSE;
    auto* grid = static_cast<QGridLayout*>(layout());
    // Counts buttons only, so separators leave no holes in the grid. Index 3, for example, lands
    // in row 1, column 1.
    int index = 0;
    for (const zintab::MenuItemDesc& item : items->front().items) {
        if (item.separator) continue;
        auto* button = new QToolButton(this);
        const NodeKind* kind = FindNodeKindByButton(item.id);
        button->setText(ToQString(item.text));
        button->setToolTip(ToQString(LoadDesignerString(item.id)));  // none for the adapter
        button->setObjectName(QString::number(item.id));
        button->setFixedSize(QSize(72, 36));
        button->setToolButtonStyle(Qt::ToolButtonTextOnly);
        button->setFont(QFont(QStringLiteral("DejaVu Sans"), 7));
        // A button without a node kind stays visible but disabled, and eventFilter starts no drag
        // from it.
        button->setEnabled(kind != nullptr);
        // The palette sees the press before the button does, which lets it start a drag in place
        // of a click.
        button->installEventFilter(this);
        m_buttons[item.id] = button;
        grid->addWidget(button, index / 2, index % 2);  // two columns
        ++index;
    }
    // An empty row below the buttons takes the spare height and keeps them together at the top.
    // Ten buttons fill rows 0 to 4, and row 6 gets the stretch.
    grid->setRowStretch(index / 2 + 1, 1);
    return TRUE;
}

QToolButton* CNodePaletteBar::GetButton(UINT id) const {
    auto it = m_buttons.find(id);
    return it == m_buttons.end() ? nullptr : it->second;
}

QMimeData* CNodePaletteBar::CreateNewNodeData(UINT id) const {
    const NodeKind* kind = FindNodeKindByButton(id);
    if (kind == nullptr) return nullptr;
    std::unique_ptr<CFlowNode> node = CreateNewNode(kind->type);
    if (!node) return nullptr;
    // The node and the source live only until this method returns. That is enough, because
    // CFlowMimeData writes both images in its constructor and keeps no pointer to either. The
    // caller owns the returned object.
    const CFlowDataSource source(node.get(), node->GetMoveCursorId(), node->GetCopyCursorId());
    return new CFlowMimeData(source);
}

bool CNodePaletteBar::AcceptsDrag(const QMimeData* data) {
    CFlowDataSource source;
    // The whole package is read, not just the format name, because nodes copied or dragged from a
    // diagram use the same format. Only the new-node kind may be dropped here.
    return ReadMimeData(data, source, nullptr) && source.m_nKind == kPackageNewNode;
}

bool CNodePaletteBar::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton) {
            for (const auto& [id, button] : m_buttons) {
                if (button == watched && button->isEnabled()) {
                    StartDrag(id);
                    // The press is consumed, so the button never handles it itself; StartDrag
                    // therefore sets and clears the pressed look by hand.
                    return true;
                }
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

void CNodePaletteBar::StartDrag(UINT id) {
    QToolButton* button = GetButton(id);
    QMimeData* payload = CreateNewNodeData(id);
    if (payload == nullptr) return;
    button->setDown(true);
    // Drawn at once rather than queued, so the button looks pressed before the drag begins.
    button->repaint();
    auto* drag = new QDrag(this);
    // From here on the drag owns the payload.
    drag->setMimeData(payload);
    // Returns only when the drag has ended, so the button is released afterwards. The result is
    // not needed, since nothing has to be removed from the palette after a move.
    drag->exec(Qt::MoveAction);
    button->setDown(false);
}

void CNodePaletteBar::dragEnterEvent(QDragEnterEvent* event) {
    // Entering follows the same rule as moving, so the cursor shows the right effect from the
    // first event.
    dragMoveEvent(event);
}

void CNodePaletteBar::dragMoveEvent(QDragMoveEvent* event) {
    if (AcceptsDrag(event->mimeData())) {
        event->setDropAction(Qt::MoveAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void CNodePaletteBar::dropEvent(QDropEvent* event) {
    // Dropping a palette node back onto the palette cancels the drag: nothing is created.
    event->setDropAction(Qt::IgnoreAction);
    event->accept();
}

// --- frame ----------------------------------------------------------------------------------
CQMainFrame::CQMainFrame(QWidget* parent)
    : QMainWindow(parent),
      m_wndMenuBar(new CQMenuBar(this)),
      m_wndToolBar(new CFlatToolBar(this)),
      m_wndAlignBar(new CFlatToolBar(this)),
      m_wndPalette(new CNodePaletteBar(this)),
      m_pView(new CQFlowDesignView(this)),
      m_menuUndo(new QMenu(this)),
      m_menuRedo(new QMenu(this)) {
    // Embedded in the control: a child widget, not a window of its own.
    setWindowFlags(Qt::Widget);
    const zintab::CModuleResources* module = &DesignerResources();
    // The function is stored, not its result: the connection's settings are fetched when a sheet
    // context is asked for, so they need not be ready while the frame is being built.
    m_pView->SetPropertyEditor(std::make_unique<CSheetsPropertyEditor>(
        module, [] { return SheetContext{ModuleConnection().Settings()}; }));
    m_wndMenuBar->LoadMenuW(menu::kMain, module);
    setMenuBar(m_wndMenuBar);
    CreateBars(module);
    setCentralWidget(m_pView);
    m_pView->SetFrame(this);
    RouteCommands();
    UpdateCommandStates();
}

void CQMainFrame::CreateBars(const zintab::CModuleResources* module) {
    m_wndToolBar->LoadToolBar(kToolBarCatalogueBase + toolbar::kMain, module);
    m_wndToolBar->setMovable(false);
    m_wndToolBar->setIconSize(QSize(16, 15));
    SetToolTips(m_wndToolBar);
    addToolBar(Qt::TopToolBarArea, m_wndToolBar);
    // Undo and Redo: a click runs the command, the arrow opens the list of steps.
    for (auto [id, menu] : {std::pair{cmd::kUndo, m_menuUndo}, std::pair{cmd::kRedo, m_menuRedo}}) {
        // The toolbar creates this widget for the action while loading, so the lookup works only
        // after LoadToolBar.
        auto* button =
            qobject_cast<QToolButton*>(m_wndToolBar->widgetForAction(m_wndToolBar->GetButton(id)));
        if (button == nullptr) continue;
        button->setMenu(menu);
        button->setPopupMode(QToolButton::MenuButtonPopup);
        const bool undo = id == cmd::kUndo;
        // The steps change with each edit, so the list is built anew whenever it opens.
        connect(menu, &QMenu::aboutToShow, this, [this, menu, undo] { FillList(menu, undo); });
        // A chosen entry carries the id that FillList gave it and takes the same way as any other
        // command.
        connect(menu, &QMenu::triggered, this,
                [this](QAction* a) { OnCommand(zintab::ActionCommandId(a)); });
    }

    m_wndAlignBar->LoadToolBar(kToolBarCatalogueBase + toolbar::kAlign, module);
    m_wndAlignBar->setMovable(false);
    m_wndAlignBar->setIconSize(QSize(15, 15));
    SetToolTips(m_wndAlignBar);
    addToolBar(Qt::BottomToolBarArea, m_wndAlignBar);

    m_wndPalette->LoadToolBar();
    // The palette is a plain widget, and wrapping it in a toolbar lets it dock on the left beside
    // the view.
    auto* paletteBar = new QToolBar(this);
    paletteBar->setMovable(false);
    paletteBar->addWidget(m_wndPalette);
    addToolBar(Qt::LeftToolBarArea, paletteBar);
}

void CQMainFrame::RouteCommands() {
    connect(m_wndToolBar, &CFlatToolBar::command, this, [this](UINT id) { OnCommand(id); });
    connect(m_wndAlignBar, &CFlatToolBar::command, this, [this](UINT id) { OnCommand(id); });
    connect(m_wndMenuBar, &CQMenuBar::command, this, [this](UINT id) { OnCommand(id); });
    for (UINT id : kCommands) {
        m_wndMenuBar->SetCommandHandler(id, [this, id] { OnCommand(id); });
        // The menu asks the view at the moment it needs a state, so nothing has to be pushed to it
        // when the diagram changes.
        m_wndMenuBar->SetUpdateHandler(
            id, [this](CCmdUI* cmd) { cmd->Enable(m_pView->IsCommandEnabled(cmd->m_nID)); });
    }
    // Help has no handler: the menu bar leaves it disabled, and its button does nothing.
    connect(m_pView, &CQFlowDesignView::CommandStateChanged, this,
            &CQMainFrame::UpdateCommandStates);
    // A save says so, as the form designer's does.
    connect(m_pView, &CQFlowDesignView::WorkflowSaved, this, [this](const QString& name) {
        CString line = LoadDesignerString(text::kWorkflowSaved);
        line.Replace(u"%s", FromQString(name));
        // Shown for five seconds. QMainWindow creates the status bar on the first call to
        // statusBar().
        statusBar()->showMessage(ToQString(line), 5000);
    });
}

CQMainFrame::~CQMainFrame() = default;

void CQMainFrame::Open(const CString& flowCatName, const CString& flowName) {
    // Override cursors are stacked, so each set needs its restore. A return added between the two
    // calls would leave the wait cursor on for the whole application.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    m_pView->OpenWorkflow(flowCatName, flowName);
    QApplication::restoreOverrideCursor();
}

void CQMainFrame::Close() {
    m_pView->CloseWorkflow();
    // Otherwise the saved message of the workflow just closed could remain until its time ran out.
    statusBar()->clearMessage();
}

void CQMainFrame::OnCommand(UINT id) {
    // Id 0 means the action carries no command. Help is dropped here so that the view never
    // receives it.
    if (id == 0 || id == cmd::kHelp) return;
    m_pView->OnCommand(id);
}

void CQMainFrame::UpdateCommandStates() {
    for (CFlatToolBar* bar : {m_wndToolBar, m_wndAlignBar}) {
        for (UINT id : kCommands) {
            // Each bar holds only some of the commands, so those without a button on it are
            // skipped. Menu items are not touched here; they get their state from the update
            // handlers set in RouteCommands.
            if (bar->GetButton(id) != nullptr) bar->EnableButton(id, m_pView->IsCommandEnabled(id));
        }
    }
}

void CQMainFrame::FillList(QMenu* menu, bool undo) {
    // Removes the entries of the previous opening, which would otherwise pile up in front of the
    // new ones.
    menu->clear();
    const std::vector<UndoMenuItem> items =
        undo ? m_pView->GetUndoStack().FillUndoMenu() : m_pView->GetUndoStack().FillRedoMenu();
    for (const UndoMenuItem& item : items) {
        QAction* action = menu->addAction(ToQString(item.text));
        // The id travels in the action's data, from where the triggered handler in CreateBars gets
        // it back.
        action->setData(static_cast<uint>(item.id));
    }
}

}  // namespace daskin
