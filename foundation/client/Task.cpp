#include "foundation/client/Task.h"

#include "foundation/client/BPConnection.h"
#include "foundation/client/Exchange.h"

BOOL CTask::IsFormInputed(const CBPConnection& connection, const CBForm& form,
                          const CBProc* step) const {
    const CBProc none;
    CPackage reply = tessaron::Request(0x101D0C)
                         .Item(*this)
                         .Item(form)
                         .Item(step != nullptr ? *step : none)
                         .Exchange(connection);
    return tessaron::ReplyCode(reply) == tessaron::kReplyTrue ? TRUE : FALSE;
}
