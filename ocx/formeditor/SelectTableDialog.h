// Select Bind Table/View (8603): the choice of one database table or view for the bound-table
// pane. The names are read once per run (tables then views, one server operation); a failure is
// reported and leaves both lists empty. Two tabs keep their own selection; OK (or a double
// click) takes the visible list's selected name. New Data Table makes a table (and chooses it);
// while the database holds none, the help says so. The help panel is as high as its text.
//
// Everything here runs on the GUI thread.
#pragma once

#include "ocx/formeditor/DataTableDialog.h"
#include "ocx/formeditor/core/BindTables.h"
#include "platform/text/String.h"
#include "ui/Dialogs.h"

class QPushButton;
class CQHelpStatic;
class CQListBox;
class CQTabCtrl;

namespace lumira {

class CSelectTableDialog : public CQDialog {
    Q_OBJECT
public:
    // `catalogue` answers the name lists (the server, with the module's settings); `create`
    // makes a new data table.
    explicit CSelectTableDialog(ITableCatalogue& catalogue, QWidget* parent = nullptr,
                                CNewDataTableDialog::Create create = CreateDataTableOnServer);
    CString GetSelectedName() const { return m_chosen; }

    CQTabCtrl* Tabs() const { return m_tabs; }
    CQListBox* List(int tab) const;
    CQHelpStatic* Help() const { return m_help; }
    QPushButton* OkButton() const { return m_ok; }
    QPushButton* NewTableButton() const { return m_newTable; }
    // OK: ends the run with the visible list's selected name; nothing without a selection.
    void OnOk();
    // New Data Table: the table made is listed and chosen.
    void OnNewTable();

protected:
    BOOL OnInitDialog() override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void ShowTab(int tab);
    void UpdateOk();
    // Reads the lists again; `choose` (when given) is chosen in the tables' list.
    void FillLists(const CString& choose = CString());
    // The help panel's height for its longest text at the dialog's width.
    void FitHelp();

    ITableCatalogue& m_catalogue;
    CNewDataTableDialog::Create m_create;
    CTableChoice m_choice;
    CString m_chosen;
    CQHelpStatic* m_help;
    CQTabCtrl* m_tabs;
    CQListBox* m_tables;
    CQListBox* m_views;
    QPushButton* m_ok;
    QPushButton* m_cancel;
    QPushButton* m_newTable;
};

}  // namespace lumira
