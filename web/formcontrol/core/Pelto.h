// CPelto: the state of one form page and the control's operations on it, without the shell
// around them (window, panel, commands, transport): the load pass (stored rows, select lists,
// column defaults, grid records, values, grid buttons, recalculation, signature table), the
// page events onchange, onbeforechange and onmouseclick (its grid and select cases), the field
// collection that posting sends, and the marking of a field the server refused.
//
// Everything the page needs from outside comes in: the server through a connector (each use
// opens its own connection), errors and beeps through the host, texts through the control's
// catalogs. The object holds no global state; one object serves one page on its one thread.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "web/formcontrol/core/Calculator.h"
#include "web/formcontrol/core/FormGrid.h"
#include "web/formcontrol/core/FormServer.h"
#include "web/formcontrol/core/NumberText.h"
#include "web/formcontrol/core/PageHost.h"
#include "web/formcontrol/core/PageModel.h"
#include "web/formcontrol/core/Texts.h"

namespace pelto {

// What the shell knows when the page starts.
struct CPageStart {
    int mode = 1;                  // 1 start a task, 2 process a step, 3 view a task
    CString account;               // the logged-in user
    CBTask task;                   // modes 2 and 3
    CBProc step;                   // mode 2
    CBForm form;                   // the page's form
    std::vector<CBProc> allSteps;  // modes 2 and 3: every step of the task, in step order
};

// The fields a post, process or jump sends, the grid-table list that goes with them, and the
// element behind each field's parameter (the server returns the parameter with a field error).
struct CPostedForm {
    CFormFields fields;
    CString gridTables;
    std::map<LONG, IDomElement*> elements;
};

// A field error ready to show: the error with the field's own message, and the marked elements
// with the background colours to put back once the user has seen it.
struct CFieldErrorMarks {
    CBPException error;
    std::vector<std::pair<IDomElement*, CString>> marked;
    IDomElement* element = nullptr;
};

class CPelto {
public:
    CPelto(IFormServerConnector& server, IPageHost& host, const CControlTexts& texts);

    void SetBindTables(const CString& text) { m_strBindTables = text; }
    const CString& GetBindTables() const { return m_strBindTables; }
    // The number of calculators one recalculation may start (bounds the work of any formula).
    void SetCalcBudget(long budget) { m_calcBudget = budget; }
    // The decimal mark the page's numbers are typed and shown with ('.' unless set; see
    // NumberText.h).
    void SetDecimalMark(char16_t mark) { m_mark = mark == u',' ? u',' : u'.'; }
    char16_t GetDecimalMark() const { return m_mark; }

    // The load pass; errors are reported to the host and end it (FALSE).
    BOOL Load(IDomDocument& document, const CPageStart& start);
    // Recalculation after a change of the event's target.
    void OnChange(IDomDocument& document, IDomEvent& event);
    // Checks the text a key press (or a paste) would put into the event's target against its
    // column; a refused key is prevented and beeped.
    void OnBeforeChange(IDomDocument& document, IDomEvent& event);
    // Grid buttons, row check boxes and selects. For a date button, the source index of the
    // element the calendar is for (the shell opens it); otherwise none.
    std::optional<int> OnMouseClick(IDomDocument& document, IDomEvent& event);
    // The fields and grid-table list of a post, process or jump.
    CPostedForm CollectPostFields(IDomDocument& document);
    // Before a post, process or jump: each number field's text read with the page's decimal mark
    // into the server's form, and each required field filled. The first field that fails gets its
    // message at the field and the focus, and the message is given back; nothing may be sent then.
    std::optional<CString> CheckPostFields(CPostedForm& posted);
    // The name a person knows the field by: its aria-label or title, the text of the element that
    // holds it alone, or of the table cell before its own; else the column's name (of the tag
    // field `tagName`) with a capital.
    static CString FieldLabel(IDomElement* field, const CString& tagName);
    // A failed post, process or jump: marks the field the error names (red, focused) and gives the
    // error with the field's message; RestoreFieldError puts the colours back after the dialog.
    CFieldErrorMarks MarkFieldError(IDomDocument& document, const CPostedForm& posted,
                                    const CBPException& error);
    void RestoreFieldError(const CFieldErrorMarks& marks);
    // Mark, report (the host returns when the user has seen it), restore.
    void ShowFieldError(IDomDocument& document, const CPostedForm& posted,
                        const CBPException& error);
    // The step history under the form (process and view modes).
    void BuildSignatureTable(IDomDocument& document);

    // The binder's operations.
    void CollectPageSourceFields(const std::shared_ptr<CPageIndex>& page,
                                 CFormFields& fields) const;
    void CollectPageTagFields(const std::shared_ptr<CPageIndex>& page, CFormFields& fields) const;
    void FillFieldValues(const std::shared_ptr<CPageIndex>& page, const CSysVariables& variables,
                         const CFormFields& fields, BOOL fillSelects, BOOL storedOnly);
    void FillViewValues(const std::shared_ptr<CPageIndex>& page, const CFormFields& fields);
    void PrepareFields(const std::shared_ptr<CPageIndex>& page);
    void FillSelectOptions(const CFormElement& select);
    void Recalculate(IDomDocument& document, IDomElement* changed);
    // The tables of the BindTables text, with their columns, from the table cache.
    void GetBoundTableDefs(CTableCache& tables) const;

    const CSysVariables& GetSysVariables() const { return m_sysVariables; }
    const CTableCache& GetTableCache() const { return m_tableCache; }
    const CFormTables& GetFormTables() const { return m_formTables; }
    const CFormPageModel& GetPageModel() const { return m_model; }
    CFormGrids& GetGrids() { return m_grids; }
    const CControlTexts& GetTexts() const { return m_texts; }

private:
    void Report(const CBPException& error) { m_host.ReportError(error); }
    // The column of the field's first tag field, or none (unknown or ambiguous).
    const CColumn* ColumnOfTag(const CString& tagName) const;
    bool IsRequired(const CColumn& column, IDomElement* field) const;
    // A stored or default value as the field shows it: numbers with the page's mark and the
    // field's decimals.
    CComVariant ShownValue(const CFormElement& element, const CComVariant& value) const;
    // The message beside each number and required field (an empty, hidden span after it), the
    // required fields marked: before the first value is shown.
    void AddFieldNotes(IDomDocument& document);
    // A view of a task: its fields are shown, not edited.
    void MakeReadOnly(IDomDocument& document);
    // The message at the field (empty: none); the field is marked invalid while it has one.
    void SetFieldMessage(IDomElement* field, const CString& text);
    CString NumberMessage(NumberFault fault, const CString& label) const;

    IFormServerConnector& m_server;
    IPageHost& m_host;
    const CControlTexts& m_texts;
    CString m_strBindTables;
    CPageStart m_start;
    CSysVariables m_sysVariables;
    CFormTables m_formTables;
    CFormPageModel m_model;
    CTableCache m_tableCache;
    CFormGrids m_grids;
    long m_calcBudget = CCalcContext::kDefaultBudget;
    char16_t m_mark = u'.';
    // The fields that show a message now (a key that is let in clears it without asking the
    // page).
    std::set<IDomElement*> m_messaged;
};

}  // namespace pelto
