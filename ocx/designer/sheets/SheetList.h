// What the editable lists of the sheets share (the actions of a step, its receptors and mail
// recipients, a link's initiator filter): the list control with its text column and check
// columns, and the buttons beside it (up and down arrows at its right, Add, Edit and Remove).
// Also the OK and Cancel buttons of the sheets and of the dialogs built by hand.
//
// Thread safety: user-interface thread only.
#pragma once

#include <QStringList>
#include <functional>
#include <initializer_list>
#include <utility>
#include <vector>

#include "ui/OrderListCtrl.h"
#include "ui/Zintab.h"

class QBoxLayout;
class QDialog;
class QHBoxLayout;
class QPushButton;
class QToolButton;

namespace daskin {

// A list whose first column names an entry and whose other columns are check cells. Its order is
// the administrator's: the header does not sort. The buttons beside it run its commands.
class CSheetListCtrl : public CQOrderListCtrl {
    Q_OBJECT
public:
    // Column titles with their shares of the width in percent; the last column takes the rest.
    CSheetListCtrl(const std::vector<std::pair<CString, int>>& columns, QWidget* parent);

    virtual void AddEntry() = 0;
    virtual void EditEntry() = 0;
    virtual void RemoveEntries() = 0;
    virtual void MoveUp() = 0;
    virtual void MoveDown() = 0;

    // The selected rows, top to bottom.
    std::vector<int> SelectedRows() const;

signals:
    // The rows were filled again.
    void rowsChanged();

protected:
    void InsertRow(int row, const CString& text, std::initializer_list<bool> checks);
    void SetChecks(int row, std::initializer_list<bool> checks);
    // Selects exactly these rows and tells that the rows changed.
    void SelectRows(const std::vector<int>& rows);
};

// The buttons of a list, each made only when its id is not 0; Add, Edit and Remove take their
// labels from `texts` in that order.
struct ListButtonIds {
    UINT add = 0, edit = 0, remove = 0;
    UINT up = 0, down = 0;
};

struct ListButtons {
    QBoxLayout* layout = nullptr;  // the list and its buttons, for the page to place
    QPushButton* add = nullptr;
    QPushButton* edit = nullptr;
    QPushButton* remove = nullptr;
    QToolButton* up = nullptr;
    QToolButton* down = nullptr;

    // Up and down as the list can move its selection, Edit with exactly one row selected, Remove
    // with any; Add always.
    void Update(const CSheetListCtrl& list) const;
};

// Lays the list out with its buttons: the arrows at its right, Add, Edit and Remove in a row
// below it, or (`beside`) in a column at its right. Each button runs the list's command and then
// `changed`, which also runs on every selection change and refill of the list.
ListButtons LayOutList(CSheetListCtrl* list, const ListButtonIds& ids, const QStringList& texts,
                       bool beside, const std::function<void()>& changed);

// OK and Cancel at the right of a new row, in the texts of `module`'s catalogue; clicking them
// accepts or rejects the dialog.
struct OkCancel {
    QHBoxLayout* row = nullptr;
    QPushButton* ok = nullptr;
    QPushButton* cancel = nullptr;
};
OkCancel AddOkCancel(QDialog* dialog, const zintab::CModuleResources* module);
// The texts of those buttons in the designer's language.
QStringList OkCancelTexts(const zintab::CModuleResources* module);

// OK enabled and the default button when `on`; else disabled, with Cancel the default button.
void EnableOk(QPushButton* ok, QPushButton* cancel, bool on);

// The same for a property sheet's own OK and Cancel; its OK button (null before it is built).
void EnableSheetOk(const QWidget* sheet, bool on);
QPushButton* SheetOkButton(const QWidget* sheet);

}  // namespace daskin
