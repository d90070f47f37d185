/*
 * Shows and edits a server's mail settings and notice texts, and sends a test mail with the values
 * on the page. Connect checks the account's right and then has Reload read the server's values
 * into m_stored, the copy that IsModified and Save compare against. Edited notice texts are
 * gathered in m_texts by code, while the one in the editor, named by m_shownCode, is moved there
 * only when another is chosen or on Save. Save writes the mail settings and the changed texts,
 * then reloads, so the page shows what the server now holds.
 */
#include "ocx/admin/settings/SettingsPage.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "foundation/client/BPConnection.h"
#include "foundation/client/User.h"
#include "ocx/admin/settings/SettingsIds.h"
#include "ui/LoadConnection.h"

namespace admin {

using tessaron::client::CBPConnection;
using tessaron::client::CMailSettings;
using tessaron::client::CNoticeText;

namespace {

// Built at the first call and kept for the rest of the run, so the pointer that Text passes on
// stays valid and the folder is looked up once.
const zintab::CModuleResources& Resources() {
    static const zintab::CModuleResources module(
        zintab::CModuleResources::FolderOf("adminsettings"));
    return module;
}

QString Text(UINT id) {
    return ToQString(LoadLocalizedString(id, &Resources()));
}

int Prompt(QWidget* owner, const QString& text, UINT type) {
    return zintab::GetPrompter().MessageBox(owner, FromQString(text),
                                            FromQString(Text(settings::text::kTitle)), type);
}

// The object name is what findChild looks for, so changing one breaks code that finds the field by
// it.
QLineEdit* NamedEdit(QWidget* parent, const char* name) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    return edit;
}

// The constructor of this object registers the page during static initialisation, so no other code
// has to name the class.
const PageRegistration kRegistration(90, [] { return std::make_unique<CSettingsPage>(); });

}  // namespace

