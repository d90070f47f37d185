/*
 * Builds the property sheets that edit a flow node's adapter settings, and the dialog that picks a
 * folder on an FTP server. CAdapterSheet puts together the pages for one kind of adapter. A page
 * creates its controls in its constructor, reads the node when it is first shown and writes back
 * when the sheet is accepted. Edits of required fields travel as RequiredChanged to the sheet,
 * which asks its first page whether OK may be enabled. The FTP buttons pass the text now in the
 * controls to TestFtpConnection, which reports failures as text, and browsing then opens
 * CFtpDirDialog, whose tree asks the server for folders as items open and close.
 */
#include "ocx/designer/sheets/AdapterSheets.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyle>
#include <QTableWidget>
#include <QVBoxLayout>

#include "ocx/designer/core/DesignerIds.h"
#include "ocx/designer/sheets/SheetList.h"

namespace daskin {

using tessaron::inet::FtpLogin;
using tessaron::inet::InetError;

QString ControlName(UINT id) {
    return QStringLiteral("c%1").arg(id);
}

namespace {

// The wait cursor for the life of the object.
class WaitCursor {
public:
    // Qt keeps override cursors on a stack, so each push here needs the one pop in the destructor.
    // That makes nesting work: Fill holds one while the ListFolder it triggers holds another, and
    // leaving by return or exception still restores the cursor.
    WaitCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QGuiApplication::restoreOverrideCursor(); }
};

}  // namespace

// The server text is parsed first, so a malformed one fails without any network traffic. The
// parsed parts serve only as that check; the login gets the text as entered. On success error is
// left as it was, so callers read it only after false. Only InetError becomes a result, other
// exceptions pass through.
bool TestFtpConnection(const CString& server, const CString& user, const CString& password,
                       CString& error, const zintab::CModuleResources* module) {
    FtpServerParts parts;
    if (!ParseFtpServerText(server, parts)) {
        error = LoadLocalizedString(text::kFtpBadUrl, module);
        return false;
    }
    WaitCursor wait;
    try {
        // Success is simply returning from this call; a refused login or failed connection arrives
        // as an InetError.
        tessaron::inet::FtpCheckLogin(FtpLogin{server, user, password});
        return true;
    } catch (const InetError& e) {
        // The library's text names no password; without one, the general text.
        error = e.Message().IsEmpty() ? LoadLocalizedString(text::kFtpException, module)
                                      : e.Message().Left(1024);
        return false;
    }
}

// The form layout installed here is what AddEdit, AddCombo and the other builders reach by casting
// layout() to QFormLayout without a check. A page must keep it as its top layout.
CAdapterPage::CAdapterPage(UINT templateId, UINT captionText, CFlowNode& node,
                           const zintab::CModuleResources* module)
    : CQPropertyPage(templateId, captionText, module), m_node(node), m_module(module) {
    setObjectName(QStringLiteral("page%1").arg(templateId));
    new QFormLayout(this);
}

// A page gets a show event each time its tab is chosen. Loading only on the first one keeps what
// the user typed when he switches away and back.
void CAdapterPage::showEvent(QShowEvent* event) {
    if (!m_loaded) {
        m_loaded = true;
        // The blocker silences this page's own signals, not those of its controls. It is needed
        // for the combo boxes: setEditText fires editTextChanged, which would otherwise be passed
        // on as RequiredChanged.
        const QSignalBlocker quiet(this);  // loading is no edit: OK is checked from the first one
        Load();
    }
    CQPropertyPage::showEvent(event);
}

// A page that was never shown still has blank controls, so saving it would overwrite the node's
// stored values with nothing.
void CAdapterPage::SaveToNode() {
    if (m_loaded) Save();
}

// Creates the field without placing it, so that a caller can put it in a row with something else,
// as the folder field with its browse button. A maxLength of 0 keeps Qt's own limit.
QLineEdit* CAdapterPage::MakeEdit(UINT id, int maxLength, bool password) {
    auto* edit = new QLineEdit(this);
    edit->setObjectName(ControlName(id));
    if (maxLength > 0) edit->setMaxLength(maxLength);
    if (password) edit->setEchoMode(QLineEdit::Password);
    // textEdited fires for typing but not for setText. A folder filled in by BrowseFtp therefore
    // raises no RequiredChanged, which is enough because no Complete looks at the folder.
    connect(edit, &QLineEdit::textEdited, this, &CAdapterPage::RequiredChanged);
    return edit;
}

