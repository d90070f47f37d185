/*
 * Lets an administrator log in to a server and hosts the registered pages as tabs. The window is
 * built from the list that RegisteredPages() returns, so entries must be in it before a
 * CAdminWindow is constructed. Connecting runs from the dialog through GetSession() to
 * ConnectWith(), which asks the pages, tries one login and then hands the same session to each
 * page. Menu commands the window does not handle itself go to the first page that claims them.
 * Connecting anew and closing the window both depend on QueryClose(), so a single page can stop
 * either.
 */
#include "ocx/admin/AdminWindow.h"

#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>

#include "foundation/records/BPException.h"
#include "ocx/admin/AdminIds.h"
#include "platform/config/Profile.h"
#include "ui/LoadConnection.h"
#include "ui/MenuBar.h"
#include "ui/OrderListCtrl.h"

namespace admin {

namespace {
constexpr UINT IDR_ADMIN_MENU = 100;
constexpr int kDefaultPort = 710;

const char16_t kSection[] = u"Admin";

QString Text(UINT id) {
    return ToQString(LoadLocalizedString(id, &AdminResources()));
}
}  // namespace

// The list is built on the first call, so code that registers a page during static initialisation
// finds it ready whatever the order of the translation units.
std::vector<PageEntry>& RegisteredPages() {
    static std::vector<PageEntry> pages;
    return pages;
}

// Hooks run in registration order, not by rank, and an entry without one is skipped. A page
// registered after this call does not get its hook run.
void SetUpPagesBeforeApplication() {
    for (const PageEntry& entry : RegisteredPages())
        if (entry.beforeApplication) entry.beforeApplication();
}

const zintab::CModuleResources& AdminResources() {
    static const zintab::CModuleResources module(zintab::CModuleResources::FolderOf("admin"));
    return module;
}

QString AdminText(UINT id, const QStringList& inserts) {
    return zintab::FillInserts(ToQString(LoadLocalizedString(id, &AdminResources())), inserts);
}

// Empty parts are kept, so "A||B" gives three labels and positions stay aligned; an empty text
// gives one empty label.
QStringList AdminLabels(UINT id) {
    return AdminText(id).split(QLatin1Char('|'));
}

// --- connect dialog -------------------------------------------------------------------------
CConnectDialog::CConnectDialog(QWidget* parent)
    : CQDialog(0, parent),
      m_editServer(new QLineEdit(this)),
      m_spinPort(new QSpinBox(this)),
      m_editAccount(new QLineEdit(this)),
      m_editPassword(new QLineEdit(this)) {
    setWindowTitle(Text(text::kConnectTitle));
    m_spinPort->setRange(1, 65535);
    m_editPassword->setEchoMode(QLineEdit::Password);
    auto* form = new QFormLayout;
    form->addRow(Text(text::kServer), m_editServer);
    form->addRow(Text(text::kPort), m_spinPort);
    form->addRow(Text(text::kAccount), m_editAccount);
    form->addRow(Text(text::kPassword), m_editPassword);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &CConnectDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CConnectDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
    // Wide enough for its title and a host name.
    setMinimumWidth(std::max(380, fontMetrics().horizontalAdvance(windowTitle()) + 160));
    connect(m_editServer, &QLineEdit::textChanged, this, &CConnectDialog::UpdateOk);
    connect(m_editAccount, &QLineEdit::textChanged, this, &CConnectDialog::UpdateOk);
}

// Focus goes to the first field still to be filled: with a remembered server but no account it is
// the account, with both it is the password.
BOOL CConnectDialog::OnInitDialog() {
    const CAdminSession remembered = Remembered();
    m_editServer->setText(ToQString(remembered.server));
    m_spinPort->setValue(remembered.port);
    m_editAccount->setText(ToQString(remembered.account));
    m_editPassword->clear();
    (m_editServer->text().isEmpty()    ? m_editServer
     : m_editAccount->text().isEmpty() ? m_editAccount
                                       : m_editPassword)
        ->setFocus();
    // Called directly because setText() emits textChanged only when the text changes; with nothing
    // remembered no signal would come and the buttons would keep their initial state.
    UpdateOk();
    return TRUE;
}

// The server is judged without surrounding blanks, as GetSession() trims it too, while the account
// is taken exactly as typed, so a single space counts as filled. The port needs no check because
// the spin box holds it within 1 to 65535.
void CConnectDialog::UpdateOk() {
    auto* box = findChild<QDialogButtonBox*>();
    const bool ok = !m_editServer->text().trimmed().isEmpty() && !m_editAccount->text().isEmpty();
    // While a needed text is empty OK is disabled and Cancel is the default button.
    box->button(QDialogButtonBox::Ok)->setEnabled(ok);
    box->button(QDialogButtonBox::Ok)->setDefault(ok);
    box->button(QDialogButtonBox::Cancel)->setDefault(!ok);
}

CAdminSession CConnectDialog::GetSession() const {
    CAdminSession session;
    session.server = FromQString(m_editServer->text().trimmed());
    session.port = m_spinPort->value();
    session.account = FromQString(m_editAccount->text());
    session.password = FromQString(m_editPassword->text());
    return session;
}

// The values are stored on OK, before any login is tried, so a refused login still leaves them
// filled in for the next attempt.
void CConnectDialog::accept() {
    Remember(GetSession());
    CQDialog::accept();
}

void CConnectDialog::Remember(const CAdminSession& session) {
    const CString path = CQOrderListCtrl::GetProfilePath();
    std::error_code ec;
    // The error code overload keeps a failure to create the folder from throwing; the writes are
    // then attempted anyway.
    std::filesystem::create_directories(std::filesystem::path(path.ToUtf8()).parent_path(), ec);
    tessaron::Profile profile(path);
    profile.WriteString(kSection, u"Server", session.server);
    profile.WriteInt(kSection, u"Port", session.port);
    profile.WriteString(kSection, u"Account", session.account);
}

CAdminSession CConnectDialog::Remembered() {
    const tessaron::Profile profile(CQOrderListCtrl::GetProfilePath());
    CAdminSession session;
    session.server = profile.GetString(kSection, u"Server");
    session.port = profile.GetInt(kSection, u"Port", kDefaultPort);
    // The stored value may have been edited by hand: 0 or 70000 falls back to 710 here, whereas
    // the spin box would clamp it to 1 or 65535.
    if (session.port < 1 || session.port > 65535) session.port = kDefaultPort;
    session.account = profile.GetString(kSection, u"Account");
    return session;
}

// --- main window ----------------------------------------------------------------------------
CAdminWindow::CAdminWindow(QWidget* parent)
    : QMainWindow(parent),
      m_menuBar(new CQMenuBar(this)),
      m_tabs(new QTabWidget(this)),
      m_status(new QLabel(this)) {
    setWindowTitle(Text(text::kTitle));
    m_menuBar->LoadMenuW(IDR_ADMIN_MENU, &AdminResources());
    for (UINT id : {ID_ADMIN_CONNECT, ID_ADMIN_EXIT, ID_ADMIN_NEW_WORKFLOW, ID_ADMIN_OPEN_WORKFLOW,
                    ID_ADMIN_REFRESH, ID_ADMIN_RIGHTS, ID_ADMIN_ABOUT_ORGANIZATION,
                    ID_ADMIN_ABOUT_DESIGNER, ID_ADMIN_ABOUT_FORMS}) {
        // The id is captured by value since the handler runs long after the loop variable is gone.
        m_menuBar->SetCommandHandler(id, [this, id] { OnCommand(id); });
    }
    setMenuBar(m_menuBar);
    setCentralWidget(m_tabs);
    statusBar()->addWidget(m_status, 1);
    m_status->setText(Text(text::kNotConnected));

    // A copy is sorted, leaving the shared list in registration order. The sort is stable, so
    // ranks 20, 10, 10 put the second entry first, then the third, then the first.
    std::vector<PageEntry> entries = RegisteredPages();
    std::stable_sort(entries.begin(), entries.end(),
                     [](const PageEntry& a, const PageEntry& b) { return a.rank < b.rank; });
    for (const PageEntry& entry : entries) {
        std::unique_ptr<CAdminPage> page = entry.factory();
        // A factory may return null, and its page then gets no tab.
        if (!page) continue;
        m_tabs->addTab(page.get(), page->Title());
        // addTab() has made the tab widget the page's parent, so ownership is released here and
        // m_pages holds plain pointers that must not be deleted. Its order is the tab order.
        m_pages.push_back(page.release());
    }
    resize(1100, 750);
}

CAdminWindow::~CAdminWindow() = default;

void CAdminWindow::OnCommand(UINT id) {
    if (id == ID_ADMIN_CONNECT) {
        OnConnect();
    } else if (id == ID_ADMIN_EXIT) {
        close();
    } else {
        // A page's command goes to the page that serves it, shown first: the Workflow menu acts
        // on the workflows whichever tab is open. An About box needs no other tab.
        const bool aboutBox = id >= ID_ADMIN_ABOUT_ORGANIZATION && id <= ID_ADMIN_ABOUT_FORMS;
        // Only the first page that claims the id runs it; an id nobody claims is ignored.
        for (CAdminPage* page : m_pages) {
            if (!page->HandlesCommand(id)) continue;
            if (!aboutBox) m_tabs->setCurrentWidget(page);
            page->OnCommand(id);
            return;
        }
    }
}

BOOL CAdminWindow::OnConnect() {
    CConnectDialog dialog(this);
    if (dialog.DoModal() != IDOK) return FALSE;
    return ConnectWith(dialog.GetSession());
}

BOOL CAdminWindow::ConnectWith(const CAdminSession& session) {
    // Asked before the login, while the pages still hold the present session, so that unsaved
    // edits can still be saved to the server they came from.
    if (!QueryClose()) return FALSE;
    try {
        // One login checks server, account and password before any page takes them.
        CLoadConnection check(session.server, session.account, session.password, session.port);
    } catch (const CBPException& e) {
        e.ReportError();
        return FALSE;
    }
    m_connected = TRUE;
    // Server and port: two servers on one machine differ only by the port.
    m_status->setText(AdminText(
        text::kConnected,
        {ToQString(session.server), ToQString(session.account), QString::number(session.port)}));
    // Reached only after the login succeeded, so a refusal leaves the pages, the status text and
    // m_connected as they were.
    for (CAdminPage* page : m_pages) page->Connect(session);
    return TRUE;
}

// Stops at the first refusal: later pages are not asked, and what earlier ones did in answering,
// such as saving, stands.
BOOL CAdminWindow::QueryClose() {
    for (CAdminPage* page : m_pages) {
        if (!page->QueryClose()) return FALSE;
    }
    return TRUE;
}

// The Exit command comes through here as well, since it calls close().
void CAdminWindow::closeEvent(QCloseEvent* event) {
    if (QueryClose()) {
        event->accept();
    } else {
        event->ignore();
    }
}

}  // namespace admin
