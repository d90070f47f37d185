/*
 * Builds two forms, one for a user's record and one for a new password, and passes what was typed
 * to a store function given by the caller. Each constructor creates the widgets, ties text changes
 * to UpdateOk and calls it once, so that OK starts in the right state. Accepting closes the dialog
 * only if the store function returns true. In the record form, Show copies the user into the
 * widgets and Result lays the widgets' values over a copy of that user; both depend on tables and
 * widget lists that share one order.
 */
#include "ocx/admin/users/UserDialogs.h"

#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <algorithm>
#include <array>

#include "ocx/admin/AdminIds.h"
#include "ocx/admin/AdminPage.h"
#include "ocx/admin/AdminWindow.h"

namespace admin {

using tessaron::client::CUser;

namespace {

// The text fields in the order of their labels (33): account first.
constexpr std::array<CString CBUser::*, 9> kTextFields = {
    &CBUser::USER_Account, &CBUser::USER_DspName,    &CBUser::USER_HRID,
    &CBUser::USER_Email,   &CBUser::USER_Tel,        &CBUser::USER_Mb,
    &CBUser::USER_Fax,     &CBUser::USER_CostCenter, &CBUser::USER_LocationCode};
// Object names, index for index with kTextFields. A field added to one table must be added at the
// same place in the other and in the labels, where language and deputy follow at 9 and 10.
constexpr std::array<const char*, 9> kTextNames = {"account", "displayName", "hrid",
                                                   "email",   "telephone",   "mobile",
                                                   "fax",     "costCentre",  "locationCode"};
// The language codes the server and the web pages read, after "server default".
constexpr std::array<const char16_t*, 3> kLanguageCodes = {u"", u"EN", u"CH"};
// The longest text the server keeps in the account column and the other texts.
constexpr int kMaxText = 255;

// The two password fields and the line that says when they differ.
struct PasswordPair {
    // Plain pointers to widgets that their Qt parent owns, so a pair can be copied or put together
    // again from a dialog's members at no cost.
    QLineEdit* password;
    QLineEdit* confirm;
    QLabel* mismatch;

