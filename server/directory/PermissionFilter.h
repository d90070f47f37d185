// The task filter of a user: an SQL condition on SYS_INST_TASKS that selects the tasks of the
// given workflows whose initiators the user may read, by the workflows' permission elements.
#pragma once

#include "foundation/records/Records.h"
#include "platform/containers/Arrays.h"
#include "platform/db/Database.h"
#include "platform/text/String.h"

namespace tessaron::server {

class CUser;
class CUsers;
class CWorkflows;

// Bits of the read right in a permission element's flag word.
inline constexpr LONG kAllowReadBit = 0x2;
inline constexpr LONG kDenyReadBit = 0x20000;
// The longest piece of a filter text in one reply block.
inline constexpr int kFilterPieceLength = 7892;

// One term per workflow, in list order, joined by " or " and enclosed in " (" and ") "; empty for
// an empty list. A term requires the task's category and name and, when the permissions restrict
// readers, an initiator among the accounts of `users` that the user may read.
CString FlowsFilterString(int slot, Connection& conn, const CUser& user,
                          const CWorkflows& workflows, const CUsers& users);

// The text cut into pieces of at most kFilterPieceLength characters, in order (none for "").
CStringArray SplitFilterText(const CString& text);

}  // namespace tessaron::server