QLineEdit* CAdapterPage::AddEdit(UINT id, UINT label, int maxLength, bool password) {
    QLineEdit* edit = MakeEdit(id, maxLength, password);
    static_cast<QFormLayout*>(layout())->addRow(ToQString(Text(label)), edit);
    return edit;
}

QComboBox* CAdapterPage::AddCombo(UINT id, UINT label) {
    auto* combo = new QComboBox(this);
    combo->setObjectName(ControlName(id));
    combo->setEditable(true);
    static_cast<QFormLayout*>(layout())->addRow(ToQString(Text(label)), combo);
    // Unlike textEdited on a line edit, this signal also fires when code sets the text, so picking
    // a list entry counts as a change too.
    connect(combo, &QComboBox::editTextChanged, this, &CAdapterPage::RequiredChanged);
    return combo;
}

// Rows appear in the order they are added, so the general pages call this before adding their own
// fields. It also creates m_name, which their Load, Save and Complete use unchecked.
void CAdapterPage::AddStepName(int kind) {
    auto* form = static_cast<QFormLayout*>(layout());
    const QStringList texts = ToQString(Text(text::kAdapterTypeLabels)).split(QLatin1Char('|'));
    const bool ftp = kind == 1 || kind == 4;
    auto* picture = new QLabel(this);
    picture->setPixmap(
        style()->standardIcon(ftp ? QStyle::SP_DriveNetIcon : QStyle::SP_ComputerIcon).pixmap(32));
    // The label text is one string cut at the bars: piece 1 is common to all kinds and piece 1 +
    // kind names the kind. With "a|b|c|d|e|f", kind 3 shows "b e" and kind 4 shows "b f". A
    // missing piece yields an empty string from value(), not an out-of-range access.
    auto* type = new QLabel(texts.value(1) + QLatin1Char(' ') + texts.value(1 + kind), this);
    type->setObjectName(QStringLiteral("adapterType"));
    form->addRow(picture, type);
    m_name = AddEdit(ids::kStepName, text::kStepName, 30);
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    form->addRow(line);
    if (ftp) form->addRow(new QLabel(ToQString(Text(text::kDataOutputTo)), this));
}

// Sets the server, user, password and folder fields that TestFtp and BrowseFtp dereference. Their
// buttons are created only here, so those slots cannot run on a page without the fields.
void CAdapterPage::AddFtpTarget(UINT serverLabel, UINT folderId, UINT folderLabel) {
    m_server = AddCombo(ids::kFtpServer, serverLabel);
    m_user = AddEdit(ids::kFtpUser, text::kFtpUser, 0);
    m_password = AddEdit(ids::kFtpPassword, text::kFtpPassword, 0, true);
    auto* test = new QPushButton(ToQString(Text(text::kConnectionTest)), this);
    test->setObjectName(ControlName(ids::kFtpTest));
    static_cast<QFormLayout*>(layout())->addRow(QString(), test);
    connect(test, &QPushButton::clicked, this, &CAdapterPage::TestFtp);
    m_folder = MakeEdit(folderId, 100, false);
    auto* browse = new QPushButton(QStringLiteral("..."), this);
    browse->setObjectName(ControlName(ids::kBrowse));
    browse->setMaximumWidth(32);
    auto* folderRow = new QHBoxLayout;
    folderRow->addWidget(m_folder, 1);
    folderRow->addWidget(browse);
    static_cast<QFormLayout*>(layout())->addRow(ToQString(Text(folderLabel)), folderRow);
    connect(browse, &QPushButton::clicked, this, &CAdapterPage::BrowseFtp);
}

void ShowFtpTest(QWidget* owner, const CString& server, const CString& user,
                 const CString& password, const zintab::CModuleResources* module) {
    CString error;
    if (TestFtpConnection(server, user, password, error, module)) {
        AfxMessageBox(LoadLocalizedString(text::kFtpTestOk, module), MB_OK, owner);
    } else {
        AfxMessageBox(error, MB_OK, owner);
    }
}

