// The users page of tessaron-admin: every account of the server (disabled ones too) with a search
// over accounts, names and e-mail addresses; a new user, a user's record, a new password, disable
// or enable, and delete, each through the client library. The server decides who may do what
// (sa only by sa, no right given that the connected account lacks); the page only greys what
// would be refused and shows the server's answer when it refuses.
//
// Everything here runs on the GUI thread; every operation opens a connection of its own.
#pragma once

#include <QLineEdit>
#include <QToolButton>
#include <QTreeWidget>
#include <functional>

#include "foundation/client/User.h"
#include "ocx/admin/AdminPage.h"

namespace admin {

class CUsersPage : public CAdminPage {
    Q_OBJECT
public:
    explicit CUsersPage(QWidget* parent = nullptr);
    ~CUsersPage() override;

    QString Title() const override;
    void Connect(const CAdminSession& session) override;
    BOOL QueryClose() override { return TRUE; }

    // Lists the server's users anew; the chosen one stays chosen. FALSE when refused.
    BOOL Refresh();
    void NewUser();
    // These act on the chosen user; without one they do nothing.
    void EditUser();
    void ResetPassword();
    void ToggleDisabled();
    void DeleteUser();

    QTreeWidget* List() const { return m_list; }
    QLineEdit* Search() const { return m_search; }
    // The chosen user's account; empty when none is chosen.
    CString ChosenAccount() const;
    void Choose(const CString& account);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QToolButton* AddButton(UINT text, const char* name, void (CUsersPage::*action)());
    void Fill(const CString& keep);
    void ApplySearch();
    void UpdateButtons();
    void ShowMenu(const QPoint& at);
    const tessaron::client::CUser* Chosen() const;
    // Runs `work` on a fresh connection; the server's refusal is shown and gives FALSE.
    BOOL OnServer(const std::function<void(tessaron::client::CBPConnection&)>& work);
    // Every account listed, as deputies to offer.
    QStringList Accounts() const;
    // The connected account itself is not disabled or deleted from here.
    bool IsSelf(const tessaron::client::CUser& user) const;

    CAdminSession m_session;
    tessaron::client::CUsers m_users;
    DWORD m_ownRights = 0;
    bool m_connected = false;
    QLineEdit* m_search;
    QTreeWidget* m_list;
    QToolButton* m_new;
    QToolButton* m_edit;
    QToolButton* m_password;
    QToolButton* m_disable;
    QToolButton* m_delete;
};

}  // namespace admin
