// The forms page of tessaron-admin: the form categories on the left, with a new category (its
// first page is version 1, shape "post", made from the server's form model), a new version of
// the chosen category (a copy of its highest version's pages), deleting a category, and listing
// them anew; the form designer control on the right shows the one chosen (its versions, shapes
// and pages).
#include <QApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "foundation/client/Form.h"
#include "ocx/admin/AdminIds.h"
#include "ocx/admin/AdminPage.h"
#include "ocx/admin/AdminWindow.h"
#include "ocx/formeditor/Lumira.h"
#include "ocx/formeditor/LumiraCtrl.h"
#include "ui/Dialogs.h"
#include "ui/ObjectUses.h"

namespace admin {

using tessaron::client::CBPConnection;
using tessaron::client::CForm;
using tessaron::client::CFormCat;
using tessaron::client::CFormShapes;
using tessaron::client::CFormSource;
using tessaron::client::CVersion;
using tessaron::client::CVersions;

namespace {
// The server keeps a category in file names "category__0001__shape.asp".
constexpr int kMaxCategoryName = 100;

// A category name the server can keep in a file name; the server checks it as well.
bool CategoryNameOk(const QString& name) {
    if (name.isEmpty() || name == QStringLiteral(".") || name == QStringLiteral("..")) return false;
    if (name.contains(QStringLiteral("__"))) return false;
    for (const QChar c : name)
        if (QStringLiteral("\\/:*?\"<>|").contains(c) || c.unicode() < 0x20) return false;
    return true;
}

// Asks a new category's name; OK only with a name the server can keep.
class CNewCategoryDialog : public CQDialog {
public:
    explicit CNewCategoryDialog(QWidget* parent)
        : CQDialog(0, parent), m_name(new QLineEdit(this)) {
        setWindowTitle(AdminText(text::kNewCategoryTitle));
        m_name->setObjectName(QStringLiteral("categoryName"));
        m_name->setMaxLength(kMaxCategoryName);
        m_note = new QLabel(this);
        m_note->setWordWrap(true);
        auto* form = new QFormLayout;
        form->addRow(AdminText(text::kCategoryName), m_name);
        form->addRow(QString(), m_note);
        m_ok = LayOutFormDialog(this, form, 420);
        connect(m_name, &QLineEdit::textChanged, this, [this] { UpdateOk(); });
        UpdateOk();
    }
    CString Name() const { return FromQString(m_name->text().trimmed()); }
    void accept() override {
        if (m_ok->isEnabled()) CQDialog::accept();
    }

private:
    void UpdateOk() {
        const QString name = m_name->text().trimmed();
        const bool ok = CategoryNameOk(name);
        m_note->setText(name.isEmpty() || ok ? QString() : AdminText(text::kBadName));
        EnableOk(m_ok, ok);
    }
    QLineEdit* m_name;
    QLabel* m_note = nullptr;
    QPushButton* m_ok = nullptr;
};

class CFormsPage : public CListPage {
public:
    explicit CFormsPage(QWidget* parent = nullptr)
        : CListPage(QStringLiteral("formCategories"), parent),
          m_control(new lumira::CLumiraCtrl(this)) {
        SetControl(m_control);
        m_new = AddBarButton(AdminText(text::kNewCategory), QStringLiteral("newFormCategory"),
                             [this] { NewCategory(); });
        m_version = AddBarButton(AdminText(text::kNewVersion), QStringLiteral("newFormVersion"),
                                 [this] { NewVersion(); });
        m_delete = AddBarButton(
            AdminText(text::kDeleteCategory), QStringLiteral("deleteFormCategory"),
            [this] { DeleteCategory(); }, style()->standardIcon(QStyle::SP_TrashIcon));
        AddBarButton(
            AdminText(text::kFormsRefresh), QStringLiteral("refreshFormCategories"),
            [this] { ListCategories(); }, style()->standardIcon(QStyle::SP_BrowserReload));
        SetEmptyHint(AdminText(text::kFormsEmptyHint));
        connect(List(), &QListWidget::currentItemChanged, this, [this] { UpdateButtons(); });
        UpdateButtons();
    }

    QString Title() const override { return AdminText(text::kForms); }

    void Connect(const CAdminSession& session) override {
        m_session = session;
        m_connected = true;
        // Nothing of the last server stays: its page, its category's shapes, its bound tables.
        m_control->Forget();
        m_control->SetConnection(session.Settings());
        m_control->Init();
        ListCategories();
        // A category of the same name on this server is shown as this server holds it.
        if (List()->currentItem() != nullptr) Choose(Chosen());
    }

    // A changed page is asked about (saved, dropped or kept) before the host closes.
    BOOL QueryClose() override { return m_control->QueryClose() ? TRUE : FALSE; }