// The login is tried before the dialog opens, so a wrong server or password gives one message and
// no empty dialog. folder is written only after OK; on a failed login or Cancel the caller's value
// stays.
bool BrowseFtpFolder(QWidget* owner, const CString& server, const CString& user,
                     const CString& password, const zintab::CModuleResources* module,
                     CString& folder) {
    CString error;
    if (!TestFtpConnection(server, user, password, error, module)) {
        AfxMessageBox(error, MB_OK, owner);
        return false;
    }
    CFtpDirDialog dialog(server, user, password, module, owner);
    if (dialog.DoModal() != IDOK) return false;
    folder = dialog.m_folder;
    return true;
}

// Takes the values from the controls and not from the node, so a login can be tried before it is
// saved.
void CAdapterPage::TestFtp() {
    ShowFtpTest(this, FromQString(m_server->currentText()), FromQString(m_user->text()),
                FromQString(m_password->text()), m_module);
}

void CAdapterPage::BrowseFtp() {
    CString folder;
    if (BrowseFtpFolder(this, FromQString(m_server->currentText()), FromQString(m_user->text()),
                        FromQString(m_password->text()), m_module, folder))
        m_folder->setText(ToQString(folder));
}

CPropPageADXMLGen::CPropPageADXMLGen(CFlowNode& node, const zintab::CModuleResources* module)
    : CAdapterGenPage(253, text::kGeneral, node, module) {
    AddStepName(1);
    AddFtpTarget(text::kXmlServer, ids::kXmlFolder, text::kXmlFolder);
    m_file = AddEdit(ids::kXmlFile, text::kXmlFile, 100);
}

// User, password and folder may stay empty. Only emptiness is tested, nothing is trimmed, so a
// single blank counts as filled.
bool CPropPageADXMLGen::Complete() const {
    return !m_name->text().isEmpty() && !m_server->currentText().isEmpty() &&
           !m_file->text().isEmpty();
}

void CPropPageADXMLGen::Load() {
    const CNode& n = m_node.m_node;
    m_name->setText(ToQString(n.NODE_NodeName));
    m_server->setEditText(ToQString(n.GetXMLADFTPServer()));
    m_user->setText(ToQString(n.GetXMLADFTPUID()));
    m_password->setText(ToQString(n.GetXMLADFTPPWD()));
    m_folder->setText(ToQString(n.GetXMLADTagDir()));
    m_file->setText(ToQString(n.GetXMLADTagFileName()));
}

void CPropPageADXMLGen::Save() {
    CNode& n = m_node.m_node;
    n.NODE_NodeName = FromQString(m_name->text());
    n.SetXMLADFTPConnection(FromQString(m_server->currentText()), FromQString(m_user->text()),
                            FromQString(m_password->text()));
    n.SetXMLADTagDir(FromQString(m_folder->text()));
    n.SetXMLADTagFileName(FromQString(m_file->text()));
}

// Derives from CAdapterPage directly because it has no required field: the body is not connected
// to RequiredChanged and may be left empty.
CPropPageADXMLXMLBody::CPropPageADXMLXMLBody(CFlowNode& node,
                                             const zintab::CModuleResources* module)
    : CAdapterPage(254, text::kXmlFormat, node, module) {
    m_body = new QPlainTextEdit(this);
    m_body->setObjectName(ControlName(ids::kXmlBody));
    static_cast<QFormLayout*>(layout())->addRow(m_body);
}

void CPropPageADXMLXMLBody::Load() {
    m_body->setPlainText(ToQString(m_node.m_node.GetXMLADXMLBody()));
}

void CPropPageADXMLXMLBody::Save() {
    m_node.m_node.SetXMLADXMLBody(FromQString(m_body->toPlainText()));
}

CPropPageADWebGen::CPropPageADWebGen(CFlowNode& node, const zintab::CModuleResources* module)
    : CAdapterGenPage(257, text::kGeneral, node, module) {
    AddStepName(2);
    m_url = AddEdit(ids::kUrl, text::kUrl, 100);
}

bool CPropPageADWebGen::Complete() const {
    return !m_name->text().isEmpty() && !m_url->text().isEmpty();
}

void CPropPageADWebGen::Load() {
    m_name->setText(ToQString(m_node.m_node.NODE_NodeName));
    m_url->setText(ToQString(m_node.m_node.GetWebADURL()));
}

