// The leader and member lists of the group sheet (CLeadersListCtrl, CMembersListCtrl) and the
// Leader dialog. The lists work on copies in memory (entries with an empty group name); the
// sheet stores them. Row i always shows entry i.
//
// Everything here runs on the GUI thread.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include "foundation/client/Group.h"
#include "ocx/organization/Organization.h"
#include "ocx/organization/core/EntryLists.h"
#include "ui/Dialogs.h"
#include "ui/OrderListCtrl.h"

class QMenu;

namespace organization {

class CLeadersListCtrl : public CQOrderListCtrl {
    Q_OBJECT
public:
    explicit CLeadersListCtrl(const CConnectionSettings& settings, QWidget* parent = nullptr);
    ~CLeadersListCtrl() override;

    void SetLeaders(const tessaron::client::CGroupLeaders& leaders);
    void GetLeaders(tessaron::client::CGroupLeaders* leaders) const;
    void AddLeader();
    void EditLeader();
    void RemoveSelected();
    void MoveUp();
    void MoveDown();
    void ShowContextMenu(const QPoint& global);
    Rows SelectedRows() const;
    QMenu* GetContextMenu() const { return m_contextMenu; }

    void OnCheckChange(int row, int column, BOOL state) override;

signals:
    void entriesChanged();

protected:
    void keyReleaseEvent(QKeyEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void Fill(const Rows& select);
    void OnCommand(UINT id);

    CConnectionSettings m_settings;
    tessaron::client::CGroupLeaders m_arrLeaders;
    QMenu* m_contextMenu = nullptr;
};

class CMembersListCtrl : public CQOrderListCtrl {
    Q_OBJECT
public:
    explicit CMembersListCtrl(const CConnectionSettings& settings, QWidget* parent = nullptr);
    ~CMembersListCtrl() override;

    void SetMembers(const tessaron::client::CGroupMembers& members);
    void GetMembers(tessaron::client::CGroupMembers* members) const;
    void AddMembers();
    // Adds the server's entries for the chosen users (its reply to CUsers::GetMembers).
    void AddMemberEntries(const tessaron::client::CGroupMembers& returned);
    void RemoveSelected();
    void SelectMembers(const tessaron::client::CGroupMembers& members);
    void ShowContextMenu(const QPoint& global);
    Rows SelectedRows() const;
    QMenu* GetContextMenu() const { return m_contextMenu; }

    void OnSort() override;
    void OnCheckChange(int row, int column, BOOL state) override;

signals:
    void entriesChanged();

protected:
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    void Fill(const Rows& select);
    void OnCommand(UINT id);

    CConnectionSettings m_settings;
    tessaron::client::CGroup m_group;  // stays empty: the group of new member entries
    tessaron::client::CGroupMembers m_arrMembers;
    QMenu* m_contextMenu = nullptr;
};

class CLeaderDialog : public CQDialog {
    Q_OBJECT
public:
    explicit CLeaderDialog(const CConnectionSettings& settings, QWidget* parent = nullptr);
    ~CLeaderDialog() override;

    void SetLeader(const tessaron::client::CGroupLeader& leader);
    tessaron::client::CGroupLeader GetLeader() const;
    void UpdateOK();
    void OnBrowseUser();
    void OnJobTitleSelChange();
    // Takes the controls' values; FALSE (with the validation message) for a job title longer
    // than 30 characters.
    BOOL ReadControls();

    QComboBox* JobTitleBox() const { return m_wndJobTitle; }
    QLineEdit* UserEdit() const { return m_wndUser; }
    QCheckBox* PrimaryBox() const { return m_wndPrimary; }
    QPushButton* OkButton() const { return m_wndOK; }
    QPushButton* CancelButton() const { return m_wndCancel; }
    QPushButton* BrowseButton() const { return m_wndBrowse; }

    void accept() override;

protected:
    BOOL OnInitDialog() override;

private:
    CConnectionSettings m_settings;
    int m_bEdit = 0;
    tessaron::client::CGroupLeader m_leader;
    int m_nPrimary = 1;
    CString m_strUser;
    CString m_strJobTitle;
    QComboBox* m_wndJobTitle;
    QLineEdit* m_wndUser;
    QPushButton* m_wndBrowse;
    QCheckBox* m_wndPrimary;
    QPushButton* m_wndOK;
    QPushButton* m_wndCancel;
};

}  // namespace organization