CSettingsPage::CSettingsPage(QWidget* parent)
    : CAdminPage(parent),
      m_server(NamedEdit(this, "mailServer")),
      m_port(new QSpinBox(this)),
      m_sender(NamedEdit(this, "mailSender")),
      m_user(NamedEdit(this, "mailUser")),
      m_password(NamedEdit(this, "mailPassword")),
      m_passwordHint(new QLabel(this)),
      m_removePassword(new QCheckBox(Text(settings::text::kRemovePassword), this)),
      m_testTo(NamedEdit(this, "testMailTo")),
      m_sendTest(new QPushButton(Text(settings::text::kSendTest), this)),
      m_publicAddress(new QLabel(this)),
      m_textChoice(new QComboBox(this)),
      m_text(new QPlainTextEdit(this)),
      m_fields(new QComboBox(this)),
      m_save(new QPushButton(Text(settings::text::kSave), this)),
      m_reload(new QPushButton(Text(settings::text::kReload), this)),
      m_status(new QLabel(this)),
      m_refused(new QLabel(Text(settings::text::kRefused), this)) {
    m_refused->setObjectName(QStringLiteral("settingsRefused"));
    m_refused->setWordWrap(true);
    m_refused->hide();
    m_port->setObjectName(QStringLiteral("mailPort"));
    // 0 is the minimum, and a spin box shows its special text there, so port 0 reads as the
    // default port instead of a number.
    m_port->setRange(0, 65535);
    m_port->setSpecialValueText(Text(settings::text::kDefaultPort));
    m_server->setPlaceholderText(Text(settings::text::kServerHint));
    m_password->setEchoMode(QLineEdit::Password);
    m_passwordHint->setObjectName(QStringLiteral("passwordHint"));
    m_removePassword->setObjectName(QStringLiteral("removePassword"));
    m_testTo->setPlaceholderText(Text(settings::text::kTestToHint));
    m_sendTest->setObjectName(QStringLiteral("sendTestMail"));
    m_publicAddress->setObjectName(QStringLiteral("publicAddress"));
    m_publicAddress->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_textChoice->setObjectName(QStringLiteral("noticeTextChoice"));
    m_text->setObjectName(QStringLiteral("noticeText"));
    m_fields->setObjectName(QStringLiteral("insertField"));
    m_save->setObjectName(QStringLiteral("saveSettings"));
    m_reload->setObjectName(QStringLiteral("reloadSettings"));
    m_status->setObjectName(QStringLiteral("settingsStatus"));

    auto* mail = new QGroupBox(Text(settings::text::kMailServer), this);
    auto* mailForm = new QFormLayout(mail);
    auto* noServer = new QLabel(Text(settings::text::kNoServerHint), mail);
    noServer->setWordWrap(true);
    mailForm->addRow(noServer);
    mailForm->addRow(Text(settings::text::kServer), m_server);
    mailForm->addRow(Text(settings::text::kPort), m_port);
    mailForm->addRow(Text(settings::text::kSender), m_sender);
    mailForm->addRow(Text(settings::text::kUser), m_user);
    mailForm->addRow(Text(settings::text::kPassword), m_password);
    mailForm->addRow(QString(), m_passwordHint);
    mailForm->addRow(QString(), m_removePassword);
    auto* test = new QHBoxLayout;
    test->addWidget(m_testTo, 1);
    test->addWidget(m_sendTest);
    mailForm->addRow(Text(settings::text::kTestTo), test);

    auto* web = new QGroupBox(Text(settings::text::kWebPages), this);
    auto* webForm = new QFormLayout(web);
    webForm->addRow(Text(settings::text::kPublicAddress), m_publicAddress);
    auto* webHint = new QLabel(Text(settings::text::kPublicAddressHint), web);
    webHint->setWordWrap(true);
    webForm->addRow(webHint);

    auto* notices = new QGroupBox(Text(settings::text::kNoticeTexts), this);
    auto* noticeLayout = new QVBoxLayout(notices);
    auto* noticeHint = new QLabel(Text(settings::text::kNoticeTextsHint), notices);
    noticeHint->setWordWrap(true);
    // Plain text keeps angle brackets in the hint as typed; by default a label may take such text
    // for markup.
    noticeHint->setTextFormat(Qt::PlainText);
    auto* choice = new QHBoxLayout;
    choice->addWidget(new QLabel(Text(settings::text::kText), notices));
    choice->addWidget(m_textChoice, 1);
    choice->addWidget(m_fields);
    noticeLayout->addWidget(noticeHint);
    noticeLayout->addLayout(choice);
    noticeLayout->addWidget(m_text, 1);
    m_text->setMinimumHeight(140);
    // The fields as "<%=name%>  what it is"; the item's data is the place-holder it inserts.
    m_fields->addItem(Text(settings::text::kInsertField));
    // The catalogue text is a flat list of name and description pairs split by "|". "a|b|c|d"
    // gives the items "<%=a%>  b" and "<%=c%>  d"; a last name without a description is left out,
    // as i + 1 then reaches the size.
    const QStringList fields = Text(settings::text::kFields).split(QLatin1Char('|'));
    for (qsizetype i = 0; i + 1 < fields.size(); i += 2) {
        const QString holder = QStringLiteral("<%=") + fields[i] + QStringLiteral("%>");
        m_fields->addItem(holder + QStringLiteral("  ") + fields[i + 1], holder);
    }

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_status, 1);
    buttons->addWidget(m_reload);
    buttons->addWidget(m_save);

    auto* content = new QWidget(this);
    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->addWidget(mail);
    contentLayout->addWidget(web);
    contentLayout->addWidget(notices, 1);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setWidget(content);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_refused);
    layout->addWidget(scroll, 1);
    layout->addLayout(buttons);

    connect(m_save, &QPushButton::clicked, this, [this] { Save(); });
    connect(m_reload, &QPushButton::clicked, this, [this] { Reload(); });
    connect(m_sendTest, &QPushButton::clicked, this, [this] { SendTestMail(); });
    // The order matters: KeepEditedText files the editor's content under the old m_shownCode, and
    // ShowText then replaces both. The other way round, the edit would be lost.
    connect(m_textChoice, &QComboBox::currentIndexChanged, this, [this](int index) {
        KeepEditedText();
        ShowText(index);
    });
    // activated comes from the user's choice only, so InsertField can set the index back to 0
    // without calling itself again.
    connect(m_fields, &QComboBox::activated, this, [this](int index) { InsertField(index); });
    connect(m_password, &QLineEdit::textChanged, this, [this] { UpdatePasswordHint(); });
    connect(m_removePassword, &QCheckBox::toggled, this, [this] { UpdatePasswordHint(); });
    // The page stays grey until a Reload has succeeded.
    setEnabled(false);
}

CSettingsPage::~CSettingsPage() = default;

QString CSettingsPage::Title() const {
    return Text(settings::text::kTitle);
}

