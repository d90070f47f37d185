// The forms of a step and a task as the work pages and the form pages see them: a step's form,
// whether a stored form binds tables (then only its own page may post it), and a task's
// submitted data read from its forms through the tier's copies.
#pragma once

#include "foundation/client/Instances.h"
#include "platform/text/String.h"
#include "web/server/SessionCall.h"
#include "web/server/TaskData.h"

namespace tessaron::web {

// The form of a step: the one it was processed with, or while it is open its node's current
// form (empty when none).
CString StepFormFile(SessionCall& call, const client::CProc& step);
// True when the stored form binds tables (fields it posts, grids): the tier's own pages would
// post it empty, so they send the user to the form's page instead.
bool FormBindsTables(SessionCall& call, const CString& name);
// The task's submitted data, from the forms its steps were sent with (TaskData.h).
TaskDataView TaskDataOf(SessionCall& call, const client::CTask& task);

}  // namespace tessaron::web
