/*
 * Edits the rules that say who may do what with a workflow, as rows with one combo box per right.
 * OnInitDialog loads the stored workflow and its rules into m_elements; from then on rows and
 * rules correspond by index. The combo boxes write straight into the flag words, while adding,
 * editing and removing change m_elements and rebuild all rows through Fill. Nothing reaches the
 * server until accept writes the whole list, so Cancel drops every change.
 */
#include "ocx/admin/workflow/WorkflowRights.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QVBoxLayout>

#include "foundation/records/BPException.h"
#include "ocx/admin/AdminIds.h"
#include "ocx/admin/AdminWindow.h"
#include "ocx/designer/Daskin.h"
#include "ui/LoadConnection.h"

namespace admin {

using tessaron::client::CBPConnection;
using tessaron::client::CUserElement;
using tessaron::client::CWorkflow;
using tessaron::client::CWorkflowCat;
using tessaron::client::CWorkflows;

namespace {
// The permission list's category.
constexpr LONG kPermisionCategory = 11;
// Indexed by right, in the order of the combo box columns. The refusing bit of a right is its
// granting bit shifted left by 16: 0x2 grants right 1 and 0x20000 refuses it.
constexpr LONG kGrantBits[kWorkflowRightCount] = {0x1, 0x2, 0x4, 0x8};
constexpr LONG kRefuseBits[kWorkflowRightCount] = {0x10000, 0x20000, 0x40000, 0x80000};
// Rules naming a step's processor or a form field's users mean nothing before a task exists.
constexpr LONG kStepProcessorType = 4;
constexpr LONG kFormFieldType = 5;
}  // namespace

// Gives 0 for neither, 1 for granted and 2 for refused, which are also the combo box indexes.
// Refusal is tested first and wins if both bits are set: 0x10001 gives 2 for right 0.
int RightState(LONG flags, int right) {
    if (flags & kRefuseBits[right]) return 2;
    return (flags & kGrantBits[right]) ? 1 : 0;
}

// Clears both bits of the right before setting one, so the two are never set together; the bits of
// other rights stay. For example, flags 0x7 with right 1 and state 2 become 0x5, then 0x20005.
// State 0 leaves neither bit.
LONG WithRightState(LONG flags, int right, int state) {
    flags &= ~(kGrantBits[right] | kRefuseBits[right]);
    if (state == 1) flags |= kGrantBits[right];
    if (state == 2) flags |= kRefuseBits[right];
    return flags;
}

// m_workflow holds just category and name at first; OnInitDialog replaces it with the stored
// record.
CWorkflowRightsDialog::CWorkflowRightsDialog(const CAdminSession& session, const CString& category,
                                             const CString& name, QWidget* parent)
    : CQDialog(0, parent),
      m_session(session),
      m_context{session.Settings(), &daskin::DesignerResources(), nullptr},
      m_workflow(category, name),
      m_names(session.Settings()),
      m_rules(new QTreeWidget(this)) {
    setWindowTitle(AdminText(text::kRightsTitle, {ToQString(category + u" / " + name)}));
    auto* help = new QLabel(AdminText(text::kHelp), this);
    help->setWordWrap(true);
    m_rules->setObjectName(QStringLiteral("rules"));
    m_rules->setRootIsDecorated(false);
    m_rules->setHeaderLabels(AdminLabels(text::kRightsColumns));
    m_rules->header()->setStretchLastSection(false);
    m_rules->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    const QStringList buttons = AdminLabels(text::kButtons);
    m_add = new QPushButton(buttons.value(0), this);
    m_edit = new QPushButton(buttons.value(1), this);
    m_remove = new QPushButton(buttons.value(2), this);
    m_ok = new QPushButton(zintab::OkText(), this);
    auto* cancel = new QPushButton(zintab::CancelText(), this);
    m_ok->setDefault(true);
    auto* side = new QVBoxLayout;
    for (QPushButton* b : {m_add, m_edit, m_remove}) side->addWidget(b);
    side->addStretch();
    auto* middle = new QHBoxLayout;
    middle->addWidget(m_rules, 1);
    middle->addLayout(side);
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(m_ok);
    row->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(help);
    layout->addLayout(middle, 1);
    layout->addLayout(row);
    resize(680, 380);
    // Any row outside the list means a new rule to EditRule. The edit button would also pass -1
    // with no current item, which is why UpdateButtons greys it then.
    connect(m_add, &QPushButton::clicked, this, [this] { EditRule(-1); });
    connect(m_edit, &QPushButton::clicked, this,
            [this] { EditRule(m_rules->indexOfTopLevelItem(m_rules->currentItem())); });
    connect(m_remove, &QPushButton::clicked, this, [this] { RemoveRule(); });
    connect(m_rules, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem* item) { EditRule(m_rules->indexOfTopLevelItem(item)); });
    connect(m_rules, &QTreeWidget::currentItemChanged, this, [this] { UpdateButtons(); });
    connect(m_ok, &QPushButton::clicked, this, [this] { accept(); });
    connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
}

