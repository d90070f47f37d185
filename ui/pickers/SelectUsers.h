// The select-users windows: a frame split into the organisation's group tree (200 pixels at
// first) and the users of the chosen group, in a single-select variant (CSOUMainFrame) and a
// multi-select one (CSOUSMainFrame, whose double clicks gather users into the hosting dialog's
// CChosenUsersListBox). The hosting dialog implements CSelectUsersHost and is the frame's parent.
//
// Every load (the whole tree at creation, a group's users on each selection) opens its own
// CBPConnection with the frame's server, account, password and port, and closes it on every path;
// a failure is shown once through CBPException::ReportError and the window keeps what it had.
#pragma once

#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QSplitter>
#include <QTreeWidget>
#include <QWidget>
#include <vector>

#include "foundation/client/BPConnection.h"
#include "foundation/client/Group.h"
#include "foundation/client/User.h"
#include "platform/containers/Arrays.h"
#include "platform/text/String.h"
#include "ui/LoadConnection.h"
#include "ui/OrderListCtrl.h"
#include "ui/Zintab.h"

class CChosenUsersListBox;
class CGroupTreeCtrl;
class CUsersListCtrl;

// Text and menu ids of the select-users windows' catalogue.
inline constexpr UINT IDS_SOU_ACCOUNT = 132;
inline constexpr UINT IDS_SOU_HRID = 133;
inline constexpr UINT IDS_SOU_FULLNAME = 134;
inline constexpr UINT IDS_SOU_TEL = 135;
inline constexpr UINT IDS_SOU_MB = 136;
inline constexpr UINT IDS_SOU_EMAIL = 137;
inline constexpr UINT IDS_SOU_COSTCENTER = 138;
inline constexpr UINT IDS_SOU_LOCATION = 139;
inline constexpr UINT IDS_SOU_FAX = 140;
inline constexpr UINT IDS_SOU_ORGANIZATIONS = 174;
inline constexpr UINT IDR_SOU_CHOSEN_MENU = 220;
inline constexpr UINT ID_SOU_REMOVE = 246;
// Sent (as a signal) to the chosen list's parent when entries were removed: WM_USER + 1.
inline constexpr UINT WM_SOU_UPDATE_BUTTONS = 1025;

// The select-users windows' own texts.
const zintab::CModuleResources& SelectUsersResources();

// What the frames need of the dialog that hosts them.
class CSelectUsersHost {
public:
    virtual ~CSelectUsersHost() = default;
    virtual void UpdateOkButton() = 0;
    // The single-select frame's double click on a user: end the dialog with IDOK.
    virtual void EndDialogOk() = 0;
    // The multi-select dialog's chosen-users list (nullptr in a single-select dialog).
    virtual CChosenUsersListBox* GetChosenUsersListBox() = 0;
};

class CGroupTreeCtrl : public QTreeWidget {
    Q_OBJECT
public:
    explicit CGroupTreeCtrl(QWidget* parent = nullptr);
    ~CGroupTreeCtrl() override;

    // Builds the root item and loads the whole organisation, depth first, under the loop rule of
    // ui/core/GroupWalk.h; only the root expanded.
    void Create();
    QTreeWidgetItem* InsertGroup(QTreeWidgetItem* parent, const tessaron::client::CGroup& group,
                                 int image);
    // A copy of the selected group; an empty group for the root or no selection.
    tessaron::client::CGroup GetSelectedGroup() const;
    const tessaron::client::CGroups& GetGroups() const { return m_arrGroups; }

    CString m_strServer;
    CString m_strAccount;
    CString m_strPassword;
    int m_nPort = 710;

private:
    std::vector<QIcon> m_images;
    tessaron::client::CGroups m_arrGroups;
};

class CUsersListCtrl : public CQOrderListCtrl {
    Q_OBJECT
public:
    explicit CUsersListCtrl(QWidget* parent = nullptr);
    ~CUsersListCtrl() override;

    virtual void InitList();
    void CreateUserColumns();
    void FillList();
    tessaron::client::CUsers GetSelectedUsers() const;

