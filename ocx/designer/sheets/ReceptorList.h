// Receptor lists and their dialogs: CReceptorListCtrl shows and edits a list of rules (who
// receives, is mailed or may start) with include and exclude marks; CReceptorDialog builds one
// rule; CSelectGroupDialog and CSelectUserDialog are its pickers. The rules themselves (which
// choice gives which element, what is enabled, how lists merge) are daskin_core's ReceptorRules.
// Every server request opens a connection of its own with the sheet's settings and closes it.
//
// Thread safety: user-interface thread only.
#pragma once

#include <QStringList>
#include <map>
#include <set>
#include <vector>

#include "foundation/client/Group.h"
#include "foundation/client/User.h"
#include "foundation/client/UserElement.h"
#include "ocx/designer/core/FlowDocument.h"
#include "ocx/designer/core/ReceptorRules.h"
#include "ocx/designer/sheets/SheetList.h"
#include "ui/Dialogs.h"
#include "ui/ObjectUses.h"
#include "ui/OrderListCtrl.h"
#include "ui/pickers/SelectUsers.h"

class CLoadConnection;
class QAbstractButton;
class QCheckBox;
class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QVBoxLayout;

namespace daskin {

// What the sheets of one run share: the control's connection settings as the sheet opened (its
// server, account, password and port), the designer's texts and the diagram.
struct SheetContext : zintab::CConnectionSettings {
    const zintab::CModuleResources* module = nullptr;
    const CFlowDocument* document = nullptr;
};

// A connection of its own with the sheet's settings, for one server operation.
CLoadConnection Connect(const SheetContext& context);

// The names of a list's records (`name` gives one), sorted without regard to case.
template <class List, class Name>
QStringList SortedNames(const List& list, Name name) {
    QStringList names;
    for (const auto& record : list) names << ToQString(name(record));
    names.sort(Qt::CaseInsensitive);
    return names;
}

// The names of the server's data sources, sorted; a failure is reported and gives none.
QStringList DataSourceNames(const SheetContext& context);

// The names of the diagram's process steps, in node order; those named like `except` (when
// given) left out.
std::vector<CString> ProcessStepNames(const CFlowDocument* document,
                                      const CFlowNode* except = nullptr);

// A catalogue text holding several labels apart by "|".
QStringList LabelList(UINT id, const zintab::CModuleResources* module);

class CReceptorListCtrl : public CSheetListCtrl {
    Q_OBJECT
public:
    explicit CReceptorListCtrl(const SheetContext& context, QWidget* parent = nullptr);
    // The list to edit (it must outlive the control) and the step names the dialog offers.
    void SetElements(tessaron::client::CUserElements* elements, std::vector<CString> steps);
    void DisableUserType(LONG type) { m_disabled.insert(type); }
    const std::set<LONG>& DisabledTypes() const { return m_disabled; }
    void AddReceptor();
    void EditReceptor();
    void RemoveReceptors();
    void MoveUp() override;
    void MoveDown() override;
    void AddEntry() override { AddReceptor(); }
    void EditEntry() override { EditReceptor(); }
    void RemoveEntries() override { RemoveReceptors(); }
    void Fill(const std::vector<int>& select = {});
    void OnCheckChange(int row, int column, BOOL state) override;

private:
    // Runs the dialog on the element (null: a new one); true with `result` after OK.
    bool RunDialog(UINT title, const tessaron::client::CUserElement* element,
                   tessaron::client::CUserElement& result);

    const SheetContext& m_context;
    tessaron::client::CUserElements* m_elements = nullptr;
    std::vector<CString> m_steps;
    std::set<LONG> m_disabled;
    // Which receivers name a deleted group, role or account.
    zintab::CRuleNames m_names;
};

class CReceptorDialog : public CQDialog {
    Q_OBJECT
public:
    // `element` null: a new rule.
    CReceptorDialog(const SheetContext& context, const CString& title,
                    const std::vector<CString>* steps,
                    const tessaron::client::CUserElement* element, QWidget* parent = nullptr);
    std::set<LONG> m_disabled;                 // set by the caller before DoModal
    tessaron::client::CUserElement m_element;  // the rule, read after IDOK
    void accept() override;

    // Recomputes enabled states, the result line and OK.
    void Refresh();
    // The picker of a user type's row (button 254, 255, 258, 260 or 262).
    void Pick(UINT button);
    QWidget* Control(UINT id) const;
    QLabel* ResultLabel() const { return m_result; }
    QPushButton* OkButton() const { return m_ok; }

protected:
    BOOL OnInitDialog() override;

private:
    // The controls by their ids: a control gets its id's object name.
    QWidget* Add(UINT id, QWidget* control);
    // A type's parameter: a read-only edit filled by its picker, or a list.
    QWidget* TypeParameter(UINT id);
    QGridLayout* BuildTypeRows();
    void BuildRelationRows(QVBoxLayout* layout);
    void Build();
    void FillCombos();
    void ShowElement();
    void TypeClicked(LONG type);
    void LoadLeaderTypes();
    void LoadFields();
    ReceptorChoice ReadChoice() const;
    void WriteChoice(const ReceptorChoice& choice);
    void SetChecks(const ReceptorChoice& choice);
    void SelectPrefix(QComboBox* combo, const CString& text);

    const SheetContext& m_context;
    const std::vector<CString>* m_steps;
    LONG m_openedType;
    LONG m_openedRelType;
    CString m_loadedTable;
    std::map<UINT, QWidget*> m_controls;
    QLabel* m_result = nullptr;
    QPushButton* m_ok = nullptr;
    QPushButton* m_cancel = nullptr;
    bool m_built = false;
};

// The organisation as a tree under "Organizations"; OK only on a group.
class CSelectGroupDialog : public CQDialog {
    Q_OBJECT
public:
    CSelectGroupDialog(const SheetContext& context, QWidget* parent = nullptr);
    tessaron::client::CGroup m_group;  // the choice, read after IDOK
    CGroupTreeCtrl* Tree() const { return m_tree; }
    QPushButton* OkButton() const { return m_ok; }
    void accept() override;

protected:
    BOOL OnInitDialog() override;

private:
    const SheetContext& m_context;
    CGroupTreeCtrl* m_tree;
    QPushButton* m_ok = nullptr;
};

// The select-users frame (groups and their users) above OK and Cancel; one user.
class CSelectUserDialog : public CQDialog, public CSelectUsersHost {
    Q_OBJECT
public:
    CSelectUserDialog(const SheetContext& context, QWidget* parent = nullptr);
    tessaron::client::CUser m_user;  // the choice, read after IDOK
    CSOUMainFrame* Frame() const { return m_frame; }
    QPushButton* OkButton() const { return m_ok; }

    void UpdateOkButton() override;
    void EndDialogOk() override { accept(); }
    CChosenUsersListBox* GetChosenUsersListBox() override { return nullptr; }
    void done(int result) override;

protected:
    BOOL OnInitDialog() override;

private:
    CSOUMainFrame* m_frame;
    QPushButton* m_ok;
    QPushButton* m_cancel;
};

}  // namespace daskin
