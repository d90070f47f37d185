// The server's CBPException from a database error: code, source and description of the error,
// extra -1. With a context (the statement that failed) it also writes event 0xC0009C4D with the
// code, source, description and context, so that a failing statement is both answered and logged.
#pragma once

#include "foundation/records/BPException.h"
#include "platform/db/Database.h"

namespace tessaron::server {

CBPException DbException(const tessaron::DbError& error, const CString& context = CString());

// Throws the server's CBPException for a database failure; with a context (the statement) the
// failure is logged as well.
[[noreturn]] void ThrowFromDbError(const tessaron::DbError& e, const CString* context);

}  // namespace tessaron::server
