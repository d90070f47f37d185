// The pages of tessaron-admin: each design tool adds one page (a tab of the main window) by
// registering a factory in its own file, so a new tool joins the host without editing it.
//
// Everything here runs on the GUI thread.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "platform/text/String.h"

namespace admin {

// Who the administrator is connected as. The password lives only here, in memory, for the
// life of the session: it is never written to a file, the profile or a log.
struct CAdminSession {
    CString server;
    int port = 710;
    CString account;
    CString password;
};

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
};

using PageFactory = std::function<std::unique_ptr<CAdminPage>()>;

// The registered pages in order of their rank (lower first).
struct PageEntry {
    int rank;
    PageFactory factory;
};
std::vector<PageEntry>& RegisteredPages();

// Registers a page when the program starts: a namespace-scope object in the page's own file.
struct PageRegistration {
    PageRegistration(int rank, PageFactory factory) {
        RegisteredPages().push_back({rank, std::move(factory)});
    }
};

}  // namespace admin
