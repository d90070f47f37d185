// The pages of tessaron-admin: each design tool adds one page (a tab of the main window) by
// registering a factory in its own file, so a new tool joins the host without editing it.
//
// Everything here runs on the GUI thread.
#pragma once

#include <QIcon>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "platform/text/String.h"
#include "ui/LoadConnection.h"
#include "ui/Zintab.h"

class QDialog;
class QFormLayout;
class QLabel;
class QPushButton;
class QListWidget;
class QListWidgetItem;
class QMenu;
class QSplitter;
class QToolButton;

namespace tessaron::client {
class CBPConnection;
}

namespace admin {

// Who the administrator is connected as. The password lives only here, in memory, for the
// life of the session: it is never written to a file, the profile or a log.
struct CAdminSession {
    CString server;
    int port = 710;
    CString account;
    CString password;
    // The four values as a design control or a connection takes them.
    zintab::CConnectionSettings Settings() const {
        return {server, account, password, static_cast<UINT>(port)};
    }
};

// Runs `work` on a fresh connection of the session; its errors are reported and give FALSE.
BOOL RunOnServer(const CAdminSession& session,
                 const std::function<void(tessaron::client::CBPConnection&)>& work);

// Lays out a small dialog: the form, then OK and Cancel (accept and reject), at least
// `minimumWidth` wide; returns the OK button.
QPushButton* LayOutFormDialog(QDialog* dialog, QFormLayout* form, int minimumWidth);
// OK enabled and the default button, or disabled with Cancel the default, so that Enter never
// means a grey OK.
void EnableOk(QPushButton* ok, bool enabled);

// One page of the host.
class CAdminPage : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    ~CAdminPage() override = default;

    // The tab's title in the user's language.
    virtual QString Title() const = 0;
    // A new session was opened: the page takes its settings and reloads what it lists.
    virtual void Connect(const CAdminSession& session) = 0;
    // Before the session ends or the host closes: TRUE when the page may let go of what it
    // shows (nothing unsaved, or the administrator chose to save or drop it).
    virtual BOOL QueryClose() = 0;
    // The host's menu commands this page serves; the host runs them on it (the window's own
    // menu ids, AdminWindow.h), showing the page first unless the command only shows a box.
    virtual bool HandlesCommand(UINT id) const {
        (void)id;
        return false;
    }
    virtual void OnCommand(UINT id) { (void)id; }
};

// A page that lists names on the left beside the control that shows the chosen one (the control
// takes what the list's first 180 pixels leave). Choosing a name runs Choose.
class CListPage : public CAdminPage {
    Q_OBJECT
public:
    QListWidget* List() const { return m_list; }

protected:
    // The list gets `listName` as its object name.
    CListPage(const QString& listName, QWidget* parent);
    // Puts the control beside the list; once, from the derived page's constructor.
    void SetControl(QWidget* control);
    // Lists the names without choosing one; the name `keep` (any case) stays chosen.
    void SetNames(const QStringList& names, const QString& keep = QString());
    BOOL RunOnServer(const std::function<void(tessaron::client::CBPConnection&)>& work) {
        return admin::RunOnServer(m_session, work);
    }
    // The tool buttons above the list (the page adds its own) and the hint under them, shown
    // while the list is empty.
    QWidget* ListBar() const { return m_bar; }
    // Adds a button named `name` to the bar; with an icon the text is its tooltip.
    QToolButton* AddBarButton(const QString& text, const QString& name,
                              const std::function<void()>& action, const QIcon& icon = QIcon());
    void SetEmptyHint(const QString& hint);
    // The list's context menu: the page fills it each time it opens (empty: no menu).
    virtual void FillListMenu(QMenu* menu, QListWidgetItem* item) {
        (void)menu;
        (void)item;
    }
    // What choosing a name (never empty) does.
    virtual void Choose(const QString& name) = 0;

    CAdminSession m_session;

private:
    void UpdateHint();

    QListWidget* m_list;
    QSplitter* m_splitter;
    QWidget* m_bar;
    QLabel* m_hint;
};

using PageFactory = std::function<std::unique_ptr<CAdminPage>()>;

// The registered pages in order of their rank (lower first), each with what its tool needs done
// before the program's QApplication exists (nothing when empty).
struct PageEntry {
    int rank;
    PageFactory factory;
    std::function<void()> beforeApplication;
};
std::vector<PageEntry>& RegisteredPages();

// Registers a page when the program starts: a namespace-scope object in the page's own file.
struct PageRegistration {
    PageRegistration(int rank, PageFactory factory,
                     std::function<void()> beforeApplication = nullptr) {
        RegisteredPages().push_back({rank, std::move(factory), std::move(beforeApplication)});
    }
};

// Runs the registered pages' set-up before the application, once, before the QApplication.
void SetUpPagesBeforeApplication();

}  // namespace admin
