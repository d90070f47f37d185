// How the server process keeps its memory. A server builds large lists again and again (every
// user of the organisation, a long work list); by default the C library hands each large block
// back to the system when it is freed, so the next request faults in fresh pages for the same
// work, which costs far more than the work itself on some virtual machines.
//
// Thread safety: call once at the start of main, before other threads run.
#pragma once

namespace tessaron {

// Freed memory stays with the process for its next requests: blocks up to 32 MiB come from the
// heap instead of mappings of their own, and the heap is given back only past 128 MiB free.
void KeepFreedMemoryForReuse();

}  // namespace tessaron
