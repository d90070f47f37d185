// The group sheet: CPropSheetGroup with its one page CPropPageGroupGen (name, type, leaders,
// members). OK stores the group with its leaders and members in one request and keeps the
// sheet open, with everything entered, when the server refuses.
//
// Everything here runs on the GUI thread.
#pragma once

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

#include "foundation/client/Group.h"
#include "ocx/organization/LeaderLists.h"
#include "ui/Dialogs.h"

class QDialogButtonBox;

namespace organization {

class CPropPageGroupGen : public CQPropertyPage {
    Q_OBJECT
public:
    explicit CPropPageGroupGen(const CConnectionSettings& settings);
    ~CPropPageGroupGen() override;

    // Before the sheet runs: the mode (0 new, 1 edit) and, when editing, the group and lists.
    void Init(int mode, const tessaron::client::CGroup& group,
              const tessaron::client::CGroupLeaders& leaders,
              const tessaron::client::CGroupMembers& members);
    // Takes the controls' values: FALSE (with the validation message) for a type longer than
    // 20 characters.
    BOOL TakeData();
    void GetResult(tessaron::client::CGroup* group, tessaron::client::CGroupLeaders* leaders,
                   tessaron::client::CGroupMembers* members) const;
    void UpdateButtons();

    QLineEdit* NameEdit() const { return m_wndName; }
    QComboBox* TypeBox() const { return m_wndType; }
    CLeadersListCtrl* Leaders() const { return m_wndLeaders; }
    CMembersListCtrl* Members() const { return m_wndMembers; }
    QToolButton* MoveUpButton() const { return m_wndMoveUp; }
    QToolButton* MoveDownButton() const { return m_wndMoveDown; }
    QPushButton* AddLeaderButton() const { return m_wndAddLeader; }
    QPushButton* EditLeaderButton() const { return m_wndEditLeader; }
    QPushButton* AddMemberButton() const { return m_wndAddMember; }
    QPushButton* RemoveLeaderButton() const { return m_wndRemoveLeader; }
    QPushButton* RemoveMemberButton() const { return m_wndRemoveMember; }

signals:
    // The name and type are both filled (or no longer).
    void okStateChanged(bool enabled);

private:
    void LayOutPage();
    void ConnectControls();
    void LoadTypes();

    CConnectionSettings m_settings;
    QToolButton* m_wndMoveUp;
    QToolButton* m_wndMoveDown;
    QLineEdit* m_wndName;
    QPushButton* m_wndRemoveMember;
    CMembersListCtrl* m_wndMembers;
    QPushButton* m_wndRemoveLeader;
    QPushButton* m_wndEditLeader;
    QPushButton* m_wndAddLeader;
    QPushButton* m_wndAddMember;
    CLeadersListCtrl* m_wndLeaders;
    QComboBox* m_wndType;
    CString m_strName;
    CString m_strType;
};

class CPropSheetGroup : public CQPropertySheet {
    Q_OBJECT
public:
    explicit CPropSheetGroup(QWidget* parent = nullptr, UINT selectPage = 0);
    ~CPropSheetGroup() override;

    void SetParentGroup(const tessaron::client::CGroup& parent);
    // A new group without a parent: a top-level group.
    void SetTopLevel();
    // Also reads the group's leaders and members.
    void SetGroup(const tessaron::client::CGroup& group);
    tessaron::client::CGroup GetResultGroup() const { return m_resultGroup; }
    int DoModal() override;
    // Stores the group; FALSE (reported) keeps the sheet open.
    BOOL ApplyChanges();
    void accept() override;

    CPropPageGroupGen* Page() const { return m_pageGen; }
    QPushButton* OkButton() const;
    QPushButton* CancelButton() const;
    int Mode() const { return m_nMode; }

private:
    void UpdateOk(bool enabled);

    CPropPageGroupGen* m_pageGen;
    int m_nMode = -1;
    bool m_topLevel = false;
    tessaron::client::CGroup m_parentGroup;
    tessaron::client::CGroup m_group;
    tessaron::client::CGroupLeaders m_leaders;
    tessaron::client::CGroupMembers m_members;
    tessaron::client::CGroup m_resultGroup;
};

}  // namespace organization
