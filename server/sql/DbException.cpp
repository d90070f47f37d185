#include "server/sql/DbException.h"

#include "platform/log/EventLog.h"

namespace tessaron::server {

CBPException DbException(const tessaron::DbError& error, const CString& context) {
    if (!context.IsEmpty())
        tessaron::LogComError(error.Code(), error.Source().ToUtf8(), error.Description().ToUtf8(),
                              context.ToUtf8());
    return CBPException(error.Source(), static_cast<DWORD>(error.Code()), error.Description());
}

void ThrowFromDbError(const tessaron::DbError& e, const CString* context) {
    // A write sent with a later statement failed there: the log names the write.
    if (context != nullptr && !e.Statement().empty())
        throw DbException(e, CString::FromUtf8(e.Statement()));
    throw DbException(e, context ? *context : CString());
}

}  // namespace tessaron::server
