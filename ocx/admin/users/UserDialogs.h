// The users page's dialogs: CUserDialog makes a new user (with a first password) or edits one,
// CPasswordDialog asks a new password twice. Passwords are typed without echo and live only in
// the dialog's fields until it is destroyed: nothing shows, stores or logs them.
//
// A dialog stays open with what was entered when its store function (run at OK) fails: the
// server decides who may do what, and its refusal is shown where it happened.
//
// Everything here runs on the GUI thread.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <functional>
#include <vector>

#include "foundation/client/User.h"
#include "ui/Dialogs.h"

class QFormLayout;

namespace admin {

// The administration rights in the order of their bits (0x01 users ... 0x80 schedules).
inline constexpr int kRightCount = 8;
// The rights word of an account as the server reads it: every bit for sa.
DWORD RightsOf(const tessaron::client::CUser& user);
// The names of the rights a word holds, joined by ", "; "All" for sa.
QString RightsText(const tessaron::client::CUser& user);

class CUserDialog : public CQDialog {
    Q_OBJECT
public:
    // `user` null: a new user. `ownRights`: the connected account's rights; a right it lacks
    // cannot be ticked. `accounts`: the deputies offered. `store` runs at OK with the record
    // (and, for a new user, the password); FALSE keeps the dialog open.
    using Store = std::function<BOOL(const tessaron::client::CUser&, const CString& password)>;
    CUserDialog(const tessaron::client::CUser* user, DWORD ownRights, const QStringList& accounts,
                Store store, QWidget* parent = nullptr);

    // The record as the fields hold it (the password field stays empty).
    tessaron::client::CUser Result() const;
    QPushButton* OkButton() const { return m_ok; }
    void accept() override;

private:
    void AddFields(QFormLayout* form, const QStringList& accounts);
    QWidget* BuildRights(DWORD ownRights);
    void Show(const tessaron::client::CUser& user);
    void UpdateOk();

    bool m_new;
    tessaron::client::CUser m_user;
    Store m_store;
    std::vector<QLineEdit*> m_texts;  // account, name, HRID, e-mail, phones, fax, cost, location
    QComboBox* m_language;
    QComboBox* m_deputy;
    QLineEdit* m_password = nullptr;
    QLineEdit* m_confirm = nullptr;
    QLabel* m_mismatch = nullptr;
    std::vector<QCheckBox*> m_rights;
    QCheckBox* m_out;
    QCheckBox* m_disabled;
    QPushButton* m_ok;
};

class CPasswordDialog : public CQDialog {
    Q_OBJECT
public:
    using Store = std::function<BOOL(const CString& password)>;
    CPasswordDialog(const CString& account, Store store, QWidget* parent = nullptr);
    QPushButton* OkButton() const { return m_ok; }
    void accept() override;

private:
    void UpdateOk();

    Store m_store;
    QLineEdit* m_password;
    QLineEdit* m_confirm;
    QLabel* m_mismatch;
    QPushButton* m_ok;
};

}  // namespace admin
