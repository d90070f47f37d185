#include "platform/time/Clock.h"  // IWYU pragma: export
