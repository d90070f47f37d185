// tessaron-admin's Settings page: the mail server the workflow server sends notices through
// (with a test mail), the web pages' public address that notice links point to, and the notice
// texts with the fields they may hold.
//
// The server decides who may read and change these (the user administration right); the page
// shows its refusal. The mail server's password is never shown: the page says whether one is
// stored, keeps it unless a new one is typed, and can remove it.
//
// Everything here runs on the GUI thread.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <map>

#include "foundation/client/MailSettings.h"
#include "ocx/admin/AdminPage.h"

namespace admin {

class CSettingsPage : public CAdminPage {
    Q_OBJECT
public:
    explicit CSettingsPage(QWidget* parent = nullptr);
    ~CSettingsPage() override;

    QString Title() const override;
    void Connect(const CAdminSession& session) override;
    BOOL QueryClose() override;

    // Reads the settings and texts from the server; FALSE (reported) when it refuses.
    BOOL Reload();
    // Stores the mail server's settings and the changed texts; FALSE (reported) when refused.
    BOOL Save();
    // Sends a test mail with the settings as they stand on the page.
    BOOL SendTestMail();
    // Whether anything differs from what the server holds.
    bool IsModified() const;

private:
    tessaron::client::CMailSettings SettingsOnPage() const;
    void ShowText(int index);
    void KeepEditedText();
    void InsertField(int index);
    void UpdatePasswordHint();

    CAdminSession m_session;
    bool m_connected = false;
    tessaron::client::CMailSettings m_stored;
    std::map<LONG, CString> m_texts;  // as edited, by setting code
    LONG m_shownCode = 0;

    QLineEdit* m_server;
    QSpinBox* m_port;
    QLineEdit* m_sender;
    QLineEdit* m_user;
    QLineEdit* m_password;
    QLabel* m_passwordHint;
    QCheckBox* m_removePassword;
    QLineEdit* m_testTo;
    QPushButton* m_sendTest;
    QLabel* m_publicAddress;
    QComboBox* m_textChoice;
    QPlainTextEdit* m_text;
    QComboBox* m_fields;
    QPushButton* m_save;
    QPushButton* m_reload;
    QLabel* m_status;
    QLabel* m_refused;  // shown to an account without the user administration right
};

}  // namespace admin
