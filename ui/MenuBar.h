// CQMenuBar: a frame's menu from a module's catalogue (by menu id, in the user's language) in a
// QMenuBar. Clicks, Alt, mnemonics, the arrow keys and Escape are Qt's own; F10 (without Shift,
// Ctrl or Alt) enters and leaves menu mode as Alt does. Before a popup shows, the update handlers
// of its items run and items that have neither an update nor a command handler are disabled.
#pragma once

#include <QMenuBar>
#include <QPointer>
#include <functional>
#include <map>
#include <memory>

#include "platform/text/String.h"
#include "ui/Zintab.h"

class QProxyStyle;

enum TRACKINGSTATE { TS_IDLE = 0, TS_HOTBUTTON = 1, TS_POPUP = 2 };

// The state of one command as an update handler sets it.
class CCmdUI {
public:
    CCmdUI(UINT id, QAction* action) : m_nID(id), m_pAction(action) {}
    void Enable(BOOL on = TRUE);
    void SetCheck(int check = 1);
    void SetText(const CString& text);

    UINT m_nID;

private:
    QAction* m_pAction;
};

class CQMenuBar : public QMenuBar {
    Q_OBJECT
public:
    explicit CQMenuBar(QWidget* parent = nullptr);
    ~CQMenuBar() override;

    // Loads the menu of that id from the module's catalogue (the library's own when none) and shows
    // its popups; the bar, or nullptr when there is no such menu (the bar is then left empty).
    QMenuBar* LoadMenuW(UINT id, const zintab::CModuleResources* module = nullptr);
    // The state, and through `button` the index of the highlighted or open button (-1 when none).
    TRACKINGSTATE GetTrackingState(int& button) const;
    // The host's key and mouse events; TRUE when the bar took the event. The bar also sees its
    // window's events itself.
    virtual BOOL TranslateFrameMessage(QEvent* event);

    void SetCommandHandler(UINT id, std::function<void()> handler);
    void SetUpdateHandler(UINT id, std::function<void(CCmdUI*)> handler);

signals:
    void command(UINT id);

protected:
    // Runs the update handlers of the popup's items before it shows.
    virtual void OnUpdatePopup(QMenu* popup);
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    void WatchMenu(QMenu* menu);
    void ToggleTrackButtonMode();

    std::map<UINT, std::function<void()>> m_commands;
    std::map<UINT, std::function<void(CCmdUI*)>> m_updates;
    QProxyStyle* m_style;
    QPointer<QWidget> m_watched;
};
