// The adapter wizard (CWizardAD): for a data-adapter step without a kind it names the step, sets
// the kind and collects that kind's settings, on a working copy of the node that only Finish
// writes back. Pages follow the core's jump table (WizardNext, WizardBack); a page's
// isComplete stands for the wizard buttons' states.
//
// Thread safety: user-interface thread only.
#pragma once

#include <memory>
#include <vector>

#include "foundation/client/Table.h"
#include "ocx/designer/core/FlowNode.h"
#include "ocx/designer/sheets/ReceptorList.h"
#include "ui/Dialogs.h"

class QComboBox;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QTableWidget;
class QTreeWidget;

namespace daskin {

class CWizardAD : public CQPropertySheetEx {
    Q_OBJECT
public:
    CWizardAD(CFlowNode& node, const SheetContext& context, QWidget* parent = nullptr);
    ~CWizardAD() override;
    int nextId() const override;
    void accept() override;
    // Back to the page the jump table names (through the pages visited).
    void GoBack();
    // The page of a template id (246 ... 263).
    QWizardPage* PageOf(UINT templateId) const;
    CFlowNode& Copy() const { return *m_copy; }
    bool Closing() const { return m_closing; }
    const SheetContext& Context() const { return m_context; }
    // The chosen tables (with their columns) and fields, kept across Back and Next.
    tessaron::client::CTables m_tables;
    tessaron::client::CColumns m_fields;

private:
    int Kind() const;

    CFlowNode& m_node;
    SheetContext m_context;
    std::unique_ptr<CFlowNode> m_copy;
    std::vector<QWizardPage*> m_pages;  // owned
    bool m_closing = false;
};

}  // namespace daskin