    bool HandlesCommand(UINT id) const override { return id == ID_ADMIN_ABOUT_FORMS; }
    void OnCommand(UINT id) override {
        if (id == ID_ADMIN_ABOUT_FORMS) m_control->AboutBox();
    }

protected:
    void FillListMenu(QMenu* menu, QListWidgetItem* item) override {
        if (item != nullptr) List()->setCurrentItem(item);
        menu->addAction(m_new->text(), this, [this] { NewCategory(); })
            ->setEnabled(m_new->isEnabled());
        if (item != nullptr) {
            menu->addAction(m_version->text(), this, [this] { NewVersion(); });
            menu->addAction(AdminText(text::kDeleteCategory), this, [this] { DeleteCategory(); });
        }
        menu->addSeparator();
        menu->addAction(AdminText(text::kFormsRefresh), this, [this] { ListCategories(); });
    }

private:
    // A changed page the administrator keeps open keeps its category chosen.
    void Choose(const QString& name) override {
        if (m_control->Open(name) || m_control->Category().isEmpty()) return;
        const QSignalBlocker quiet(List());
        const QList<QListWidgetItem*> open =
            List()->findItems(m_control->Category(), Qt::MatchFixedString);
        if (!open.isEmpty()) List()->setCurrentItem(open.first());
    }

    void UpdateButtons() {
        const bool chosen = m_connected && List()->currentItem() != nullptr;
        m_new->setEnabled(m_connected);
        m_version->setEnabled(chosen);
        m_delete->setEnabled(chosen);
    }

    QString Chosen() const {
        const QListWidgetItem* item = List()->currentItem();
        return item != nullptr ? item->text() : QString();
    }

    void ListCategories(const QString& choose = QString()) {
        if (!m_connected) return;
        const QString keep = choose.isEmpty() ? Chosen() : choose;
        tessaron::client::CFormCats categories;
        if (!RunOnServer(
                [&categories](CBPConnection& connection) { categories.Open(connection, 0); }))
            return;
        QStringList names;
        for (const auto& category : categories) names << ToQString(category.Name);
        names.sort(Qt::CaseInsensitive);
        SetNames(names, keep);
        // The control shows the category chosen now (a new version, or a new category).
        if (!choose.isEmpty() && List()->currentItem() != nullptr) Choose(Chosen());
        UpdateButtons();
    }

    void Say(const QString& text) {
        zintab::GetPrompter().MessageBox(this, FromQString(text),
                                         FromQString(QApplication::applicationName()),
                                         MB_OK | MB_ICONINFORMATION);
    }

    void NewCategory() {
        CNewCategoryDialog dialog(this);
        if (dialog.DoModal() != IDOK) return;
        const CString name = dialog.Name();
        if (!RunOnServer([&name](CBPConnection& connection) {
                CFormCat category(name);
                category.Insert(connection);
            }))
            return;
        ListCategories(ToQString(name));
        Say(AdminText(text::kFirstVersionMade, {ToQString(name)}));
    }

    // Version n + 1 of the chosen category: a copy of every page of its highest version n.
    void NewVersion() {
        const QString name = Chosen();
        if (name.isEmpty()) return;
        LONG from = -1;
        LONG made = -1;
        if (!RunOnServer([&](CBPConnection& connection) {
                CFormCat category(FromQString(name));
                CVersions versions;
                category.GetVersions(connection, &versions);
                for (const CVersion& v : versions) from = std::max(from, v.Version);
                CVersion source(from);
                CVersion target(from + 1);
                CFormShapes shapes;
                category.GetShapes(connection, source, &shapes);
                for (auto& shape : shapes) {
                    CFormSource page;
                    CForm(category, source, shape).Open(connection, page);
                    CForm(category, target, shape).Save(connection, page);
                }
                made = target.Version;
            }))
            return;
        ListCategories(name);
        Say(AdminText(text::kVersionMade, {QString::number(made), name, QString::number(from)}));
    }

    void DeleteCategory() {
        const QString name = Chosen();
        if (name.isEmpty()) return;
        tessaron::client::CObjectUses uses;
        if (!RunOnServer([&](CBPConnection& connection) {
                uses = tessaron::client::GetFormCatUses(connection, FromQString(name));
            }))
            return;
        if (!zintab::ConfirmDelete(this, FromQString(AdminText(text::kFormsConfirmDelete, {name})),
                                   FromQString(AdminText(text::kFormsDeleteCaption, {name})), uses))
            return;
        if (RunOnServer([&name](CBPConnection& connection) {
                CFormCat(FromQString(name)).Delete(connection);
            }))
            ListCategories();
    }

    lumira::CLumiraCtrl* m_control;
    QToolButton* m_new;
    QToolButton* m_version;
    QToolButton* m_delete;
    bool m_connected = false;
};

// The form designer's browser engine is set up before the application exists.
const PageRegistration kRegistration(
    20, [] { return std::make_unique<CFormsPage>(); }, [] { lumira::SetUpBeforeApplication(); });
}  // namespace

}  // namespace admin
