/*
 * Works out from the page alone which tables, columns and posted names it uses. One collection of
 * the page's elements yields the bound tables, then the stored fields, then what the tags and
 * select lists name. Names are compared without regard to case, both when the lists are built and
 * when they are asked.
 */
#include "web/formcontrol/core/PageModel.h"

#include <algorithm>

#include "web/formcontrol/core/FormGrid.h"

namespace pelto {

namespace {

// The first spelling met is kept: "orders.id" adds nothing after "Orders.ID".
void AddUnique(std::vector<CString>& list, const CString& name) {
    if (name.IsEmpty()) return;
    for (const CString& n : list) {
        if (n.CompareNoCase(name) == 0) return;
    }
    list.push_back(name);
}

BOOL Holds(const std::vector<CString>& list, const CString& name) {
    return std::any_of(list.begin(), list.end(),
                       [&](const CString& n) { return n.CompareNoCase(name) == 0; })
               ? TRUE
               : FALSE;
}

}  // namespace

// Tables that occur just as stored or select tables are not in this list.
CString CFormPageModel::GetCachedTables() const {
    return CTables(CFormTables(fieldTables, gridTables).GetAllTables()).ToString();
}

BOOL CFormPageModel::HasTable(const CString& table) const {
    for (const CTables* list : {&fieldTables, &gridTables, &storedTables, &selectTables}) {
        if (list->Find(table) >= 0) return TRUE;
    }
    return FALSE;
}

BOOL CFormPageModel::HasColumn(const CString& column) const {
    return Holds(columns, column);
}
BOOL CFormPageModel::HasTagName(const CString& name) const {
    return Holds(tagNames, name);
}

CFormPageModel ComputePageModel(const std::shared_ptr<CPageIndex>& page, const CString& bindTables,
                                const CSysVariables& variables) {
    CFormPageModel model;
    const CFormElements all = CFormElements::Collect(page, FALSE);
    all.CollectTables(bindTables, variables, model.fieldTables, model.gridTables);

    // The fields whose stored rows the page shows, as the load pass collects them before any
    // column is known: a bare name is completed only through a formBindTable around it.
    CFormFields fields;
    const CTableCache noColumns;
    all.CollectSourceFields(noColumns, fields);
    all.CollectTagFields(fields);
    CFormFields stored;
    for (const CFormField& f : fields) {
        // A system variable has no stored row; left in, its name could be taken for a table to
        // read.
        if (!CDataSource::Parse(f.Name).IsSystemVariable(variables)) stored.Add(f);
    }
    stored.GetTables(model.storedTables);
    for (const CFormField& f : stored) {
        // A name without a table cannot be matched as "table.column", so it is left out.
        if (f.Name.Find(u'.') >= 0) AddUnique(model.columns, f.Name);
    }
    for (const CFormElement& e : all) {
        if (!e.HasElement()) continue;
        for (const CString& name : page->TagNames(e.GetSourceIndex()))
            AddUnique(model.tagNames, name);
        if (!e.IsSelect()) continue;
        const CString table = e.GetSelectBindTable();
        // Without a table the select reads nothing from the server and adds nothing here.
        if (table.IsEmpty()) continue;
        model.selectTables.AddName(table);
        // CTables serves here to split the list of value columns, which may name several.
        for (const CTable& column : CTables(e.GetSelectValueColumn()))
            AddUnique(model.columns, table + u"." + column.Name);
        AddUnique(model.columns, table + u"." + e.GetSelectDisplayColumn());
    }
    return model;
}

CFormPageModel ComputePageModel(IDomDocument& document, const CString& bindTables,
                                const CSysVariables& variables) {
    return ComputePageModel(std::make_shared<CPageIndex>(document), bindTables, variables);
}

}  // namespace pelto
