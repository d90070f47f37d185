// The organisation page of tessaron-admin: the top-level groups on the left; the organisation
// control on the right shows the one chosen as its root. A top-level group's new name lists the
// groups anew.
#include <QTreeWidget>

#include "foundation/client/Group.h"
#include "ocx/admin/AdminPage.h"
#include "ocx/organization/GroupTreeView.h"
#include "ocx/organization/OrgFrame.h"
#include "ocx/organization/Organization.h"
#include "ocx/organization/OrganizationCtrl.h"

namespace admin {

namespace {
constexpr UINT IDS_ORGANIZATION = 158;
// Any non-zero value: the page wants to hear of renamed top-level groups.
constexpr qlonglong kListening = 1;

class COrganizationPage : public CListPage {
public:
    explicit COrganizationPage(QWidget* parent = nullptr)
        : CListPage(QStringLiteral("rootGroups"), parent),
          m_control(new organization::COrganizationCtrl(this)) {
        SetControl(m_control);
        m_control->setHwndParent(kListening);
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
        GiveSettings(m_control, session);
        ListRootGroups();
    }

    BOOL QueryClose() override { return TRUE; }

private:
    void Choose(const QString& name) override {
        m_control->setRootGroup(name);
        m_control->UpdateTree();
    }

    // Lists the top-level groups; the one shown stays chosen when it still exists (a renamed
    // one is found by the control's tree, whose root carries the new name).
    void ListRootGroups() {
        const QString shown = m_control->rootGroup();
        tessaron::client::CGroups groups;
        RunOnServer([&groups](const tessaron::client::CBPConnection& connection) {
            groups.OpenRootGroups(connection);
        });
        QStringList names;
        for (const auto& group : groups) names << ToQString(group.GROUP_Name);
        SetNames(names, shown);
    }

    organization::COrganizationCtrl* m_control;
};

const PageRegistration kRegistration(30, [] { return std::make_unique<COrganizationPage>(); });
}  // namespace

}  // namespace admin