void CPropPageADWebGen::Save() {
    m_node.m_node.NODE_NodeName = FromQString(m_name->text());
    m_node.m_node.SetWebADURL(FromQString(m_url->text()));
}

// Reuses the base members m_server, m_user and m_password for the data source and its login.
// m_folder stays null here, as there is no FTP part.
CPropPageADDBGen::CPropPageADDBGen(CFlowNode& node, const zintab::CModuleResources* module)
    : CAdapterGenPage(261, text::kGeneral, node, module) {
    AddStepName(3);
    m_server = AddCombo(ids::kDsn, text::kDataSource);
    m_user = AddEdit(ids::kDbUser, text::kUserName, 0);
    m_password = AddEdit(ids::kDbPassword, text::kPassword, 0, true);
}

bool CPropPageADDBGen::Complete() const {
    return !m_name->text().isEmpty() && !m_server->currentText().isEmpty();
}

void CPropPageADDBGen::Load() {
    const CNode& n = m_node.m_node;
    m_name->setText(ToQString(n.NODE_NodeName));
    // The list is fetched when the page is first shown, so OfferDataSources has to be called
    // before that to have an effect.
    if (m_offers) m_server->addItems(m_offers());
    // Adding items to an empty combo box selects the first one. Clearing the selection drops that
    // choice, and the next line then shows the node's own data source, whether or not it is in the
    // list.
    m_server->setCurrentIndex(-1);
    m_server->setEditText(ToQString(n.GetDBADDSN()));
    m_user->setText(ToQString(n.GetDBADUID()));
    m_password->setText(ToQString(n.GetDBADPWD()));
}

void CPropPageADDBGen::Save() {
    m_node.m_node.NODE_NodeName = FromQString(m_name->text());
    m_node.m_node.SetDBADConnection(FromQString(m_server->currentText()),
                                    FromQString(m_user->text()), FromQString(m_password->text()));
}

// Differs from the XML page in having no file name, so the name and the server are its only
// required fields.
CPropPageADFileGen::CPropPageADFileGen(CFlowNode& node, const zintab::CModuleResources* module)
    : CAdapterGenPage(264, text::kGeneral, node, module) {
    AddStepName(4);
    AddFtpTarget(text::kFileServer, ids::kFileFolder, text::kFileFolder);
}

bool CPropPageADFileGen::Complete() const {
    return !m_name->text().isEmpty() && !m_server->currentText().isEmpty();
}

void CPropPageADFileGen::Load() {
    const CNode& n = m_node.m_node;
    m_name->setText(ToQString(n.NODE_NodeName));
    m_server->setEditText(ToQString(n.GetFileADFTPServer()));
    m_user->setText(ToQString(n.GetFileADFTPUID()));
    m_password->setText(ToQString(n.GetFileADFTPPWD()));
    m_folder->setText(ToQString(n.GetFileADTagDir()));
}

void CPropPageADFileGen::Save() {
    CNode& n = m_node.m_node;
    n.NODE_NodeName = FromQString(m_name->text());
    n.SetFileADFTPConnection(FromQString(m_server->currentText()), FromQString(m_user->text()),
                             FromQString(m_password->text()));
    n.SetFileADTagDir(FromQString(m_folder->text()));
}

CAdapterMapPage::CAdapterMapPage(UINT templateId, CFlowNode& node, bool web,
                                 const zintab::CModuleResources* module)
    : CAdapterPage(templateId, text::kData, node, module), m_web(web) {
    m_list = new QTableWidget(0, 2, this);
    m_list->setObjectName(ControlName(ids::kMapList));
    m_list->setHorizontalHeaderLabels(
        {ToQString(Text(text::kFormData)),
         ToQString(Text(web ? text::kWebPageData : text::kExportTo))});
    m_list->horizontalHeader()->setStretchLastSection(true);
    static_cast<QFormLayout*>(layout())->addRow(m_list);
}

// The two arrays run in parallel: entry i of sources belongs to entry i of targets. The flag that
// picks the Web or DB map here is also given to StoreMapRows, so a page writes back the same map
// it read.
void CAdapterMapPage::Load() {
    CStringArray sources, targets;
    if (m_web) {
        m_node.m_node.GetWebADFieldsMap(sources, targets);
    } else {
        m_node.m_node.GetDBADFieldsMap(sources, targets);
    }
    ShowMapRows(m_list, MapRowsFromPairs(sources, targets, kSheetMapPad));
}

