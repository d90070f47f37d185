/*
 * Builds a menu bar from resource descriptions and routes its actions by command id. Loading fills
 * the bar and hooks its popups, nested ones included, so that each refreshes its items from the
 * two handler maps just before it shows. A triggered action runs its command handler and is then
 * announced as a signal. Keys come in by two ways, the filter on the parent's window and the bar's
 * own key events, and both pass through one F10 test that plays a lone Alt to Qt.
 */
#include "ui/MenuBar.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QProxyStyle>

namespace {

// Menu-bar keyboard navigation (Alt, the arrow keys) is on whatever the platform style says.
class MenuBarStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* data) const override {
        if (hint == QStyle::SH_MenuBar_AltKeyNavigation) return 1;
        return QProxyStyle::styleHint(hint, option, widget, data);
    }
};

}  // namespace

void CCmdUI::Enable(BOOL on) {
    m_pAction->setEnabled(on != 0);
}

void CCmdUI::SetCheck(int check) {
    // Qt shows a check mark only on a checkable action, so this comes first. Even check 0
    // therefore leaves the item checkable.
    m_pAction->setCheckable(true);
    m_pAction->setChecked(check != 0);
}

void CCmdUI::SetText(const CString& text) {
    m_pAction->setText(ToQString(text));
}

CQMenuBar::CQMenuBar(QWidget* parent) : QMenuBar(parent), m_style(new MenuBarStyle) {
    // QWidget::setStyle takes no ownership; the parent makes the style go with the bar.
    m_style->setParent(this);
    setStyle(m_style);
    setNativeMenuBar(false);
    connect(this, &QMenuBar::triggered, this, [this](QAction* action) {
        const UINT id = zintab::ActionCommandId(action);
        if (id == 0) return;
        auto it = m_commands.find(id);
        if (it != m_commands.end() && it->second) it->second();
        emit command(id);
    });
    if (parent != nullptr) {
        // Taken once, at construction. The QPointer turns null if the window dies first, which the
        // destructor tests for.
        m_watched = parent->window();
        m_watched->installEventFilter(this);
    }
}

CQMenuBar::~CQMenuBar() {
    if (m_watched) m_watched->removeEventFilter(this);
}

// The handler maps are left alone, so handlers set before a load also serve the newly loaded items
// with the same ids.
QMenuBar* CQMenuBar::LoadMenuW(UINT id, const zintab::CModuleResources* module) {
    clear();
    const zintab::CModuleResources& resources =
        module != nullptr ? *module : zintab::GetResourceModule();
    const auto items = resources.LoadMenuDesc(id);
    if (!items) return nullptr;
    for (const zintab::MenuItemDesc& item : *items) {
        if (!item.popup) continue;  // a bar button opens a popup; anything else has no place here
        QMenu* menu = addMenu(ToQString(item.text));
        zintab::FillMenu(menu, item.items);
        // Must come after FillMenu, because the walk finds submenus among the actions already in
        // the menu.
        WatchMenu(menu);
    }
    return this;
}

void CQMenuBar::WatchMenu(QMenu* menu) {
    connect(menu, &QMenu::aboutToShow, this, [this, menu] { OnUpdatePopup(menu); });
    for (QAction* action : menu->actions()) {
        if (action->menu() != nullptr) WatchMenu(action->menu());
    }
}

void CQMenuBar::SetCommandHandler(UINT id, std::function<void()> handler) {
    m_commands[id] = std::move(handler);
}

void CQMenuBar::SetUpdateHandler(UINT id, std::function<void(CCmdUI*)> handler) {
    m_updates[id] = std::move(handler);
}

void CQMenuBar::OnUpdatePopup(QMenu* popup) {
    for (QAction* action : popup->actions()) {
        const UINT id = zintab::ActionCommandId(action);
        if (id == 0) continue;
        auto update = m_updates.find(id);
        if (update != m_updates.end() && update->second) {
            // Enabled first, so that a handler which only sets a text or a check leaves the item
            // usable and an earlier disabling does not stick.
            action->setEnabled(true);
            CCmdUI ui(id, action);
            update->second(&ui);
        } else {
            action->setEnabled(m_commands.count(id) != 0);
        }
    }
}

// `button` is filled in even when the result is TS_IDLE: an action highlighted while the bar lacks
// the focus still gives its index.
TRACKINGSTATE CQMenuBar::GetTrackingState(int& button) const {
    QAction* active = activeAction();
    button = active != nullptr ? static_cast<int>(actions().indexOf(active)) : -1;
    if (active == nullptr) return TS_IDLE;
    if (active->menu() != nullptr && active->menu()->isVisible()) return TS_POPUP;
    return hasFocus() ? TS_HOTBUTTON : TS_IDLE;
}

void CQMenuBar::ToggleTrackButtonMode() {
    int button = -1;
    if (GetTrackingState(button) == TS_POPUP) return;
    // Menu mode is Qt's own Alt handling: a lone Alt pressed (its shortcut override and key press)
    // and released, delivered as the keyboard would deliver them (not yet accepted, so that they
    // travel up to the window the bar watches).
    QWidget* target =
        QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : window();
    QKeyEvent over(QEvent::ShortcutOverride, Qt::Key_Alt, Qt::AltModifier);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Alt, Qt::AltModifier);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Alt, Qt::NoModifier);
    for (QKeyEvent* event : {&over, &press, &release}) {
        event->ignore();
        QCoreApplication::sendEvent(target, event);
    }
}

BOOL CQMenuBar::TranslateFrameMessage(QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease) return FALSE;
    auto* key = static_cast<QKeyEvent*>(event);
    // The Alt events sent by ToggleTrackButtonMode pass through here again and are turned away by
    // this test, so they cannot toggle a second time.
    if (key->key() != Qt::Key_F10 ||
        (key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier)))
        return FALSE;
    // Toggled on the press: the release may never reach the bar's window (an edit takes it).
    if (type == QEvent::KeyPress && !key->isAutoRepeat()) ToggleTrackButtonMode();
    return TRUE;
}

bool CQMenuBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_watched.data() && TranslateFrameMessage(event)) return true;
    return QMenuBar::eventFilter(watched, event);
}

void CQMenuBar::keyPressEvent(QKeyEvent* event) {
    if (TranslateFrameMessage(event)) return;
    QMenuBar::keyPressEvent(event);
}

void CQMenuBar::keyReleaseEvent(QKeyEvent* event) {
    if (TranslateFrameMessage(event)) return;
    QMenuBar::keyReleaseEvent(event);
}
