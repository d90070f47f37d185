#include "ocx/admin/AdminPage.h"

#include <QListWidget>
#include <QSplitter>
#include <QVBoxLayout>

#include "foundation/records/BPException.h"
#include "ui/LoadConnection.h"

namespace admin {

CListPage::CListPage(const QString& listName, QWidget* parent)
    : CAdminPage(parent), m_list(new QListWidget(this)), m_splitter(new QSplitter(this)) {
    m_list->setObjectName(listName);
    m_splitter->addWidget(m_list);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_splitter);
    connect(m_list, &QListWidget::currentTextChanged, this, [this](const QString& name) {
        if (!name.isEmpty()) Choose(name);
    });
}

void CListPage::SetControl(QWidget* control) {
    m_splitter->addWidget(control);
    m_splitter->setStretchFactor(1, 1);
    m_splitter->setSizes({180, 900});
}

void CListPage::SetNames(const QStringList& names, const QString& keep) {
    const QSignalBlocker quiet(m_list);
    m_list->clear();
    m_list->addItems(names);
    if (keep.isEmpty()) return;
    const QList<QListWidgetItem*> same = m_list->findItems(keep, Qt::MatchFixedString);
    if (!same.isEmpty()) m_list->setCurrentItem(same.first());
}

void CListPage::ReadFromServer(
    const std::function<void(const tessaron::client::CBPConnection&)>& read) {
    try {
        CLoadConnection connection(m_session.server, m_session.account, m_session.password,
                                   m_session.port);
        read(*connection);
    } catch (const CBPException& e) {
        e.ReportError();
    }
}

}  // namespace admin