void CSettingsPage::Connect(const CAdminSession& session) {
    m_session = session;
    m_connected = true;
    // Nothing of the previous server stays shown, also when this one refuses the read.
    m_stored = CMailSettings();
    m_texts.clear();
    // With no text shown, KeepEditedText does nothing. Otherwise clearing the list further down
    // would file the previous server's text in the emptied m_texts.
    m_shownCode = 0;
    m_status->clear();
    // Only a user administrator may read these: others see the page greyed with a note, not an
    // error box at every connect (the server refuses them all the same).
    bool allowed = false;
    // The account is read from the server at each connect. When that read fails, allowed stays
    // false and the page is greyed as it is for an account without the right.
    RunOnServer(m_session, [&](CBPConnection& c) {
        tessaron::client::CUser self;
        self.Open(c, m_session.account);
        allowed = tessaron::HasRight(self, tessaron::kRightUser);
    });
    m_refused->setVisible(!allowed);
    if (allowed) {
        Reload();
    } else {
        // Makes Save, Reload and SendTestMail return at once, and lets QueryClose pass without a
        // question.
        m_connected = false;
        m_server->clear();
        m_sender->clear();
        m_user->clear();
        m_publicAddress->clear();
        m_textChoice->clear();
        m_text->clear();
        setEnabled(false);
    }
}

// TRUE lets the page close. No drops the edits and closes; Yes closes only when Save succeeds, so
// a failed write leaves the page open with the edits still in it.
BOOL CSettingsPage::QueryClose() {
    if (!m_connected || !IsModified()) return TRUE;
    const int answer =
        Prompt(this, Text(settings::text::kSaveChanges), MB_YESNOCANCEL | MB_ICONQUESTION);
    if (answer == IDCANCEL) return FALSE;
    return answer == IDYES ? Save() : TRUE;
}

// Fills the page from the server without asking, so unsaved edits are replaced. The settings are
// read into a local first: when the read fails, m_stored stays as it was, the page shows those
// values and is greyed, and FALSE is returned.
BOOL CSettingsPage::Reload() {
    if (!m_connected) return FALSE;
    CMailSettings read;
    const BOOL ok = RunOnServer(m_session, [&](CBPConnection& c) { read.Open(c); });
    if (ok) m_stored = read;
    setEnabled(ok);
    m_server->setText(ToQString(m_stored.server));
    m_port->setValue(static_cast<int>(m_stored.port));
    m_sender->setText(ToQString(m_stored.sender));
    m_user->setText(ToQString(m_stored.user));
    m_password->clear();
    m_removePassword->setChecked(false);
    m_publicAddress->setText(m_stored.publicAddress.IsEmpty() ? Text(settings::text::kNotTold)
                                                              : ToQString(m_stored.publicAddress));
    m_texts.clear();
    {
        // Clearing the list and adding its first item both change the current index. Unblocked,
        // the handler would run halfway and put the old editor text back into m_texts; ShowText is
        // called once by hand below instead.
        const QSignalBlocker quiet(m_textChoice);
        m_textChoice->clear();
        for (const CNoticeText& t : m_stored.texts) {
            m_texts[t.code] = t.text;
            m_textChoice->addItem(
                QStringLiteral("%1  %2").arg(t.code).arg(ToQString(t.description)),
                static_cast<int>(t.code));
        }
    }
    m_shownCode = 0;
    ShowText(m_textChoice->currentIndex());
    // Called by hand because clearing an empty password field or unticking an empty box sends no
    // signal, while passwordSet may have changed with the read.
    UpdatePasswordHint();
    return ok;
}

// Collects the mail fields only; notice texts are compared and sent separately. Server, sender and
// user are trimmed, but the password is taken exactly as typed, since spaces may belong to it.
CMailSettings CSettingsPage::SettingsOnPage() const {
    CMailSettings s;
    s.server = FromQString(m_server->text().trimmed());
    s.port = m_port->value();
    s.sender = FromQString(m_sender->text().trimmed());
    s.user = FromQString(m_user->text().trimmed());
    // A typed password replaces the stored one, and so does "remove" (with nothing).
    s.keepPassword = m_password->text().isEmpty() && !m_removePassword->isChecked() ? TRUE : FALSE;
    if (!s.keepPassword && !m_removePassword->isChecked())
        s.password = FromQString(m_password->text());
    return s;
}

