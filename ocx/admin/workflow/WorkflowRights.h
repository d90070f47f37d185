// Who may start a workflow, read and trace its tasks and delete them: the workflow's permission
// list (user elements of category "Permision"), one row per rule, each right of a row allowed,
// refused or left alone, as the rule's flag word holds it (0x1/0x10000 start, 0x2/0x20000 read,
// 0x4/0x40000 trace, 0x8/0x80000 delete). A rule is built in the designer's receptor dialog. OK
// stores the whole list with the workflow's record (CWorkflow::Update); the server decides who
// may, and the dialog stays open with its rows when it refuses.
//
// Everything here runs on the GUI thread; each server operation opens a connection of its own.
#pragma once

#include <QComboBox>
#include <QPushButton>
#include <QTreeWidget>

#include "foundation/client/UserElement.h"
#include "foundation/client/Workflow.h"
#include "ocx/admin/AdminPage.h"
#include "ocx/designer/sheets/ReceptorList.h"
#include "ui/Dialogs.h"
#include "ui/ObjectUses.h"

namespace admin {

// The four rights in their column order: start, read, trace, delete.
inline constexpr int kWorkflowRightCount = 4;
// What a rule's flag word says of right `right` (0 start ... 3 delete): 0 nothing, 1 allowed,
// 2 refused (a refusal wins when both bits are set).
int RightState(LONG flags, int right);
// The flag word with right `right` set to that state; the other bits are kept.
LONG WithRightState(LONG flags, int right, int state);

class CWorkflowRightsDialog : public CQDialog {
    Q_OBJECT
public:
    CWorkflowRightsDialog(const CAdminSession& session, const CString& category,
                          const CString& name, QWidget* parent = nullptr);

    QTreeWidget* Rules() const { return m_rules; }
    // The combo of a row's right (0 start ... 3 delete).
    QComboBox* RightBox(int row, int right) const;
    QPushButton* AddButton() const { return m_add; }
    QPushButton* EditButton() const { return m_edit; }
    QPushButton* RemoveButton() const { return m_remove; }
    QPushButton* OkButton() const { return m_ok; }
    const tessaron::client::CUserElements& Elements() const { return m_elements; }

    // Adds a rule (or, when `row` >= 0, edits that one) through the receptor dialog.
    void EditRule(int row);
    void RemoveRule();
    void accept() override;

protected:
    BOOL OnInitDialog() override;

private:
    void Fill(int select);
    void UpdateButtons();

    CAdminSession m_session;
    daskin::SheetContext m_context;
    tessaron::client::CWorkflow m_workflow;
    tessaron::client::CUserElements m_elements;
    // Which rules name a deleted group, role or account.
    zintab::CRuleNames m_names;
    QTreeWidget* m_rules;
    QPushButton* m_add;
    QPushButton* m_edit;
    QPushButton* m_remove;
    QPushButton* m_ok;
};

}  // namespace admin
