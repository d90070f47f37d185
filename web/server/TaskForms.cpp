/*
 * Finds a step's form and reads the forms behind a task's data, going through the app's copies for
 * a form's content.
 */
#include "web/server/TaskForms.h"

#include <string>

#include "foundation/client/Form.h"
#include "web/server/FileCopies.h"
#include "web/server/PageBook.h"
#include "web/server/WebApp.h"

namespace tessaron::web {

CString StepFormFile(SessionCall& call, const client::CProc& step) {
    // A finished step carries its form's name, so only an open one asks the server for its node.
    if (step.PRC_Finished) return step.PRC_FormFile;
    return step.GetNode(call.Connection()).GetFormFile(call.Connection());
}

bool FormBindsTables(SessionCall& call, const CString& name) {
    return call.app.Copies().FormBindsTables(call.Connection(), name);
}

TaskDataView TaskDataOf(SessionCall& call, const client::CTask& task) {
    return ReadTaskData(
        call.Connection(), task,
        [&](const CString& name, std::string& text) {
            // A name that is not plain, or that CForm would change, is never read; ReadTaskData
            // then skips that form.
            if (!IsPlainName(name) || client::CForm(name).GetFileName() != name) return false;
            bool changed = false;
            try {
                return call.app.Copies().ReadForm(call.Connection(), name, text, changed);
            } catch (const CBPException& e) {
                // ReadTaskData calls this reader outside its own try blocks, so an error rethrown
                // here ends the whole read.
                if (!IsPageLocalError(e.GetErrCode())) throw;
                return false;  // a form the server no longer has shows no data
            }
        },
        call.context.decimal);
}

}  // namespace tessaron::web