// A typed password or a ticked "remove" counts as a change by itself, as the stored password is
// not on the page to compare with. The test mail's recipient is not a setting and does not count.
bool CSettingsPage::IsModified() const {
    const CMailSettings s = SettingsOnPage();
    if (s.server != m_stored.server || s.port != m_stored.port || s.sender != m_stored.sender ||
        s.user != m_stored.user || !s.keepPassword)
        return true;
    for (const CNoticeText& t : m_stored.texts) {
        const auto edited = m_texts.find(t.code);
        CString now = edited == m_texts.end() ? t.text : edited->second;
        // The text in the editor may be newer than its copy in m_texts, which is updated only on a
        // switch or on Save. This function is const and so compares the editor directly instead of
        // filing it first.
        if (t.code == m_shownCode) now = FromQString(m_text->toPlainText());
        if (now != t.text) return true;
    }
    return false;
}

BOOL CSettingsPage::Save() {
    if (!m_connected) return FALSE;
    // Must come before the comparison below, or the edit still in the editor would be left out of
    // the changed texts.
    KeepEditedText();
    const CMailSettings settings = SettingsOnPage();
    // Only texts that differ from m_stored are sent: with three texts and one edited, the list
    // holds that one.
    std::vector<CNoticeText> changed;
    for (const CNoticeText& t : m_stored.texts) {
        const CString& now = m_texts[t.code];
        if (now != t.text) changed.push_back({t.code, t.description, now});
    }
    const BOOL ok = RunOnServer(m_session, [&](CBPConnection& c) {
        settings.Update(c);
        tessaron::client::UpdateNoticeTexts(c, changed);
    });
    if (!ok) return FALSE;
    // Reload sets m_shownCode anew from the first item in the list, so the code is kept here and
    // looked up afterwards to return to the text being edited. If the server no longer lists it,
    // findData gives -1 and the first stays shown.
    const LONG shown = m_shownCode;
    Reload();
    const int index = m_textChoice->findData(static_cast<int>(shown));
    if (index >= 0) m_textChoice->setCurrentIndex(index);
    m_status->setText(Text(settings::text::kSaved));
    return TRUE;
}

// Uses the values on the page, saved or not, so settings can be tried before they are stored. The
// recipient may be empty; the message then speaks of the user's own address.
BOOL CSettingsPage::SendTestMail() {
    if (!m_connected) return FALSE;
    const CMailSettings settings = SettingsOnPage();
    const QString to = m_testTo->text().trimmed();
    const BOOL ok = RunOnServer(
        m_session, [&](CBPConnection& c) { settings.SendTestMail(c, FromQString(to)); });
    if (ok) {
        const QString whom = to.isEmpty() ? Text(settings::text::kYourAddress) : to;
        Prompt(this, Text(settings::text::kTestSent).replace(QStringLiteral("%1"), whom),
               MB_OK | MB_ICONINFORMATION);
    }
    return ok;
}

void CSettingsPage::KeepEditedText() {
    if (m_shownCode != 0) m_texts[m_shownCode] = FromQString(m_text->toPlainText());
}

// Code 0 stands for no text: an index of -1, as from an empty list, empties and disables the
// editor. It does not keep what was in the editor, so KeepEditedText has to run first where that
// matters.
void CSettingsPage::ShowText(int index) {
    m_shownCode = index >= 0 ? m_textChoice->itemData(index).toInt() : 0;
    m_text->setPlainText(m_shownCode != 0 ? ToQString(m_texts[m_shownCode]) : QString());
    m_text->setEnabled(m_shownCode != 0);
}

void CSettingsPage::InsertField(int index) {
    const QString holder = m_fields->itemData(index).toString();
    // Returns the list to its heading, so the same field can be chosen twice in a row. The heading
    // carries no data, so choosing it gives an empty holder and inserts nothing.
    m_fields->setCurrentIndex(0);
    if (holder.isEmpty() || m_shownCode == 0) return;
    m_text->insertPlainText(holder);
    m_text->setFocus();
}

// Runs on each change of the password field or the box, and after a Reload. The hint tells of the
// password stored on the server, not of what is typed, and "remove" is offered only when there is
// one to remove.
void CSettingsPage::UpdatePasswordHint() {
    m_password->setEnabled(!m_removePassword->isChecked());
    m_removePassword->setVisible(m_stored.passwordSet != FALSE);
    m_passwordHint->setText(
        Text(m_stored.passwordSet ? settings::text::kPasswordStored : settings::text::kNoPassword));
}

}  // namespace admin
