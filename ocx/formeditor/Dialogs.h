// The form designer's small dialogs: New Shape (240), the name of a new form state of 1 to 30
// characters, and New Table (8604), the row and column counts (1 to 100) of a table to insert.
//
// Everything here runs on the GUI thread.
#pragma once

#include "platform/text/String.h"
#include "ui/Dialogs.h"

class QLineEdit;
class QPushButton;
class QSpinBox;

namespace lumira {

class CNewShapeDialog : public CQDialog {
public:
    explicit CNewShapeDialog(QWidget* parent = nullptr);
    CString GetShapeName() const;
    QLineEdit* NameEdit() const { return m_name; }
    QPushButton* OkButton() const { return m_ok; }

private:
    void UpdateOk();
    QLineEdit* m_name;
    QPushButton* m_ok;
    QPushButton* m_cancel;
};

class CNewTableDialog : public CQDialog {
public:
    explicit CNewTableDialog(QWidget* parent = nullptr);
    unsigned Rows() const;
    unsigned Columns() const;
    // BuildTableMarkup of the counts.
    CString Markup() const;
    QSpinBox* RowsBox() const { return m_rows; }
    QSpinBox* ColumnsBox() const { return m_columns; }

private:
    QSpinBox* m_rows;
    QSpinBox* m_columns;
};

}  // namespace lumira
