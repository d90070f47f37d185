// The user pickers: Select User (one user, for the Leader dialog's "...") and Select Users (a
// set, for adding members). Both list every user not marked deleted, read once per run over a
// connection that is closed before the administrator acts.
//
// Everything here runs on the GUI thread.
#pragma once

#include <QPushButton>

#include "foundation/client/User.h"
#include "ocx/organization/Organization.h"
#include "ui/Dialogs.h"
#include "ui/pickers/SelectUsers.h"

namespace organization {

class CUserPickDialog : public CQDialog {
    Q_OBJECT
public:
    CUserPickDialog(const CConnectionSettings& settings, QWidget* parent = nullptr);
    ~CUserPickDialog() override;

    tessaron::client::CUser GetUser() const { return m_user; }
    void UpdateOK();
    // A double-click on a user's row ends the dialog with OK; elsewhere it does nothing.
    void OnDblClk(const QModelIndex& index);

    CUsersListCtrl* UsersList() const { return m_wndUsers; }
    QPushButton* OkButton() const { return m_wndOK; }

    void done(int result) override;

protected:
    BOOL OnInitDialog() override;

private:
    CConnectionSettings m_settings;
    tessaron::client::CUser m_user;
    QPushButton* m_wndOK;
    CUsersListCtrl* m_wndUsers;
};

class CUsersPickDialog : public CQDialog {
    Q_OBJECT
public:
    CUsersPickDialog(const CConnectionSettings& settings, QWidget* parent = nullptr);
    ~CUsersPickDialog() override;

    tessaron::client::CUsers GetUsers() const { return m_users; }
    void OnAdd();
    void OnRemove();
    void OnDblClk(const QModelIndex& index);
    void UpdateButtons();

    CUsersListCtrl* UsersList() const { return m_wndUsers; }
    CChosenUsersListBox* ChosenList() const { return m_wndChosen; }
    QPushButton* OkButton() const { return m_wndOK; }
    QPushButton* AddButton() const { return m_wndAdd; }
    QPushButton* RemoveButton() const { return m_wndRemove; }

    void done(int result) override;

protected:
    BOOL OnInitDialog() override;

private:
    CConnectionSettings m_settings;
    tessaron::client::CUsers m_users;
    QPushButton* m_wndOK;
    QPushButton* m_wndRemove;
    QPushButton* m_wndAdd;
    CChosenUsersListBox* m_wndChosen;
    CUsersListCtrl* m_wndUsers;
};

// Reads every user not marked deleted into the list; an error is reported and leaves it empty.
void LoadAllUsers(const CConnectionSettings& settings, CUsersListCtrl* list);

}  // namespace organization
