// The organisation page of tessaron-admin: the top-level groups on the left, with a new top-level
// group (the way the organisation starts on a fresh server), deleting one, and listing them anew;
// the organisation control on the right shows the one chosen as its root. A top-level group's new
// name, and the control's own Refresh, list the groups anew.
#include <QListWidget>
#include <QMenu>
#include <QToolButton>
#include <QTreeWidget>

#include "foundation/client/Group.h"
#include "ocx/admin/AdminIds.h"
#include "ocx/admin/AdminPage.h"
#include "ocx/admin/AdminWindow.h"
#include "ocx/organization/GroupTreeView.h"
#include "ocx/organization/OrgFrame.h"
#include "ocx/organization/Organization.h"
#include "ocx/organization/OrganizationCtrl.h"
#include "ocx/organization/core/OrganizationRules.h"
#include "ui/ObjectUses.h"

namespace admin {

namespace {
// Any non-zero value: the page wants to hear of renamed top-level groups.
constexpr qlonglong kListening = 1;

class COrganizationPage : public CListPage {
public:
    explicit COrganizationPage(QWidget* parent = nullptr)
        : CListPage(QStringLiteral("rootGroups"), parent),
          m_control(new organization::COrganizationCtrl(this)) {
        SetControl(m_control);
        m_new = AddBarButton(AdminText(text::kNewTopLevel), QStringLiteral("newTopLevelGroup"),
                             [this] { NewTopLevelGroup(); });
        m_delete = AddBarButton(
            AdminText(text::kDeleteGroup), QStringLiteral("deleteTopLevelGroup"),
            [this] { DeleteTopLevelGroup(); }, style()->standardIcon(QStyle::SP_TrashIcon));
        AddBarButton(
            AdminText(text::kOrgRefresh), QStringLiteral("refreshGroups"),
            [this] { ListRootGroups(); }, style()->standardIcon(QStyle::SP_BrowserReload));
        SetEmptyHint(AdminText(text::kOrgEmptyHint));
        m_control->setHwndParent(kListening);
        m_control->setVisible(false);
        connect(m_control, &organization::COrganizationCtrl::topLevelGroupRenamed, this,
                [this](int) {
                    // The tree's root carries the new name when the shown group was renamed.
                    const QTreeWidget* tree = m_control->GetFrame()->GetTree();
                    if (tree->topLevelItemCount() > 0)
                        m_control->setRootGroup(tree->topLevelItem(0)->text(0));
                    ListRootGroups();
                });
        connect(m_control, &organization::COrganizationCtrl::refreshed, this,
                [this] { ListRootGroups(); });
        connect(List(), &QListWidget::currentItemChanged, this, [this] { UpdateButtons(); });
        UpdateButtons();
    }

    QString Title() const override {
        return ToQString(organization::LoadOrgString(organization::text::kOrganization));
    }

    void Connect(const CAdminSession& session) override {
        m_session = session;
        m_control->SetConnection(session.Settings());
        m_connected = true;
        ListRootGroups();
        // A group of the same name on this server is shown as this server holds it.
        if (List()->currentItem() != nullptr) Choose(List()->currentItem()->text());
    }

    BOOL QueryClose() override { return TRUE; }

    bool HandlesCommand(UINT id) const override { return id == ID_ADMIN_ABOUT_ORGANIZATION; }
    void OnCommand(UINT id) override {
        if (id == ID_ADMIN_ABOUT_ORGANIZATION) m_control->AboutBox();
    }

protected:
    void FillListMenu(QMenu* menu, QListWidgetItem* item) override {
        if (item != nullptr) List()->setCurrentItem(item);
        menu->addAction(m_new->text(), this, [this] { NewTopLevelGroup(); })
            ->setEnabled(m_new->isEnabled());
        if (item != nullptr)
            menu->addAction(AdminText(text::kDeleteGroup), this, [this] { DeleteTopLevelGroup(); });
        menu->addSeparator();
        menu->addAction(AdminText(text::kOrgRefresh), this, [this] { ListRootGroups(); });
    }

private:
    void Choose(const QString& name) override {
        m_control->setRootGroup(name);
        m_control->UpdateTree();
    }

    void UpdateButtons() {
        m_new->setEnabled(m_connected);
        m_delete->setEnabled(m_connected && List()->currentItem() != nullptr);
    }

    // Lists the top-level groups; the one shown stays chosen when it still exists (a renamed
    // one is found by the control's tree, whose root carries the new name). When it is gone,
    // the control shows nothing.
    void ListRootGroups() {
        if (!m_connected) return;
        const QString shown = m_control->rootGroup();
        tessaron::client::CGroups groups;
        if (!RunOnServer([&groups](tessaron::client::CBPConnection& connection) {
                groups.OpenRootGroups(connection);
            }))
            return;
        QStringList names;
        for (const auto& group : groups) names << ToQString(group.GROUP_Name);
        SetNames(names, shown);
        if (List()->currentItem() == nullptr) m_control->ClearTree();
        // Without a group there is no card to show: the hint beside it says what to do.
        m_control->setVisible(List()->count() > 0);
        UpdateButtons();
    }

    void NewTopLevelGroup() {
        const CString made = m_control->NewTopLevelGroup();
        if (made.IsEmpty()) return;
        m_control->setRootGroup(ToQString(made));
        ListRootGroups();
        m_control->UpdateTree();
    }

    void DeleteTopLevelGroup() {
        const QListWidgetItem* item = List()->currentItem();
        if (item == nullptr) return;
        const CString name = FromQString(item->text());
        using organization::FormatOrgString;
        namespace text = organization::text;
        tessaron::client::CObjectUses uses;
        if (!RunOnServer([&](tessaron::client::CBPConnection& connection) {
                uses = tessaron::client::GetGroupUses(connection, name);
            }))
            return;
        if (!zintab::ConfirmDelete(this, FormatOrgString(text::kConfirmDelete, name),
                                   FormatOrgString(text::kDeleteCaption, name), uses))
            return;
        // The server removes the group with its sub groups and their leaders and members.
        if (RunOnServer([&name](tessaron::client::CBPConnection& connection) {
                tessaron::client::CGroup(name).Delete(connection);
            }))
            ListRootGroups();
    }

    organization::COrganizationCtrl* m_control;
    QToolButton* m_new;
    QToolButton* m_delete;
    bool m_connected = false;
};

const PageRegistration kRegistration(30, [] { return std::make_unique<COrganizationPage>(); });
}  // namespace

}  // namespace admin
