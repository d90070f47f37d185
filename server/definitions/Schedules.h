// Schedules (SYS_BPS_SCHEMAS): a workflow started daily, weekly, monthly, yearly or once at an
// hour and minute, one task per receiver (user elements of category "Schema"). The timer's pass
// asks IsDue with the current time and starts the due ones.
#pragma once

#include "foundation/protocol/ErrorCodes.h"
#include "platform/db/Database.h"
#include "platform/time/OleDateTime.h"
#include "server/definitions/DefinitionRows.h"

namespace tessaron::server {

namespace schema {
// A copy of the cached schedule; an empty one when there is none of that name.
CSchema Open(int slot, Connection& conn, const CString& name);
// Start date cut to its day; the row without a last start; the receivers stored in order.
void Insert(Connection& conn, CSchema& schedule, CUserElements& receivers, int unused);
// Every column but the name; the receivers replaced when a list is given.
void Update(Connection& conn, CSchema& schedule, CUserElements* receivers);
void Delete(Connection& conn, const CBSchema& schedule);
// Nothing when the new name equals the current one without regard to case.
void Rename(Connection& conn, const CBSchema& schedule, const CString& newName, int unused);
void GetUserElements(int slot, Connection& conn, const CBSchema& schedule,
                     CUserElements& receivers);

BOOL HasLastInstance(const CBSchema& schedule);
// Whether the schedule should start at `now`: active, on or after its start day, on a day its
// cycle names, at or after its hour and minute, and not started since then.
BOOL IsDue(const CBSchema& schedule, const COleDateTime& now);
}  // namespace schema

namespace schemas {
void Open(int slot, Connection& conn, CSchemas& schedules);
void Delete(Connection& conn, const CSchemas& schedules);
}  // namespace schemas

}  // namespace tessaron::server
