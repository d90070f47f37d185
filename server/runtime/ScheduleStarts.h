// Starting a schedule: one task of its workflow per receiver (the receiver as initiator, the
// schedule's priority), the scheduled-start notice to each, and the start time recorded so that
// the schedule is not due again before its next target time.
#pragma once

#include "server/definitions/DefinitionRows.h"
#include "server/runtime/RuntimeCall.h"

namespace tessaron::server {

// Starts the schedule now (the runtime's clock) inside the work's transaction: its receivers are
// resolved without a task, those without an account and repeated accounts dropped; the notices
// go to the work's list (sent after its commit). A schedule whose receivers resolve to nobody
// still records its start. Throws CBPException when a task cannot be created.
void StartSchedule(RuntimeCall& rt, CSchema& schedule);
// Locks the schedule's row until the work's transaction ends and reads its start time as stored
// now (the caches may lag behind another transaction's start); true when it is still due, so that
// no two transactions start one schedule for the same target time.
bool ClaimSchedule(RuntimeCall& rt, CSchema& schedule);

}  // namespace tessaron::server
