// New Data Table: the definition of a form data table the administrator makes from the form
// designer (the Table menu, the bound-table pane's menu, Select Bind Table/View): its name, its
// fields with the types a form field can hold (int, smallint, bit, money, decimal, float,
// nvarchar, ntext, datetime), their size or digits and whether they may stay empty, and whether
// its rows are a grid's (the column GridOrder). Every data table starts with TaskID, which the
// server adds. OK asks the server to make the table and ends the dialog only when it did; a
// refusal is shown and the dialog stays open with what was typed.
//
// Everything here runs on the GUI thread.
#pragma once

#include <functional>

#include "foundation/client/Table.h"
#include "platform/text/String.h"
#include "ui/Dialogs.h"

class QCheckBox;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace lumira {

class CNewDataTableDialog : public CQDialog {
    Q_OBJECT
public:
    // Makes the table on the server; throws CBPException.
    using Create =
        std::function<void(const CString& table, const tessaron::client::CColumns& columns)>;

    // The field types offered, as the server names them.
    static const char16_t* const kTypes[];
    static constexpr int kTypeCount = 9;

    explicit CNewDataTableDialog(Create create, QWidget* parent = nullptr);

    CString TableName() const;
    // The fields as the server takes them (GridOrder last when the rows are a grid's).
    tessaron::client::CColumns Columns() const;

    // A field of that name, type, size (nvarchar) or digits (decimal), decimals and NULL allowed.
    void AddField(const CString& name = CString(), int type = 6, int size = 50, int decimals = 2,
                  bool nullable = true);
    QLineEdit* NameEdit() const { return m_name; }
    QTableWidget* Fields() const { return m_fields; }
    QCheckBox* GridBox() const { return m_grid; }
    QPushButton* OkButton() const { return m_ok; }

    void accept() override;

private:
    void UpdateOk();
    // The size and decimals of a row follow its type.
    void UpdateRow(int row);

    Create m_create;
    QLineEdit* m_name;
    QTableWidget* m_fields;
    QCheckBox* m_grid;
    QPushButton* m_ok;
};

// Makes the table on the server with the module's settings (one connection).
void CreateDataTableOnServer(const CString& table, const tessaron::client::CColumns& columns);

}  // namespace lumira