void CAdapterMapPage::Save() {
    StoreMapRows(m_node.m_node, m_web, ReadMapRows(m_list));
}

// setItem hands the cell to the table and deletes the one it replaces, so this can also refill a
// table that already has rows.
void ShowMapRows(QTableWidget* table, const std::vector<MapRow>& rows) {
    table->setRowCount(static_cast<int>(rows.size()));
    int r = 0;
    for (const MapRow& row : rows) {
        auto* name = new QTableWidgetItem(ToQString(row.name));
        // The name column is locked because it identifies the pair; only the value column is for
        // the user.
        name->setFlags(name->flags() & ~Qt::ItemIsEditable);
        table->setItem(r, 0, name);
        table->setItem(r, 1, new QTableWidgetItem(ToQString(row.value)));
        ++r;
    }
}

// Yields one row for each table row, in table order. item() is null for a cell that was never
// filled, and the matching part of the row then keeps its default.
std::vector<MapRow> ReadMapRows(const QTableWidget* table) {
    std::vector<MapRow> rows;
    for (int r = 0; r < table->rowCount(); ++r) {
        MapRow row;
        if (const QTableWidgetItem* i = table->item(r, 0)) row.name = FromQString(i->text());
        if (const QTableWidgetItem* i = table->item(r, 1)) row.value = FromQString(i->text());
        rows.push_back(row);
    }
    return rows;
}

void StoreMapRows(CNode& node, bool web, const std::vector<MapRow>& rows) {
    CStringArray sources, targets;
    PairsFromMapRows(rows, sources, targets);
    if (web) {
        node.SetWebADFieldsMap(sources, targets);
    } else {
        node.SetDBADFieldsMap(sources, targets);
    }
}

// The title is made once from the node's name at this moment; typing a new step name does not
// change it. The node is held by reference in the pages and must outlive the sheet.
CAdapterSheet::CAdapterSheet(int kind, CFlowNode& node, const zintab::CModuleResources* module,
                             QWidget* parent)
    : CQPropertySheet(CString(), parent, 0) {
    static constexpr UINT kTitles[] = {text::kTitleXml, text::kTitleWeb, text::kTitleDb,
                                       text::kTitleFile};
    // The clamp keeps the table index between 0 and 3 whatever is passed: kind 3 reads entry 2,
    // and kind 9 is treated as 4 and reads entry 3.
    setWindowTitle(ToQString(FormatString(
        LoadLocalizedString(kTitles[std::clamp(kind, 1, 4) - 1], module), node.GetName())));
    // The general page has to come first in each branch, since UpdateOkButton looks for it at the
    // front of m_pages.
    switch (kind) {
        case 1:
            m_pages.push_back(std::make_unique<CPropPageADXMLGen>(node, module));
            m_pages.push_back(std::make_unique<CPropPageADXMLXMLBody>(node, module));
            break;
        case 2:
            m_pages.push_back(std::make_unique<CPropPageADWebGen>(node, module));
            m_pages.push_back(std::make_unique<CPropPageADWebFields>(node, module));
            break;
        case 3:
            m_pages.push_back(std::make_unique<CPropPageADDBGen>(node, module));
            m_pages.push_back(std::make_unique<CPropPageADDBFields>(node, module));
            break;
        default:
            m_pages.push_back(std::make_unique<CPropPageADFileGen>(node, module));
            break;
    }
    // m_pages owns the pages, AddPage gets a plain pointer. Members are destroyed before the
    // widget base class, and a destroyed page leaves its Qt parent's child list, so it is not
    // deleted twice.
    for (const auto& page : m_pages) {
        AddPage(page.get());
        connect(page.get(), &CAdapterPage::RequiredChanged, this, &CAdapterSheet::UpdateOkButton);
    }
}

// Runs for a change on any page, but only the first page decides. The cast finds it because each
// kind starts with a CAdapterGenPage.
void CAdapterSheet::UpdateOkButton() {
    auto* general = dynamic_cast<CAdapterGenPage*>(m_pages.front().get());
    if (general != nullptr) EnableSheetOk(this, general->Complete());
}

