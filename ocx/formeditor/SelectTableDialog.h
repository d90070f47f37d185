// Select Bind Table/View (8603): the choice of one database table or view for the bound-table
// pane. The names are read once per run (tables then views, one server operation); a failure is
// reported and leaves both lists empty. Two tabs keep their own selection; OK (or a double
// click) takes the visible list's selected name.
//
// Everything here runs on the GUI thread.
#pragma once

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
    // `catalogue` answers the name lists (the server, with the module's settings).
    explicit CSelectTableDialog(ITableCatalogue& catalogue, QWidget* parent = nullptr);
    CString GetSelectedName() const { return m_chosen; }

    CQTabCtrl* Tabs() const { return m_tabs; }
    CQListBox* List(int tab) const;
    CQHelpStatic* Help() const { return m_help; }
    QPushButton* OkButton() const { return m_ok; }
    // OK: ends the run with the visible list's selected name; nothing without a selection.
    void OnOk();

protected:
    BOOL OnInitDialog() override;

private:
    void ShowTab(int tab);
    void UpdateOk();

    ITableCatalogue& m_catalogue;
    CTableChoice m_choice;
    CString m_chosen;
    CQHelpStatic* m_help;
    CQTabCtrl* m_tabs;
    CQListBox* m_tables;
    CQListBox* m_views;
    QPushButton* m_ok;
    QPushButton* m_cancel;
};

}  // namespace lumira
