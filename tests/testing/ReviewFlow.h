// A small workflow saved through the client library, for the tests and benchmarks that run whole
// commands against a kaServer: Start (the initiator) --Submit--> Review (one handler, who may
// forward the step and send it back) --Approve--> End. Everyone may start, read and trace its
// tasks.
#pragma once

#include "foundation/client/BPConnection.h"
#include "foundation/client/Workflow.h"
#include "platform/text/String.h"

namespace tessaron::testing {

// Saves the workflow `category`\`name` (the category is made too) on sa's connection; `reviewer`
// handles its Review steps.
client::CWorkflow SaveReviewFlow(const client::CBPConnection& sa, const CString& category,
                                 const CString& name, const CString& reviewer);

}  // namespace tessaron::testing
