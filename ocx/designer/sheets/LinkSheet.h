// The link property sheet (General: order and stop flag; Condition: the use flags, the initiator
// filter list, the condition expression with its field/operator/value row and its display text)
// and the advanced condition dialog with its keypad. Pages write back only when they were shown,
// and only on OK; the filter list edits the link copy's list in place.
//
// Thread safety: user-interface thread only.
#pragma once

#include "foundation/client/Table.h"
#include "ocx/designer/core/FlowLink.h"
#include "ocx/designer/sheets/ReceptorList.h"
#include "ui/Dialogs.h"

class QCheckBox;
class QComboBox;
class QFormLayout;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace daskin {

class CAdvConditionDialog : public CQDialog {
    Q_OBJECT
public:
    // With a sheet context the dialog also offers the form-field button (282).
    CAdvConditionDialog(const CString& expression, const zintab::CModuleResources* module,
                        QWidget* parent = nullptr, const SheetContext* context = nullptr);
    CString m_expression;  // the edited expression after IDOK
    // A pad button: inserts its token at the caret (293 clears; 282 picks a form field).
    void Press(UINT id);
    // Inserts a token at the caret with the pad's spacing.
    void Insert(const CString& token);
    void accept() override;

protected:
    BOOL OnInitDialog() override;

private:
    const zintab::CModuleResources* m_module;
    const SheetContext* m_context;
    QPlainTextEdit* m_edit = nullptr;
};

class CLinkPage : public CQPropertyPage {
    Q_OBJECT
public:
    CLinkPage(UINT templateId, UINT caption, CFlowLink& link,
              const zintab::CModuleResources* module);
    void SaveToLink();
    bool WasShown() const { return m_loaded; }

protected:
    virtual void Load() = 0;
    virtual void Save() = 0;
    void showEvent(QShowEvent* event) override;

    CFlowLink& m_link;
    const zintab::CModuleResources* m_module;

private:
    bool m_loaded = false;
};

class CPropPageLinkGen : public CLinkPage {
    Q_OBJECT
public:
    CPropPageLinkGen(CFlowLink& link, const zintab::CModuleResources* module);

protected:
    void Load() override;
    void Save() override;

private:
    QComboBox* m_order = nullptr;
    QCheckBox* m_stop = nullptr;
};

class CPropPageLinkCondition : public CLinkPage {
    Q_OBJECT
public:
    CPropPageLinkCondition(CFlowLink& link, const SheetContext& context);
    // The field/operator/value row builds the expression (a refusal says why and changes nothing).
    void Apply();
    void PickField();
    void UpdateStates();
    CReceptorListCtrl* FilterList() const { return m_filter; }

protected:
    void Load() override;
    void Save() override;

private:
    // The field, operator and value rows, the expression, Advanced and the meaning.
    void AddConditionRows(QFormLayout* form, const QStringList& row);
    void ConnectControls();
    void Advanced();

    const SheetContext& m_context;
    QCheckBox* m_useFilter = nullptr;
    CReceptorListCtrl* m_filter = nullptr;
    ListButtons m_filterButtons;
    QCheckBox* m_useCondition = nullptr;
    QPlainTextEdit* m_expression = nullptr;
    QLineEdit* m_field = nullptr;
    QPushButton* m_browse = nullptr;
    QComboBox* m_operator = nullptr;
    QLineEdit* m_value = nullptr;
    QPushButton* m_apply = nullptr;
    QPushButton* m_advanced = nullptr;
    QLineEdit* m_display = nullptr;
    tessaron::client::CColumn m_picked;
    bool m_hasPicked = false;  // a column was chosen with "..." since the sheet opened
};

class CPropSheetLink : public CQPropertySheet {
    Q_OBJECT
public:
    // Without connection settings the filter list and the picker find no server.
    CPropSheetLink(CFlowLink& link, const zintab::CModuleResources* module,
                   QWidget* parent = nullptr);
    CPropSheetLink(CFlowLink& link, const SheetContext& context, QWidget* parent = nullptr);
    void accept() override;

private:
    SheetContext m_context;
    CPropPageLinkGen m_general;
    CPropPageLinkCondition m_condition;
};

}  // namespace daskin
