/*
 * Provides a toolbar addressed by command ids, a container that stacks bars, and an event filter
 * that hooks one widget. The toolbar maps an id to its action, state bits and drop-down menu;
 * SetState stores the bits and Apply copies them to the action and its button. An ordinary click
 * is emitted as command(id), while a drop-down button opens its menu and emits the id chosen
 * there. A button has to be added before its state or drop-down can be set, because those calls
 * look up the id first.
 */
#include "ui/ToolBars.h"

#include <QMenu>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

CFixMFCToolBar::CFixMFCToolBar(QWidget* parent) : QToolBar(parent) {}

CFlatToolBar::CFlatToolBar(QWidget* parent) : CFixMFCToolBar(parent) {
    connect(this, &QToolBar::actionTriggered, this, [this](QAction* action) {
        // The id is found by comparing action pointers. Drop-down ids are skipped because their
        // own handler opens the menu, and the command then comes from the chosen entry.
        for (const auto& [id, button] : m_buttons) {
            if (button == action && m_dropDowns.count(id) == 0) emit command(id);
        }
    });
}

CFlatToolBar::~CFlatToolBar() = default;

// Id 0 adds a separator, which gets no map entry and so can't be reached by id. Ids should be
// unique: a second button with the same id takes over the map entries of the first.
int CFlatToolBar::AddButton(UINT id, const CString& text, const QIcon& icon) {
    if (id == 0) {
        addSeparator();
        return GetButtonCount() - 1;
    }
    QAction* action = addAction(icon, ToQString(text));
    action->setData(static_cast<uint>(id));
    m_buttons[id] = action;
    m_states[id] = TBSTATE_ENABLED;
    return GetButtonCount() - 1;
}

// Uses the first popup of the menu description: plain entries before it are skipped and later
// popups ignored. The buttons are appended to those already there. FALSE means that there is no
// description or no popup in it.
BOOL CFlatToolBar::LoadToolBar(UINT id, const zintab::CModuleResources* module) {
    const auto items = (module != nullptr ? *module : zintab::GetResourceModule()).LoadMenuDesc(id);
    if (!items) return FALSE;
    for (const zintab::MenuItemDesc& popup : *items) {
        if (!popup.popup) continue;
        for (const zintab::MenuItemDesc& item : popup.items)
            AddButton(item.separator ? 0 : item.id, item.text);
        return TRUE;
    }
    return FALSE;
}

BOOL CFlatToolBar::SetFlatStyle(BOOL flat) {
    m_bFlat = flat ? TRUE : FALSE;
    for (QAction* action : actions()) {
        // The cast skips separators, whose widget isn't a QToolButton.
        if (auto* button = qobject_cast<QToolButton*>(widgetForAction(action)))
            button->setAutoRaise(m_bFlat);
    }
    return TRUE;
}

QAction* CFlatToolBar::GetButton(UINT id) const {
    auto it = m_buttons.find(id);
    return it == m_buttons.end() ? nullptr : it->second;
}

// An unknown id gives 0, the same as a known button with no bits set.
UINT CFlatToolBar::GetState(UINT id) const {
    auto it = m_states.find(id);
    return it == m_states.end() ? 0 : it->second;
}

// Replaces the whole state, so bits left out are cleared; SetBit changes just the bits it is
// given. The check matters because Apply looks up with operator[], which would insert a null
// action for an unknown id.
BOOL CFlatToolBar::SetState(UINT id, UINT state) {
    if (m_buttons.count(id) == 0) return FALSE;
    m_states[id] = state;
    Apply(id);
    return TRUE;
}

BOOL CFlatToolBar::SetBit(UINT id, UINT bit, BOOL on) {
    if (m_buttons.count(id) == 0) return FALSE;
    return SetState(id, on ? (m_states[id] | bit) : (m_states[id] & ~bit));
}

void CFlatToolBar::Apply(UINT id) {
    QAction* action = m_buttons[id];
    const UINT state = m_states[id];
    action->setEnabled((state & TBSTATE_ENABLED) != 0);
    action->setVisible((state & TBSTATE_HIDDEN) == 0);
    // Checkable is set before checked, which shows only on a checkable action. Once on it stays
    // on, so clearing the checked bit leaves an unchecked toggle.
    action->setCheckable((state & (TBSTATE_CHECKED | TBSTATE_INDETERMINATE)) != 0 ||
                         action->isCheckable());
    action->setChecked((state & TBSTATE_CHECKED) != 0);
    // The pressed look belongs to the button, not to the action, so the widget is needed.
    if (auto* button = qobject_cast<QToolButton*>(widgetForAction(action)))
        button->setDown((state & TBSTATE_PRESSED) != 0);
}

// The index counts separators too. Id 0 is excluded because separators share it, so looking it up
// gives -1.
int CFlatToolBar::CommandToIndex(UINT id) const {
    const QList<QAction*> all = actions();
    for (int i = 0; i < all.size(); ++i) {
        if (zintab::ToolBarActionId(all[i]) == id && id != 0) return i;
    }
    return -1;
}

