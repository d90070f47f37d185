// The form-field picker (Select Form Field): the server's tables and, for the chosen one, its
// columns (every column, or only text and numeric ones by filter bits). On OK the result is
// "table.column" and the chosen column record. It connects with the sheet's settings, the
// control's own port included.
//
// Thread safety: user-interface thread only.
#pragma once

#include "foundation/client/Table.h"
#include "ocx/designer/sheets/ReceptorList.h"
#include "ui/Dialogs.h"

class QComboBox;
class QPushButton;

namespace daskin {

class CSelectFormFieldDialog : public CQDialog {
    Q_OBJECT
public:
    // `filter`: -1 every column; else bit 0 text columns, bit 1 numeric columns.
    CSelectFormFieldDialog(const SheetContext& context, const CString& proposal, int filter,
                           QWidget* parent = nullptr);
    CString m_text;                      // the proposal; after OK the chosen table.column
    tessaron::client::CColumn m_column;  // the chosen column, after OK
    virtual void UpdateOkButton();
    virtual void OnTableChanged();
    void accept() override;

    QComboBox* TableBox() const { return m_tables; }
    QComboBox* FieldBox() const { return m_fields; }
    QPushButton* OkButton() const { return m_ok; }

protected:
    BOOL OnInitDialog() override;

private:
    const SheetContext& m_context;
    int m_filter;
    int m_tableIndex = -1;
    tessaron::client::CColumns m_columns;
    QComboBox* m_tables;
    QComboBox* m_fields;
    QPushButton* m_ok = nullptr;
};

}  // namespace daskin
