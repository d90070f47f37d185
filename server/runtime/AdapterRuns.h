// The data adapters of the adapter steps a processing made, split in two: what needs the request's
// connection and the caches (the XML text and file name filled in, the task's form values read,
// the stored passwords opened) is prepared inside the request on the worker; the transfer itself
// (FTP, HTTP, the other database) runs later on an adapter thread, still before the request
// commits, so that its failure rolls the step back.
#pragma once

#include "foundation/records/InstanceRecords.h"
#include "server/definitions/DefinitionRows.h"
#include "server/runtime/RuntimeCall.h"

namespace tessaron::server {

// Prepares the adapter of the node for the task and appends it to the work's adapter jobs; a node
// of no adapter type adds nothing. Failures of the preparation (a form table that cannot be read,
// a data source the profile does not name) are thrown at once.
void PrepareAdapter(RuntimeCall& rt, const CNode& node, const CBTask& task);

}  // namespace tessaron::server
