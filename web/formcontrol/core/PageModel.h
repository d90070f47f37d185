// The page model: what a form page may read from the server and post to it, as a pure function
// of the page (its document, the control's BindTables text and the names of the system
// variables). The engine reads only the model's tables. The web tier does not compute the model:
// kaServer's form-data checks (no system table, each value fits its column) bound what a post
// may write.
#pragma once

#include <vector>

#include "web/formcontrol/core/FormElement.h"

namespace pelto {

struct CFormPageModel {
    CTables fieldTables;   // tables of the bound fields and of tables outside grids
    CTables gridTables;    // tables of the FORMGRID tables
    CTables storedTables;  // tables whose stored rows the page shows (process and view modes)
    CTables selectTables;  // tables whose rows fill select lists
    // Every "table.column" the page names: stored fields, posted fields, select columns.
    std::vector<CString> columns;
    // The fields the page posts (formDataTag names).
    std::vector<CString> tagNames;

    // Field tables, then grid tables, as one "," list: the table cache of the page.
    CString GetCachedTables() const;
    // One of the model's tables (without regard to case).
    BOOL HasTable(const CString& table) const;
    BOOL HasColumn(const CString& column) const;
    BOOL HasTagName(const CString& name) const;
};

CFormPageModel ComputePageModel(const std::shared_ptr<CPageIndex>& page, const CString& bindTables,
                                const CSysVariables& variables);
CFormPageModel ComputePageModel(IDomDocument& document, const CString& bindTables,
                                const CSysVariables& variables);

}  // namespace pelto
