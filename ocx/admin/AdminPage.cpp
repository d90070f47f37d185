/*
 * Builds the shared frame of a list page, and helpers for server calls and small form dialogs. The
 * constructor makes a splitter whose left pane stacks button bar, hint and list; SetControl later
 * adds the right pane. Selecting a row or asking for the context menu is passed on to the derived
 * page through Choose and FillListMenu. Refilling the list or changing the hint text ends in
 * UpdateHint, which decides whether the hint shows.
 */
#include "ocx/admin/AdminPage.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSplitter>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "foundation/records/BPException.h"
#include "ui/LoadConnection.h"

namespace admin {

CListPage::CListPage(const QString& listName, QWidget* parent)
    : CAdminPage(parent),
      m_list(new QListWidget(this)),
      m_splitter(new QSplitter(this)),
      m_bar(new QWidget(this)),
      m_hint(new QLabel(this)) {
    m_list->setObjectName(listName);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    auto* barLayout = new QHBoxLayout(m_bar);
    barLayout->setContentsMargins(0, 0, 0, 0);
    // This stretch stays the last item, which AddBarButton relies on to keep buttons at the left.
    barLayout->addStretch();
    m_hint->setWordWrap(true);
    m_hint->setObjectName(listName + QStringLiteral("Hint"));
    m_hint->setContentsMargins(4, 4, 4, 4);
    m_hint->hide();
    auto* left = new QWidget(this);
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    leftLayout->addWidget(m_bar);
    leftLayout->addWidget(m_hint);
    leftLayout->addWidget(m_list, 1);
    m_splitter->addWidget(left);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_splitter);
    // The signal also comes with an empty text when no row is current, so the test keeps that from
    // Choose.
    connect(m_list, &QListWidget::currentTextChanged, this, [this](const QString& name) {
        if (!name.isEmpty()) Choose(name);
    });
    connect(m_list, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        // Over empty space itemAt gives null, so FillListMenu must accept a null item.
        QMenu menu(this);
        FillListMenu(&menu, m_list->itemAt(at));
        if (!menu.isEmpty()) menu.exec(m_list->viewport()->mapToGlobal(at));
    });
}

void CListPage::SetControl(QWidget* control) {
    m_splitter->addWidget(control);
    // Index 1 is the control because the constructor added the left pane as 0; it takes the extra
    // width when the page grows.
    m_splitter->setStretchFactor(1, 1);
    m_splitter->setSizes({200, 900});
}

void CListPage::SetNames(const QStringList& names, const QString& keep) {
    {
        // With signals blocked, restoring `keep` does not run Choose, so the control is not
        // reloaded by a refill.
        const QSignalBlocker quiet(m_list);
        m_list->clear();
        m_list->addItems(names);
        if (!keep.isEmpty()) {
            const QList<QListWidgetItem*> same = m_list->findItems(keep, Qt::MatchFixedString);
            if (!same.isEmpty()) m_list->setCurrentItem(same.first());
        }
    }
    UpdateHint();
}

QToolButton* CListPage::AddBarButton(const QString& text, const QString& name,
                                     const std::function<void()>& action, const QIcon& icon) {
    auto* button = new QToolButton(m_bar);
    button->setObjectName(name);
    if (icon.isNull()) {
        button->setText(text);
    } else {
        button->setIcon(icon);
        button->setToolTip(text);
    }
    connect(button, &QToolButton::clicked, this, action);
    auto* layout = static_cast<QHBoxLayout*>(m_bar->layout());
    // With two buttons and the stretch the count is 3, so the third goes in at index 2, before the
    // stretch.
    layout->insertWidget(layout->count() - 1, button);
    return button;
}

void CListPage::SetEmptyHint(const QString& hint) {
    m_hint->setText(hint);
    UpdateHint();
}

void CListPage::UpdateHint() {
    m_hint->setVisible(m_list->count() == 0 && !m_hint->text().isEmpty());
}

BOOL RunOnServer(const CAdminSession& session,
                 const std::function<void(tessaron::client::CBPConnection&)>& work) {
    try {
        // A failure here or inside `work` gives FALSE alike, so FALSE doesn't tell whether `work`
        // began. Other exception types pass through.
        CLoadConnection connection(session.server, session.account, session.password, session.port);
        work(*connection);
        return TRUE;
    } catch (const CBPException& e) {
        e.ReportError();
        return FALSE;
    }
}

QPushButton* LayOutFormDialog(QDialog* dialog, QFormLayout* form, int minimumWidth) {
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    auto* layout = new QVBoxLayout(dialog);
    layout->addLayout(form);
    layout->addWidget(buttons);
    // The title must be set before this call: a title 300 pixels wide gives at least 460.
    dialog->setMinimumWidth(std::max(
        minimumWidth, dialog->fontMetrics().horizontalAdvance(dialog->windowTitle()) + 160));
    return buttons->button(QDialogButtonBox::Ok);
}

void EnableOk(QPushButton* ok, bool enabled) {
    ok->setEnabled(enabled);
    ok->setDefault(enabled);
    ok->setAutoDefault(enabled);
    // Cancel is reached through the button box that is OK's parent; without one, only OK changes.
    if (auto* box = qobject_cast<QDialogButtonBox*>(ok->parentWidget())) {
        if (QPushButton* cancel = box->button(QDialogButtonBox::Cancel)) {
            cancel->setDefault(!enabled);
            cancel->setAutoDefault(!enabled);
        }
    }
}

}  // namespace admin
