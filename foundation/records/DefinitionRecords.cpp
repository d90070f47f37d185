/*
 * Builds a workflow record from its full name, resetting the fields before filling the names.
 */
#include "foundation/records/DefinitionRecords.h"

CBWorkflow::CBWorkflow(const CString& fullName) {
    Reset();
    const int pos = fullName.Find(u'\\');
    if (pos < 0) {
        WF_Name = fullName;
    } else {
        WF_Cat = fullName.Left(pos);
        WF_Name = fullName.Mid(pos + 1);
    }
}
