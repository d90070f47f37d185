// Toolbars and window hooks: CFlatToolBar keeps its buttons by command id (enabled, checked,
// pressed, hidden, indeterminate) and can give a button a drop-down menu by menu id; CQMMCReBar
// stacks bars; CSubclassWnd watches any widget's events (an event filter: the newest hook sees
// each event first, and a widget's hooks go with it).
#pragma once

#include <QAction>
#include <QPointer>
#include <QToolBar>
#include <QWidget>
#include <map>

#include "platform/text/String.h"
#include "ui/Zintab.h"

// Button state bits.
inline constexpr UINT TBSTATE_CHECKED = 0x01;
inline constexpr UINT TBSTATE_PRESSED = 0x02;
inline constexpr UINT TBSTATE_ENABLED = 0x04;
inline constexpr UINT TBSTATE_HIDDEN = 0x08;
inline constexpr UINT TBSTATE_INDETERMINATE = 0x10;

namespace zintab {
// The command id of a toolbar button (0 for a separator or an action without one).
inline UINT ToolBarActionId(const QAction* action) {
    return action == nullptr ? 0 : action->data().toUInt();
}
}  // namespace zintab

class CFixMFCToolBar : public QToolBar {
    Q_OBJECT
public:
    explicit CFixMFCToolBar(QWidget* parent = nullptr);
};

class CFlatToolBar : public CFixMFCToolBar {
    Q_OBJECT
public:
    explicit CFlatToolBar(QWidget* parent = nullptr);
    ~CFlatToolBar() override;

    // Adds a button (a separator for id 0) and returns its index.
    int AddButton(UINT id, const CString& text, const QIcon& icon = QIcon());
    // Buttons from a toolbar description by id in the module's catalogue: the first popup's
    // commands become buttons, separators stay separators.
    BOOL LoadToolBar(UINT id, const zintab::CModuleResources* module = nullptr);
    BOOL SetFlatStyle(BOOL flat);
    BOOL GetFlatStyle() const { return m_bFlat; }
    BOOL AddDropDownButton(UINT id, UINT menuId, BOOL arrow,
                           const zintab::CModuleResources* module = nullptr);

    BOOL EnableButton(UINT id, BOOL enable = TRUE) { return SetBit(id, TBSTATE_ENABLED, enable); }
    BOOL CheckButton(UINT id, BOOL check = TRUE) { return SetBit(id, TBSTATE_CHECKED, check); }
    BOOL PressButton(UINT id, BOOL press = TRUE) { return SetBit(id, TBSTATE_PRESSED, press); }
    BOOL HideButton(UINT id, BOOL hide = TRUE) { return SetBit(id, TBSTATE_HIDDEN, hide); }
    BOOL Indeterminate(UINT id, BOOL indeterminate = TRUE) {
        return SetBit(id, TBSTATE_INDETERMINATE, indeterminate);
    }
    BOOL IsButtonEnabled(UINT id) const { return (GetState(id) & TBSTATE_ENABLED) != 0; }
    BOOL IsButtonChecked(UINT id) const { return (GetState(id) & TBSTATE_CHECKED) != 0; }
    BOOL IsButtonPressed(UINT id) const { return (GetState(id) & TBSTATE_PRESSED) != 0; }
    BOOL IsButtonHidden(UINT id) const { return (GetState(id) & TBSTATE_HIDDEN) != 0; }
    BOOL IsButtonIndeterminate(UINT id) const {
        return (GetState(id) & TBSTATE_INDETERMINATE) != 0;
    }
    BOOL SetState(UINT id, UINT state);
    // The state bits; 0 for an unknown id.
    UINT GetState(UINT id) const;
    int GetButtonCount() const { return static_cast<int>(actions().size()); }
    int CommandToIndex(UINT id) const;
    BOOL DeleteButton(int index);
    QAction* GetButton(UINT id) const;
    // The index of the button under a point in bar coordinates; -1 when none.
    int HitTest(const QPoint& point) const;

signals:
    void command(UINT id);

protected:
    // Shows the button's menu (the first popup of its menu id) under the button.
    virtual void OnDropDownButton(UINT id, const QRect& button);

private:
    BOOL SetBit(UINT id, UINT bit, BOOL on);
    void Apply(UINT id);

    BOOL m_bFlat = TRUE;
    std::map<UINT, QAction*> m_buttons;
    std::map<UINT, UINT> m_states;
    std::map<UINT, UINT> m_dropDowns;  // button id -> menu id
    std::map<UINT, const zintab::CModuleResources*> m_dropModules;
};

class CQMMCReBar : public QWidget {
    Q_OBJECT
public:
    explicit CQMMCReBar(QWidget* parent = nullptr);
    BOOL AddBar(QWidget* bar);
    int GetBandCount() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

class CSubclassWnd : public QObject {
    Q_OBJECT
public:
    CSubclassWnd();
    ~CSubclassWnd() override;

    // Hooks the widget (nullptr unhooks); TRUE.
    BOOL AttachHook(QWidget* widget);
    QWidget* GetHooked() const { return m_hooked; }
    // Sees every event of the hooked widget; TRUE consumes it.
    virtual BOOL WindowProc(QEvent* event);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> m_hooked;
};