// Gives FALSE when the rules cannot be read, so that no list is shown that accept could write back
// over the stored one.
BOOL CWorkflowRightsDialog::OnInitDialog() {
    if (!RunOnServer(m_session, [this](CBPConnection& connection) {
            // The stored record (its active flag goes back unchanged with the list).
            CWorkflows workflows;
            CWorkflowCat(m_workflow.WF_Cat).GetChildWorkflows(connection, &workflows);
            for (const CWorkflow& w : workflows)
                if (w.WF_Name.CompareNoCase(m_workflow.WF_Name) == 0) m_workflow = w;
            m_workflow.GetUESInitiatorFilter(connection, &m_elements);
        }))
        return FALSE;
    // Has to come before Fill, which asks m_names for the text of each row.
    m_names.Learn(m_elements);
    Fill(m_elements.IsEmpty() ? -1 : 0);
    return TRUE;
}

// Column 0 holds the rule's name, so right 0 sits in column 1. Gives null for a row that does not
// exist.
QComboBox* CWorkflowRightsDialog::RightBox(int row, int right) const {
    QTreeWidgetItem* item = m_rules->topLevelItem(row);
    return item != nullptr ? qobject_cast<QComboBox*>(m_rules->itemWidget(item, right + 1))
                           : nullptr;
}

// Builds all rows anew and makes `select` current; -1 selects none. Clearing the tree also removes
// the old combo boxes, whose handlers hold row numbers from before the change.
void CWorkflowRightsDialog::Fill(int select) {
    m_rules->clear();
    const QStringList states = AdminLabels(text::kStates);
    for (int i = 0; i < m_elements.GetSize(); ++i) {
        auto* item = new QTreeWidgetItem(m_rules, {ToQString(m_names.DisplayName(m_elements[i]))});
        for (int right = 0; right < kWorkflowRightCount; ++right) {
            auto* box = new QComboBox(m_rules);
            box->addItems(states);
            // Set before the handler is connected, so filling the box does not count as a change
            // by the user.
            box->setCurrentIndex(RightState(m_elements[i].UE_Flag, right));
            // The handler keeps the row number i, not a pointer. That stays right only if every
            // addition, replacement or removal in m_elements is followed by Fill.
            connect(box, &QComboBox::currentIndexChanged, this, [this, i, right](int state) {
                m_elements[i].UE_Flag = WithRightState(m_elements[i].UE_Flag, right, state);
            });
            m_rules->setItemWidget(item, right + 1, box);
        }
    }
    for (int c = 1; c <= kWorkflowRightCount; ++c) m_rules->resizeColumnToContents(c);
    if (select >= 0 && select < m_rules->topLevelItemCount())
        m_rules->setCurrentItem(m_rules->topLevelItem(select));
    UpdateButtons();
}

void CWorkflowRightsDialog::UpdateButtons() {
    const bool chosen = m_rules->currentItem() != nullptr;
    m_edit->setEnabled(chosen);
    m_remove->setEnabled(chosen);
}

void CWorkflowRightsDialog::EditRule(int row) {
    const bool adding = row < 0 || row >= m_elements.GetSize();
    const CUserElement* before = adding ? nullptr : &m_elements[row];
    daskin::CReceptorDialog dialog(
        m_context, FromQString(AdminText(adding ? text::kAddRule : text::kEditRule)), nullptr,
        before, this);
    dialog.m_disabled = {kStepProcessorType, kFormFieldType};
    // Cancelling leaves m_elements untouched, as the dialog works on its own m_element.
    if (dialog.DoModal() != IDOK) return;
    CUserElement rule = dialog.m_element;
    m_names.Known(rule);
    // These three fields tie the rule to this workflow's permission list, and are set again for an
    // edited rule too.
    rule.UE_Cat = kPermisionCategory;
    rule.UE_CatSPM1 = m_workflow.WF_Cat;
    rule.UE_CatSPM2 = m_workflow.WF_Name;
    // A new rule allows start, read and trace, as a new element's flag word does; an edited one
    // keeps its rights.
    rule.UE_Flag = adding ? CUserElement().UE_Flag : m_elements[row].UE_Flag;
    int at = row;
    if (adding) {
        m_elements.Add(rule);
        at = m_elements.GetSize() - 1;
    } else {
        m_elements[row] = rule;
    }
    Fill(at);
}

void CWorkflowRightsDialog::RemoveRule() {
    const int row = m_rules->indexOfTopLevelItem(m_rules->currentItem());
    if (row < 0 || row >= m_elements.GetSize()) return;
    m_elements.RemoveAt(row);
    // The size is read after the removal. Removing row 2 of 3 selects row 1, the new last one;
    // removing the only row gives -1 and so no selection.
    Fill(std::min(row, m_elements.GetSize() - 1));
}

// The dialog closes only when the server took the whole list. After a refusal it stays open with
// the edits, and OK can be tried again.
void CWorkflowRightsDialog::accept() {
    if (RunOnServer(m_session, [this](CBPConnection& connection) {
            m_workflow.Update(connection, m_elements);
        }))
        CQDialog::accept();
}

}  // namespace admin
