// COrganizationCtrl: the organisation control that a host embeds: the group tree of RootGroup
// with each group's type, leaders and members. The host sets the connection properties and
// RootGroup, then calls UpdateTree; nothing loads by itself.
//
// The connection properties are those of every design tool (ui/DesignConnection.h), module-wide:
// setting one on any control sets it for every organisation control of the process; reading one
// back gives what this control was given (Port -1 before). Password is write-only.
// While HwndParent is non-zero, a top-level group that an edit or a rename gave a new name
// (other than in letter case) is announced by topLevelGroupRenamed with the LParam property.
//
// Everything here runs on the GUI thread; no exception leaves a call or an event of the control.
#pragma once

#include "ui/DesignControl.h"

namespace organization {

class CQFrameWnd;

class COrganizationCtrl : public zintab::CDesignControl {
    Q_OBJECT
    Q_PROPERTY(QString RootGroup READ rootGroup WRITE setRootGroup)
    Q_PROPERTY(qlonglong HwndParent READ hwndParent WRITE setHwndParent)
    Q_PROPERTY(int LParam READ lParam WRITE setLParam)
public:
    explicit COrganizationCtrl(QWidget* parent = nullptr);
    ~COrganizationCtrl() override;

    QString rootGroup() const;
    void setRootGroup(const QString& name);
    qlonglong hwndParent() const { return m_hwndParent; }
    void setHwndParent(qlonglong host) { m_hwndParent = host; }
    int lParam() const { return m_lParam; }
    void setLParam(int value) { m_lParam = value; }

    // Reloads the group tree from the server.
    Q_INVOKABLE void UpdateTree();
    // Shows the About box.
    Q_INVOKABLE void AboutBox();
    // Empties the tree and the group view (the host has no group to show).
    void ClearTree();
    // Runs the group sheet for a new top-level group; the group's name after OK, else empty.
    CString NewTopLevelGroup();

    CQFrameWnd* GetFrame() const { return m_wndFrame; }
    const CString& GetRootGroup() const { return m_strRootGroup; }
    // Announces a top-level group's new name when the host asked for it (HwndParent set).
    void PostRenameNotice();

signals:
    void topLevelGroupRenamed(int lParam);
    // The administrator pressed the control's Refresh: the host may list its groups anew.
    void refreshed();

private:
    CQFrameWnd* m_wndFrame;
    CString m_strRootGroup;
    qlonglong m_hwndParent = 0;
    int m_lParam = 0;
};

}  // namespace organization
