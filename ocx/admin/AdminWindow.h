// The main window of tessaron-admin: connects to a server as an administrator and shows the
// design tools' pages (ocx/admin/AdminPage.h) as tabs.
//
// The connect dialog asks server, port (710 unless another was remembered) and account, which it
// remembers in the per-user profile file (CQOrderListCtrl::GetProfilePath(), section "Admin"),
// and the password without echo. The password is never taken from arguments, the environment or
// a file, and never stored: it lives in the session in memory only.
//
// Everything here runs on the GUI thread; server errors are reported where they happen.
#pragma once

#include <QLineEdit>
#include <QMainWindow>
#include <QSpinBox>
#include <vector>

#include "ocx/admin/AdminPage.h"
#include "ui/Dialogs.h"
#include "ui/Zintab.h"

class QLabel;
class QTabWidget;
class QCloseEvent;
class CQMenuBar;

namespace admin {

// The host's own texts and menus (catalogue "admin").
const zintab::CModuleResources& AdminResources();
// A text of the host in the user's language; with inserts, %1, %2... replaced by them.
QString AdminText(UINT id, const QStringList& inserts = {});
// A text holding several labels apart by "|".
QStringList AdminLabels(UINT id);

// Command ids of the main window's menu.
inline constexpr UINT ID_ADMIN_CONNECT = 1001;
inline constexpr UINT ID_ADMIN_EXIT = 1002;
inline constexpr UINT ID_ADMIN_NEW_WORKFLOW = 1003;
inline constexpr UINT ID_ADMIN_OPEN_WORKFLOW = 1004;
inline constexpr UINT ID_ADMIN_REFRESH = 1005;
inline constexpr UINT ID_ADMIN_RIGHTS = 1006;
// The Help menu: each control's About box, shown by the page that holds the control.
inline constexpr UINT ID_ADMIN_ABOUT_ORGANIZATION = 1011;
inline constexpr UINT ID_ADMIN_ABOUT_DESIGNER = 1012;
inline constexpr UINT ID_ADMIN_ABOUT_FORMS = 1013;

class CConnectDialog : public CQDialog {
    Q_OBJECT
public:
    explicit CConnectDialog(QWidget* parent = nullptr);
    // The session as entered; the password only until the dialog is destroyed.
    CAdminSession GetSession() const;

    QLineEdit* m_editServer;
    QSpinBox* m_spinPort;
    QLineEdit* m_editAccount;
    QLineEdit* m_editPassword;

    // The remembered server, port and account (never the password).
    static void Remember(const CAdminSession& session);
    static CAdminSession Remembered();

protected:
    BOOL OnInitDialog() override;
    void accept() override;

private:
    void UpdateOk();
};

class CAdminWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit CAdminWindow(QWidget* parent = nullptr);
    ~CAdminWindow() override;

    // Asks for a session and connects with it; TRUE when connected.
    BOOL OnConnect();
    // Checks the session with one login; on success every page takes it. A refused login is
    // reported and keeps the present session. The pages are asked first whether they may let
    // go of what they show.
    BOOL ConnectWith(const CAdminSession& session);
    BOOL IsConnected() const { return m_connected; }

    int GetPageCount() const { return static_cast<int>(m_pages.size()); }
    CAdminPage* GetPage(int index) const { return m_pages[static_cast<size_t>(index)]; }
    // The first page of that type, null when none.
    template <class Page>
    Page* FindPage() const {
        for (CAdminPage* page : m_pages) {
            if (auto* p = qobject_cast<Page*>(page)) return p;
        }
        return nullptr;
    }
    // Every page may close: TRUE when each one answered so.
    BOOL QueryClose();

protected:
    void closeEvent(QCloseEvent* event) override;

    // Runs a menu command: the window's own, or the page's that serves it.
    void OnCommand(UINT id);

private:
    CQMenuBar* m_menuBar;
    QTabWidget* m_tabs;
    QLabel* m_status;
    std::vector<CAdminPage*> m_pages;
    BOOL m_connected = FALSE;
};

}  // namespace admin