// The pages write to the node before the base class ends the dialog. This is the only place that
// calls SaveToNode, so leaving by Cancel changes nothing in the node.
void CAdapterSheet::accept() {
    for (const auto& page : m_pages) page->SaveToNode();
    CQPropertySheet::accept();
}

// Opening and closing an item both replace its children with a fresh listing. Pointers to items
// below it must not be kept across either.
CFtpDirTree::CFtpDirTree(const zintab::CModuleResources* module, QWidget* parent)
    : QTreeWidget(parent), m_module(module) {
    setObjectName(ControlName(ids::kFtpTree));
    setHeaderHidden(true);
    connect(this, &QTreeWidget::itemExpanded, this,
            [this](QTreeWidgetItem* item) { ListFolder(GetItemPath(item), item); });
    connect(this, &QTreeWidget::itemCollapsed, this,
            [this](QTreeWidgetItem* item) { ListFolder(GetItemPath(item), item); });
}

// Can be called again on a filled tree: the old items and login are dropped first. A null login
// leaves m_login empty, which makes ListFolder return before it contacts a server.
void CFtpDirTree::Fill(const FtpLogin* login, const CString& path) {
    WaitCursor wait;
    clear();
    m_login.reset();
    if (!login) {
        setRootIsDecorated(false);
        auto* line = new QTreeWidgetItem(this);
        // This line stands at the top level where the root would be. CFtpDirDialog tells the two
        // apart by the root's leading slash.
        line->setText(0, ToQString(LoadLocalizedString(text::kFtpNotConnected, m_module)));
        line->setIcon(0, style()->standardIcon(QStyle::SP_MessageBoxWarning));
        return;
    }
    // A copy is kept because later expansions need the login long after the caller's object, a
    // local in OnInitDialog, is gone.
    m_login = std::make_unique<FtpLogin>(*login);
    auto* root = new QTreeWidgetItem(this);
    root->setText(0, QStringLiteral("/"));
    root->setIcon(0, style()->standardIcon(QStyle::SP_DirIcon));
    // The root has no children yet, so the mark is forced on to show that it can be opened.
    root->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    // The itemExpanded handler runs ListFolder within this call. It needs m_login to be set
    // already, and the child count in the next line and the walk below rely on its result.
    root->setExpanded(true);  // lists the root
    setRootIsDecorated(root->childCount() > 0);
    // Opens the path: each folder found is expanded; the last one found is shown bold.
    QTreeWidgetItem* current = root;
    QTreeWidgetItem* last = nullptr;
    // For the pieces pub, a and x with no x on the server, pub and a are expanded, the search for
    // x ends the loop, and a is the folder selected and shown bold.
    for (const CString& piece : SplitFtpPath(path)) {
        QTreeWidgetItem* found = nullptr;
        for (int i = 0; i < current->childCount() && !found; ++i)
            if (FromQString(current->child(i)->text(0)) == piece) found = current->child(i);
        if (!found) break;
        last = found;
        // A folder without the mark has nothing to list, so the walk stops, but it still counts as
        // the last one found.
        if (found->childIndicatorPolicy() != QTreeWidgetItem::ShowIndicator) break;
        found->setExpanded(true);
        current = found;
    }
    if (last) {
        // Selecting the item fires currentItemChanged, through which the dialog puts its path into
        // the folder field.
        setCurrentItem(last);
        QFont bold = last->font(0);
        bold.setBold(true);
        last->setFont(0, bold);
    }
}

