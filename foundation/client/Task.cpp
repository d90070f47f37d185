/*
 * Asks the server whether a form was already stored for a task and turns the reply code into a
 * BOOL.
 */
#include "foundation/client/Task.h"

#include "foundation/client/BPConnection.h"
#include "foundation/client/Exchange.h"

using namespace tessaron::protocol;

namespace tessaron::client {

BOOL CTask::IsFormInputed(const CBPConnection& connection, const CBForm& form,
                          const CBProc* step) const {
    // Stands in for a missing step, so the request carries three items in the same order either
    // way.
    const CBProc none;
    CPackage reply = Request(request::kTaskIsFormInputed)
                         .Item(*this)
                         .Item(form)
                         .Item(step != nullptr ? *step : none)
                         .Exchange(connection);
    return ReplyCode(reply) == kReplyTrue ? TRUE : FALSE;
}

}  // namespace tessaron::client
