// The workflows page of tessaron-admin: the categories with their workflows, a new workflow, and
// the workflow designer control editing the one that is open.
#pragma once

#include <QToolButton>
#include <QTreeWidget>

#include "ocx/admin/AdminPage.h"
#include "ocx/designer/DaskinCtrl.h"

namespace admin {

class CWorkflowPage : public CAdminPage {
    Q_OBJECT
public:
    explicit CWorkflowPage(QWidget* parent = nullptr);
    ~CWorkflowPage() override;

    QString Title() const override;
    void Connect(const CAdminSession& session) override;
    // Asks 1241 when the open workflow has changes: Yes saves (a failed save keeps it open with
    // its edits), No drops the changes, Cancel keeps it.
    BOOL QueryClose() override;

    // Lists the categories and their workflows; FALSE when the server refused.
    BOOL Refresh();
    // Creates the workflow (and its category when there is none of that name) and opens it.
    BOOL CreateWorkflow(const CString& category, const CString& name);
    // Opens a workflow in the control once the open one may be let go.
    BOOL OpenWorkflow(const CString& category, const CString& name);
    // Who may start, read, trace and delete the chosen workflow's tasks (the rights dialog).
    void EditRights();

    daskin::CDaskinCtrl* Control() const { return m_control; }
    QTreeWidget* Tree() const { return m_tree; }
    const CString& OpenCategory() const { return m_strOpenCat; }
    const CString& OpenName() const { return m_strOpenName; }

    // The host's Workflow menu: new, open and rights (of the selected workflow), refresh; and
    // the designer's About box.
    bool HandlesCommand(UINT id) const override;
    void OnCommand(UINT id) override;

private:
    void OnNewWorkflow();
    void OnItemActivated(QTreeWidgetItem* item);
    void ShowMenu(const QPoint& at);
    void UpdateButtons();

    CAdminSession m_session;
    QTreeWidget* m_tree;
    QToolButton* m_rights;
    daskin::CDaskinCtrl* m_control;
    CString m_strOpenCat;
    CString m_strOpenName;
};

}  // namespace admin
