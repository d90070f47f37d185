// The link property sheet (General: order and stop flag; Condition: the use flags, the condition
// expression and its display text) and the advanced condition dialog with its keypad. Pages
// write back only when they were shown, and only on OK.
//
// Thread safety: user-interface thread only.
#pragma once

#include "ocx/designer/core/FlowLink.h"
#include "ui/Dialogs.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;

namespace daskin {

class CAdvConditionDialog : public CQDialog {
    Q_OBJECT
public:
    CAdvConditionDialog(const CString& expression, const zintab::CModuleResources* module,
                        QWidget* parent = nullptr);
    CString m_expression;  // the edited expression after IDOK
    // A pad button: inserts its token at the caret (293 clears).
    void Press(UINT id);
    void accept() override;

protected:
    BOOL OnInitDialog() override;

private:
    const zintab::CModuleResources* m_module;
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
    CPropPageLinkCondition(CFlowLink& link, const zintab::CModuleResources* module);

protected:
    void Load() override;
    void Save() override;

private:
    void Advanced();

    QCheckBox* m_useFilter = nullptr;
    QCheckBox* m_useCondition = nullptr;
    QPlainTextEdit* m_expression = nullptr;
    QLineEdit* m_display = nullptr;
};

class CPropSheetLink : public CQPropertySheet {
    Q_OBJECT
public:
    CPropSheetLink(CFlowLink& link, const zintab::CModuleResources* module,
                   QWidget* parent = nullptr);
    void accept() override;

private:
    CPropPageLinkGen m_general;
    CPropPageLinkCondition m_condition;
};

}  // namespace daskin
