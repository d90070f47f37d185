// The page's mode from the control's properties: 2 processes the step ProcID, 3 views the task
// TaskID, 1 starts a task of the workflow WfCat, WfName.
#pragma once

#include "platform/text/String.h"
#include "platform/text/Types.h"

namespace pelto {

inline constexpr int kModeStart = 1;
inline constexpr int kModeProcess = 2;
inline constexpr int kModeView = 3;

// A property text as a number: decimal digits '0'..'9' only (no sign, blank or hexadecimal
// digit), else -1. A value beyond a 32-bit number is no number either: no step or task has it.
LONG PropertyNumber(const CString& text);

// ProcID a number: 2; else TaskID a number: 3; else 1.
int PageMode(const CString& procId, const CString& taskId);

}  // namespace pelto
