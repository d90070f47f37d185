// The notice texts of older installations. Versions before this one seeded bare notice texts
// ("New step" / "A new step is waiting for you.") that name neither the workflow nor the task
// and link nowhere; an upgrade replaces each of them that still holds that old text with this
// version's default. A text an administrator changed is left as it is.
#pragma once

#include "platform/db/Database.h"

namespace tessaron::server {

// The old default of a notice text (codes 201-218 and their Chinese variants 10201-10218), or
// null for a code that never had one.
const char16_t* OldNoticeText(int code);

// Sets every notice text whose stored value is exactly its old default to the current default
// (in the caller's transaction, if any); returns the number of settings changed. Throws DbError.
long UpgradeNoticeTexts(Connection& connection);

}  // namespace tessaron::server