void CFtpDirTree::ListFolder(const CString& path, QTreeWidgetItem* item) {
    // takeChildren only detaches the items; they belong to nobody afterwards and have to be
    // deleted here.
    qDeleteAll(item->takeChildren());
    if (!m_login) return;
    WaitCursor wait;
    std::vector<tessaron::inet::FtpFolder> folders;
    try {
        folders = tessaron::inet::FtpListFolders(*m_login, path);
    } catch (const InetError& e) {
        // After a failed listing folders is still empty, so the item ends up as an empty folder
        // does: no children and no expand mark.
        AfxMessageBox(e.Message().Left(1024), MB_OK, this);
    }
    // One icon for all, and the items added in one go: a folder may hold thousands.
    const QIcon icon = style()->standardIcon(QStyle::SP_DirIcon);
    QList<QTreeWidgetItem*> children;
    children.reserve(static_cast<qsizetype>(folders.size()));
    for (const tessaron::inet::FtpFolder& folder : folders) {
        auto* child = new QTreeWidgetItem;
        child->setText(0, ToQString(folder.name));
        child->setIcon(0, icon);
        // The mark comes from hasEntries, so a folder can show it before its own content has been
        // requested. Opening one that holds only files lists no folders, and the mark is then
        // taken away below.
        child->setChildIndicatorPolicy(folder.hasEntries
                                           ? QTreeWidgetItem::ShowIndicator
                                           : QTreeWidgetItem::DontShowIndicatorWhenChildless);
        children.append(child);
    }
    // The items were created without a parent; from here on the tree item owns them.
    item->addChildren(children);
    if (folders.empty())
        item->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicatorWhenChildless);
}

// Climbs from the item to the root, putting each name in front: for a under pub under the root the
// path grows from "/a" to "/pub/a". The root itself adds nothing, as the loop stops at the item
// without a parent. Null and the root both give "/".
CString CFtpDirTree::GetItemPath(const QTreeWidgetItem* item) const {
    if (!item || !item->parent()) return CString(u"/");
    CString path;
    for (const QTreeWidgetItem* i = item; i && i->parent(); i = i->parent())
        path = CString(u"/") + FromQString(i->text(0)) + path;
    return path;
}

CFtpDirDialog::CFtpDirDialog(const CString& server, const CString& user, const CString& password,
                             const zintab::CModuleResources* module, QWidget* parent)
    : CQDialog(102, parent),
      m_server(server),
      m_user(user),
      m_password(password),
      m_module(module) {}

// The result is the text of the field, not the tree's selection, so a folder typed by hand is
// accepted too, without asking the server. m_edit is null until OnInitDialog has built the
// controls.
void CFtpDirDialog::accept() {
    if (m_edit) m_folder = FromQString(m_edit->text());
    CQDialog::accept();
}

// The controls are built only the first time; a later run fills the same tree again. When the
// server text or login fails, the dialog stays open with the not-connected line, and a folder can
// still be typed.
BOOL CFtpDirDialog::OnInitDialog() {
    if (!m_tree) {
        setWindowTitle(QStringLiteral("FTPTREE"));
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(
            new QLabel(ToQString(LoadLocalizedString(text::kChooseFtpFolder, m_module)), this));
        m_tree = new CFtpDirTree(m_module, this);
        layout->addWidget(m_tree);
        auto* row = new QFormLayout();
        m_edit = new QLineEdit(this);
        m_edit->setObjectName(ControlName(ids::kFtpFolder));
        row->addRow(ToQString(LoadLocalizedString(text::kFolder, m_module)), m_edit);
        layout->addLayout(row);
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
        layout->addWidget(buttons);
        connect(buttons, &QDialogButtonBox::accepted, this, &CFtpDirDialog::accept);
        connect(buttons, &QDialogButtonBox::rejected, this, &CFtpDirDialog::reject);
        connect(m_tree, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
            // The not-connected line has no parent, so GetItemPath would return "/" for it and
            // selecting it would overwrite the field.
            if (m_tree->topLevelItemCount() == 1 &&
                !m_tree->topLevelItem(0)->text(0).startsWith('/'))
                return;  // the not-connected line
            m_edit->setText(item ? ToQString(m_tree->GetItemPath(item)) : QString());
        });
    }
    FtpServerParts parts;
    // Parsed here as well as in TestFtpConnection because the path part is needed below.
    if (!ParseFtpServerText(m_server, parts)) {
        AfxMessageBox(LoadLocalizedString(text::kFtpBadUrl, m_module), MB_OK, this);
        m_tree->Fill(nullptr, CString());
        return TRUE;
    }
    const FtpLogin login{m_server, m_user, m_password};
    CString error;
    if (!TestFtpConnection(m_server, m_user, m_password, error, m_module)) {
        AfxMessageBox(error, MB_OK, this);
        m_tree->Fill(nullptr, CString());
        return TRUE;
    }
    // The tree opens at the folder contained in the server text.
    m_tree->Fill(&login, CString::FromUtf8(parts.path));
    return TRUE;
}

}  // namespace daskin