    tessaron::client::CUsers m_arrUsers;
    int m_nColumnFlags = 10;
};

class CChosenUsersListBox : public QListWidget {
    Q_OBJECT
public:
    explicit CChosenUsersListBox(QWidget* parent = nullptr);
    ~CChosenUsersListBox() override;

    // Appends each user whose account (ignoring case) is not yet chosen, then refills.
    void AddUsers(const tessaron::client::CUsers* users);
    void RemoveSelected();
    // The chosen users (the result's old contents are replaced).
    void GetUsers(tessaron::client::CUsers* users) const;
    // Refills the box from the users; selects the given entries.
    void Refill(const CDWordArray* selected = nullptr);
    void Refresh() { Refill(nullptr); }
    // The context menu's popup as last shown (for the host and tests); nullptr before the first.
    QMenu* GetContextMenu() const { return m_contextMenu; }
    void OnRemove();

    tessaron::client::CUsers m_arrUsers;

signals:
    // Entries were removed (WM_SOU_UPDATE_BUTTONS): the parent updates its buttons.
    void notifyParent(UINT message);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    // The right button leaves the selection as it is: it only opens the menu on release.
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QPointer<QMenu> m_contextMenu;
};

class CSOUFrameBase;

class CSOUTreeView : public QWidget {
    Q_OBJECT
public:
    explicit CSOUTreeView(QWidget* parent = nullptr);
    CGroupTreeCtrl* GetTree() const { return m_pTree; }
    // Creates the tree with the frame's connection values; the tree loads the organisation.
    void OnCreate();

    CSOUFrameBase* m_pFrame = nullptr;

private:
    void OnSelChanged();
    CGroupTreeCtrl* m_pTree = nullptr;
};

class CSOUSTreeView : public CSOUTreeView {
    Q_OBJECT
public:
    using CSOUTreeView::CSOUTreeView;
};

class CSOUUserView : public QWidget {
    Q_OBJECT
public:
    explicit CSOUUserView(QWidget* parent = nullptr, bool multiSelect = false);
    CUsersListCtrl* GetList() const { return m_pList; }
    bool IsMultiSelect() const { return m_bMulti; }

    CSOUFrameBase* m_pFrame = nullptr;

private:
    void OnDoubleClick();
    CSelectUsersHost* Host() const;

    bool m_bMulti;
    CUsersListCtrl* m_pList;
};

class CSOUSUserView : public CSOUUserView {
    Q_OBJECT
public:
    explicit CSOUSUserView(QWidget* parent = nullptr) : CSOUUserView(parent, true) {}
};

class CSOUFrameBase : public QWidget {
    Q_OBJECT
public:
    CSOUFrameBase(const CString& server, const CString& account, const CString& password, int port,
                  bool multiSelect);
    ~CSOUFrameBase() override;

    // Creates the frame as a visible child of the hosting dialog at `rect`: the splitter with the
    // tree view (200 pixels) and the user view; the tree loads the organisation.
    BOOL Create(QWidget* parent, const QRect& rect);
    CSelectUsersHost* GetHost() const;

    CString m_strServer;
    CString m_strAccount;
    CString m_strPassword;
    int m_nPort;
    QSplitter* m_wndSplitter = nullptr;
    CSOUTreeView* m_pTreeView = nullptr;
    CSOUUserView* m_pUserView = nullptr;

private:
    bool m_bMulti;
};

class CSOUMainFrame : public CSOUFrameBase {
    Q_OBJECT
public:
    CSOUMainFrame() : CSOUFrameBase(CString(), CString(), CString(), 710, false) {}
    CSOUMainFrame(const CString& server, const CString& account, const CString& password, int port)
        : CSOUFrameBase(server, account, password, port, false) {}
};

class CSOUSMainFrame : public CSOUFrameBase {
    Q_OBJECT
public:
    CSOUSMainFrame() : CSOUFrameBase(CString(), CString(), CString(), 710, true) {}
    CSOUSMainFrame(const CString& server, const CString& account, const CString& password, int port)
        : CSOUFrameBase(server, account, password, port, true) {}
};
