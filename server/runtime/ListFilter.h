// The filter conditions and sort orders that clients send with the work-list and task queries.
// A client's text never reaches a statement: it is parsed into a small grammar and written back
// as SQL by the server, naming only the columns of the listed tables and their Z_ aliases.
//
//   filter    := or
//   or        := and { OR and }
//   and       := not { AND not }
//   not       := NOT not | "(" or ")" | predicate
//   predicate := operand compare operand | operand [NOT] LIKE operand | operand IS [NOT] NULL
//   compare   := = | <> | != | < | <= | > | >=
//   operand   := column | [table.]column | [column] | 'text' | N'text' | [-]digits[.digits]
//   order     := column [ASC | DESC] { , column [ASC | DESC] }
//
// Keywords and column names compare without regard to case (A-Z). Written back: column names as
// the table defines them (a Z_ alias as its expression), texts as N'...' with quotes doubled,
// numbers as given, a text compared with a date column as that date's stored number, and LIKE
// as lower(..) LIKE lower(..), without regard to case on every backend (on PostgreSQL with a
// deterministic collation, since its case-blind collation refuses LIKE). Anything else (an
// unknown or secret column, a function, a comment, a statement separator, a sub-query, an
// unmatched quote or bracket, a text of more than kMaxListText characters, nesting deeper than
// kMaxListDepth) fails with kErrListFilter or kErrListOrder.
#pragma once

#include <span>

#include "foundation/protocol/ErrorCodes.h"
#include "platform/db/Database.h"
#include "platform/text/String.h"
#include "platform/text/Types.h"

namespace tessaron::server {

inline constexpr int kMaxListText = 4000;
inline constexpr int kMaxListDepth = 32;

enum class ListColumnKind { Text, Number, Date };

struct ListColumn {
    const char16_t* table;  // the table that holds it; empty for a computed column
    const char16_t* name;
    ListColumnKind kind;
    const char16_t* expression;  // what is written for it; null: the name itself
};

// The columns of one query: the tables it lists and its computed columns.
using ListColumns = std::span<const ListColumn>;

// The tasks a user started: SYS_INST_TASKS and Z_TaskName.
ListColumns MyRequestColumns();
// The tasks a user may read: SYS_INST_TASKS, SYS_BPS_USERS joined by the initiator (without
// USER_PWD), Z_TaskName and Z_UserName.
ListColumns AccessibleTaskColumns();
// The steps a handler processed at a node: SYS_INST_PRCS.
ListColumns NodeHistoryColumns();

// The filter as SQL (empty for a blank text); throws CBPException kErrListFilter.
CString ListFilterSql(const CString& filter, ListColumns columns,
                      DbBackend backend = DbBackend::SQLite);
// The order as SQL (empty for a blank text); throws CBPException kErrListOrder.
CString ListOrderSql(const CString& order, ListColumns columns);

}  // namespace tessaron::server