BOOL CFlatToolBar::DeleteButton(int index) {
    const QList<QAction*> all = actions();
    if (index < 0 || index >= all.size()) return FALSE;
    QAction* action = all[index];
    const UINT id = zintab::ToolBarActionId(action);
    // The map entry goes before the action is deleted, so m_buttons doesn't keep a pointer to it.
    // Later buttons move down by one index.
    m_buttons.erase(id);
    m_states.erase(id);
    m_dropDowns.erase(id);
    removeAction(action);
    delete action;
    return TRUE;
}

// The index follows the order of actions(), as in CommandToIndex and DeleteButton.
int CFlatToolBar::HitTest(const QPoint& point) const {
    QAction* action = actionAt(point);
    return action == nullptr ? -1 : static_cast<int>(actions().indexOf(action));
}

// The id must already name a button. A menuId of 0 still marks it as a drop-down: the click then
// opens nothing and emits no command.
BOOL CFlatToolBar::AddDropDownButton(UINT id, UINT menuId, BOOL arrow,
                                     const zintab::CModuleResources* module) {
    QAction* action = GetButton(id);
    if (action == nullptr) return FALSE;
    m_dropDowns[id] = menuId;
    // Only the pointer is kept and it is used again on each click, so the module has to outlive
    // the button.
    m_dropModules[id] = module;
    if (auto* button = qobject_cast<QToolButton*>(widgetForAction(action))) {
        button->setPopupMode(arrow ? QToolButton::MenuButtonPopup : QToolButton::InstantPopup);
        disconnect(button, &QToolButton::triggered, this, nullptr);
        connect(action, &QAction::triggered, this, [this, id, button] {
            // The position is worked out at the click, so it is right even after the window has
            // moved.
            OnDropDownButton(id, QRect(button->mapToGlobal(QPoint(0, 0)), button->size()));
        });
    }
    return TRUE;
}

void CFlatToolBar::OnDropDownButton(UINT id, const QRect& button) {
    auto it = m_dropDowns.find(id);
    if (it == m_dropDowns.end() || it->second == 0) return;
    const zintab::CModuleResources* module = m_dropModules[id];
    // The menus are built for this click and deleted below; exec returns only when the menu has
    // closed.
    std::vector<QMenu*> menus =
        (module != nullptr ? *module : zintab::GetResourceModule()).LoadMenu(it->second, this);
    if (menus.empty()) return;
    connect(menus.front(), &QMenu::triggered, this,
            [this](QAction* a) { emit command(zintab::ActionCommandId(a)); });
    menus.front()->exec(button.bottomLeft());
    for (QMenu* menu : menus) delete menu;
}

CQMMCReBar::CQMMCReBar(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 0, 2, 4);
    layout->setSpacing(0);
}

// addWidget makes the bar a child of this widget, which then deletes it. The constructor installs
// the layout used here.
BOOL CQMMCReBar::AddBar(QWidget* bar) {
    if (bar == nullptr) return FALSE;
    layout()->addWidget(bar);
    return TRUE;
}

int CQMMCReBar::GetBandCount() const {
    return layout()->count();
}

void CQMMCReBar::paintEvent(QPaintEvent*) {
    // The etched frame: light outlines with a grey one inside, on the button face.
    QPainter painter(this);
    const int w = width(), h = height();
    painter.fillRect(QRect(w - 4, 0, 4, h), palette().color(QPalette::Button));
    painter.fillRect(QRect(0, h - 2, w, 2), palette().color(QPalette::Button));
    painter.setPen(Qt::white);
    // A one-pixel outline from drawRect reaches x plus the given width, so w - 1 ends on the last
    // column.
    painter.drawRect(0, 0, w - 1, h - 3);
    painter.drawRect(1, 1, w - 2, h - 4);
    painter.setPen(QColor(132, 130, 132));
    // Drawn last and one pixel shorter each way, the grey frame covers the left and top of the
    // first white one. White stays visible outside its right and bottom edges and inside its left
    // and top, which makes the groove.
    painter.drawRect(0, 0, w - 2, h - 4);
}

CSubclassWnd::CSubclassWnd() = default;

CSubclassWnd::~CSubclassWnd() {
    AttachHook(nullptr);
}

// One widget is watched at a time: the old one is released before the new one is taken, and null
// only detaches.
BOOL CSubclassWnd::AttachHook(QWidget* widget) {
    if (m_hooked) m_hooked->removeEventFilter(this);
    m_hooked = widget;
    if (widget != nullptr) widget->installEventFilter(this);
    return TRUE;
}

// FALSE lets the event go on to the widget; TRUE, passed back through eventFilter, would stop it
// there.
BOOL CSubclassWnd::WindowProc(QEvent*) {
    return FALSE;
}

bool CSubclassWnd::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_hooked.data()) return WindowProc(event) != FALSE;
    return false;
}