    // Adds the two rows and the line under them to the form.
    static PasswordPair Make(QWidget* owner, QFormLayout* form) {
        const QStringList labels = AdminLabels(text::kPasswordLabels);
        PasswordPair pair{new QLineEdit(owner), new QLineEdit(owner),
                          new QLabel(AdminText(text::kMismatch), owner)};
        for (QLineEdit* edit : {pair.password, pair.confirm})
            edit->setEchoMode(QLineEdit::Password);
        pair.password->setObjectName(QStringLiteral("password"));
        pair.confirm->setObjectName(QStringLiteral("confirm"));
        pair.mismatch->setObjectName(QStringLiteral("okReason"));
        pair.mismatch->setStyleSheet(QStringLiteral("color: #b00020"));
        // The line keeps its place, so that the dialog does not jump while typing.
        pair.mismatch->setMinimumHeight(pair.mismatch->sizeHint().height());
        // Cleared only after the measuring above: the label was created with the mismatch text so
        // that its height is that of a filled line.
        pair.mismatch->clear();
        form->addRow(labels.value(0), pair.password);
        form->addRow(labels.value(1), pair.confirm);
        form->addRow(QString(), pair.mismatch);
        return pair;
    }
    // Both typed and equal; the mismatch line shows once both hold text that differs.
    bool Agree() const {
        // While the confirmation is empty nothing counts as differing, so no warning appears
        // during the first entry. With "abc" and "" the line stays blank and the result is false;
        // "abc" and "abd" show the line; "abc" twice gives true. The texts are compared untrimmed
        // and by case.
        const bool differ = !confirm->text().isEmpty() && password->text() != confirm->text();
        mismatch->setText(differ ? AdminText(text::kMismatch) : QString());
        return !password->text().isEmpty() && !differ && !confirm->text().isEmpty();
    }
};

}  // namespace

// For sa every bit is set, whatever its record holds, so callers can test bits without a special
// case.
DWORD RightsOf(const CUser& user) {
    return user.IsSa() ? 0xFFFFFFFFu : static_cast<DWORD>(user.USER_DataAccess);
}

// Bit n stands for label n: a value of 0x5 yields labels 0 and 2, joined by a comma. Bits from
// kRightCount upwards are ignored, and a user without rights gets an empty text.
QString RightsText(const CUser& user) {
    if (user.IsSa()) return AdminText(text::kAllRights);
    const QStringList names = AdminLabels(text::kRightNames);
    QStringList held;
    for (int bit = 0; bit < kRightCount; ++bit)
        if (RightsOf(user) & (1u << bit)) held << names.value(bit);
    return held.join(QStringLiteral(", "));
}

// ----- a user's record ------------------------------------------------------------------------
CUserDialog::CUserDialog(const CUser* user, DWORD ownRights, const QStringList& accounts,
                         Store store, QWidget* parent)
    : CQDialog(0, parent),
      m_new(user == nullptr),
      m_store(std::move(store)),
      m_language(new QComboBox(this)),
      m_deputy(new QComboBox(this)),
      m_out(new QCheckBox(AdminText(text::kUserOut), this)),
      m_disabled(new QCheckBox(AdminText(text::kUserDisabled), this)) {
    if (user != nullptr) m_user = *user;
    setWindowTitle(m_new ? AdminText(text::kNewUser)
                         : AdminText(text::kUserProperties, {ToQString(m_user.USER_Account)}));
    auto* form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    AddFields(form, accounts);
    // Only a new user gets password rows; the loop that connects the fields skips null pointers
    // for the other case.
    if (m_new) {
        const PasswordPair pair = PasswordPair::Make(this, form);
        m_password = pair.password;
        m_confirm = pair.confirm;
        m_mismatch = pair.mismatch;
    }
    m_out->setObjectName(QStringLiteral("out"));
    m_disabled->setObjectName(QStringLiteral("disabled"));
    form->addRow(m_out);
    form->addRow(m_disabled);
    form->addRow(BuildRights(ownRights));
    m_ok = LayOutFormDialog(this, form, 460);
    // Show writes to the text fields and check boxes by index, so they must all exist by now. It
    // runs before the signals are connected, which is why UpdateOk is called by hand below.
    Show(m_user);
    for (QLineEdit* edit : {m_texts[0], m_password, m_confirm})
        if (edit != nullptr) connect(edit, &QLineEdit::textChanged, this, [this] { UpdateOk(); });
    UpdateOk();
    // A new user starts at the account, an existing one at the display name.
    m_texts[m_new ? 0 : 1]->setFocus();
}

void CUserDialog::AddFields(QFormLayout* form, const QStringList& accounts) {
    const QStringList labels = AdminLabels(text::kUserLabels);
    for (std::size_t i = 0; i < kTextFields.size(); ++i) {
        auto* edit = new QLineEdit(this);
        edit->setObjectName(QString::fromLatin1(kTextNames[i]));
        edit->setMaxLength(kMaxText);
        m_texts.push_back(edit);
        form->addRow(labels.value(static_cast<qsizetype>(i)), edit);
    }
    // The entries must stand in the order of kLanguageCodes, because Show and Result translate
    // between the two by index.
    m_language->addItems(AdminLabels(text::kLanguages));
    m_language->setObjectName(QStringLiteral("language"));
    form->addRow(labels.value(9), m_language);
    m_deputy->setEditable(true);
    m_deputy->setObjectName(QStringLiteral("deputy"));
    m_deputy->addItem(QString());
    // Leaves the user out of their own list of deputies, whatever the case of the name. The blank
    // entry above stands for no deputy, and the box is editable, so a name outside the list can be
    // typed.
    for (const QString& account : accounts)
        if (account.compare(ToQString(m_user.USER_Account), Qt::CaseInsensitive) != 0)
            m_deputy->addItem(account);
    form->addRow(labels.value(10), m_deputy);
}

QWidget* CUserDialog::BuildRights(DWORD ownRights) {
    auto* box = new QGroupBox(AdminText(text::kUserRights), this);
    auto* grid = new QGridLayout(box);
    const QStringList names = AdminLabels(text::kRightNames);
    bool lacking = false;
    for (int bit = 0; bit < kRightCount; ++bit) {
        auto* check = new QCheckBox(names.value(bit), box);
        check->setObjectName(QStringLiteral("right%1").arg(bit));
        // A help only: the server refuses a right the connected account lacks.
        const bool held = (ownRights & (1u << bit)) != 0;
        // A greyed box still gets its tick from Show and is still read by Result, so a right that
        // the connected account lacks stays as it was when the record is stored.
        check->setEnabled(held && !m_user.IsSa());
        lacking = lacking || !held;
        // Four boxes to a row: bit 5 goes to row 1, column 1. The note below takes row 2, so the
        // grid has room for eight rights before the two would collide.
        grid->addWidget(check, bit / 4, bit % 4);
        m_rights.push_back(check);
    }
    if (lacking) {
        auto* note = new QLabel(AdminText(text::kRightsNotHeld), box);
        note->setWordWrap(true);
        grid->addWidget(note, 2, 0, 1, 4);
    }
    return box;
}

void CUserDialog::Show(const CUser& user) {
    for (std::size_t i = 0; i < kTextFields.size(); ++i)
        m_texts[i]->setText(ToQString(user.*kTextFields[i]));
    // sa keeps its name; another account may be renamed here.
    m_texts[0]->setReadOnly(user.IsSa());
    // An empty code or one not in the table leaves entry 0, the server default. Case is ignored,
    // so "ch" selects entry 2.
    int language = 0;
    for (std::size_t i = 1; i < kLanguageCodes.size(); ++i)
        if (user.USER_Language.CompareNoCase(kLanguageCodes[i]) == 0)
            language = static_cast<int>(i);
    m_language->setCurrentIndex(language);
    m_deputy->setCurrentText(ToQString(user.USER_Agent));
    const DWORD rights = RightsOf(user);
    for (int bit = 0; bit < kRightCount; ++bit)
        m_rights[static_cast<std::size_t>(bit)]->setChecked((rights & (1u << bit)) != 0);
    m_out->setChecked(user.USER_IsOut != 0);
    m_disabled->setChecked(user.USER_Delete != 0);
    m_disabled->setEnabled(!user.IsSa());
}

// Starts from the record the dialog was opened with, so that members without a widget keep their
// values.
CUser CUserDialog::Result() const {
    CUser user = m_user;
    for (std::size_t i = 0; i < kTextFields.size(); ++i)
        user.*kTextFields[i] = FromQString(m_texts[i]->text().trimmed());
    // The record carries no password; accept hands a typed one to the store function as a separate
    // argument.
    user.USER_PWD.Empty();
    // The clamp turns -1, a combo box without a selection, into entry 0 and keeps the index inside
    // the table.
    user.USER_Language = kLanguageCodes[static_cast<std::size_t>(
        std::clamp(m_language->currentIndex(), 0, static_cast<int>(kLanguageCodes.size()) - 1))];
    user.USER_Agent = FromQString(m_deputy->currentText().trimmed());
    // The boxes of sa are all ticked by RightsOf and do not reflect its stored value, so they are
    // not read back. For others, ticks at bits 0 and 4 give 0x01 | 0x10 = 0x11.
    if (!user.IsSa()) {
        DWORD rights = 0;
        for (int bit = 0; bit < kRightCount; ++bit)
            if (m_rights[static_cast<std::size_t>(bit)]->isChecked()) rights |= 1u << bit;
        user.USER_DataAccess = static_cast<LONG>(rights);
    }
    user.USER_IsOut = m_out->isChecked() ? 1 : 0;
    user.USER_Delete = m_disabled->isChecked() ? 1 : 0;
    return user;
}

void CUserDialog::UpdateOk() {
    const bool account = !m_texts[0]->text().trimmed().isEmpty();
    bool ok = account;
    if (m_new) {
        // Agree must run first, because it sets or clears the line that is tested next. With an
        // account but no passwords the line then asks for a password; with equal passwords but no
        // account it asks for the account; a mismatch keeps its own text.
        const bool passwords = PasswordPair{m_password, m_confirm, m_mismatch}.Agree();
        ok = passwords && ok;
        // A grey OK says why under the passwords, unless the mismatch line already does.
        if (m_mismatch->text().isEmpty() && !ok)
            m_mismatch->setText(AdminText(account ? text::kNeedPassword : text::kNeedAccount));
    }
    EnableOk(m_ok, ok);
}

void CUserDialog::accept() {
    // accept() can be called without a click on OK, so the button's state is checked here too.
    if (!m_ok->isEnabled()) return;
    const CString password = m_new ? FromQString(m_password->text()) : CString();
    // When storing fails the dialog stays open with the input intact, so the user can correct it
    // and try again.
    if (!m_store(Result(), password)) return;
    CQDialog::accept();
}

// ----- a new password -------------------------------------------------------------------------
CPasswordDialog::CPasswordDialog(const CString& account, Store store, QWidget* parent)
    : CQDialog(0, parent), m_store(std::move(store)) {
    setWindowTitle(AdminText(text::kResetPassword, {ToQString(account)}));
    auto* form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    const PasswordPair pair = PasswordPair::Make(this, form);
    m_password = pair.password;
    m_confirm = pair.confirm;
    m_mismatch = pair.mismatch;
    m_ok = LayOutFormDialog(this, form, 380);
    for (QLineEdit* edit : {m_password, m_confirm})
        connect(edit, &QLineEdit::textChanged, this, [this] { UpdateOk(); });
    // Both fields are empty at this point, so OK starts grey and the mismatch line blank.
    UpdateOk();
    m_password->setFocus();
}

void CPasswordDialog::UpdateOk() {
    EnableOk(m_ok, PasswordPair{m_password, m_confirm, m_mismatch}.Agree());
}

void CPasswordDialog::accept() {
    if (!m_ok->isEnabled()) return;
    // The password is passed on exactly as typed, without trimming, and a refusal keeps the dialog
    // open.
    if (!m_store(FromQString(m_password->text()))) return;
    CQDialog::accept();
}

}  // namespace admin
