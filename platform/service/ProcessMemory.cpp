#include "platform/service/ProcessMemory.h"

#include <malloc.h>

namespace tessaron {

void KeepFreedMemoryForReuse() {
    // The largest threshold glibc accepts for its own mappings on 64-bit systems.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 128 * 1024 * 1024);
}

}  // namespace tessaron
