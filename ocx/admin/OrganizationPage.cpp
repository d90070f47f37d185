// The organisation page of tessaron-admin: the top-level groups on the left; the organisation
// control on the right shows the one chosen as its root. A top-level group's new name lists the
// groups anew.
#include <QListWidget>
#include <QSplitter>
#include <QVBoxLayout>

#include "foundation/client/Group.h"
#include "foundation/records/BPException.h"
#include "ocx/admin/AdminPage.h"
#include "ocx/organization/GroupTreeView.h"
#include "ocx/organization/OrgFrame.h"
#include "ocx/organization/Organization.h"
#include "ocx/organization/OrganizationCtrl.h"
#include "ui/LoadConnection.h"

namespace admin {

namespace {
constexpr UINT IDS_ORGANIZATION = 158;
// Any non-zero value: the page wants to hear of renamed top-level groups.
constexpr qlonglong kListening = 1;

class COrganizationPage : public CAdminPage {
public:
    explicit COrganizationPage(QWidget* parent = nullptr)
        : CAdminPage(parent),
          m_groups(new QListWidget(this)),
          m_control(new organization::COrganizationCtrl(this)) {
        m_groups->setObjectName(QStringLiteral("rootGroups"));
        auto* splitter = new QSplitter(this);
        splitter->addWidget(m_groups);
        splitter->addWidget(m_control);
        splitter->setStretchFactor(1, 1);
        splitter->setSizes({180, 900});
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(splitter);
        m_control->setHwndParent(kListening);
        connect(m_groups, &QListWidget::currentTextChanged, this, [this](const QString& name) {
            if (name.isEmpty()) return;
            m_control->setRootGroup(name);
            m_control->UpdateTree();
        });
        connect(m_control, &organization::COrganizationCtrl::topLevelGroupRenamed, this,
                [this](int) {
                    // The tree's root carries the new name when the shown group was renamed.
                    const QTreeWidget* tree = m_control->GetFrame()->GetTree();
                    if (tree->topLevelItemCount() > 0)
                        m_control->setRootGroup(tree->topLevelItem(0)->text(0));
                    ListRootGroups();
                });
    }

    QString Title() const override {
        return ToQString(organization::LoadOrgString(IDS_ORGANIZATION));
    }

    void Connect(const CAdminSession& session) override {
        m_session = session;
        m_control->setServerName(ToQString(session.server));
        m_control->setPort(session.port);
        m_control->setUser(ToQString(session.account));
        m_control->setPassword(ToQString(session.password));
        ListRootGroups();
    }

    BOOL QueryClose() override { return TRUE; }

private:
    // Lists the top-level groups; the one shown stays chosen when it still exists (a renamed
    // one is found by the control's tree, whose root carries the new name).
    void ListRootGroups() {
        const QString shown = m_control->rootGroup();
        tessaron::client::CGroups groups;
        try {
            CLoadConnection connection(m_session.server, m_session.account, m_session.password,
                                       m_session.port);
            groups.OpenRootGroups(*connection);
        } catch (const CBPException& e) {
            e.ReportError();
        }
        const QSignalBlocker quiet(m_groups);
        m_groups->clear();
        for (const auto& group : groups) m_groups->addItem(ToQString(group.GROUP_Name));
        const QList<QListWidgetItem*> same = m_groups->findItems(shown, Qt::MatchFixedString);
        if (!same.isEmpty()) m_groups->setCurrentItem(same.first());
    }

    CAdminSession m_session;
    QListWidget* m_groups;
    organization::COrganizationCtrl* m_control;
};

const PageRegistration kRegistration(30, [] { return std::make_unique<COrganizationPage>(); });
}  // namespace

}  // namespace admin
