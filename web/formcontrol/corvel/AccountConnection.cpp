/*
 * Logs in over a new link with a single account field and keeps the account name found in the
 * server's reply.
 */
#include "web/formcontrol/corvel/AccountConnection.h"

#include "foundation/client/Exchange.h"
#include "foundation/client/User.h"

namespace pelto {

void CAccountConnection::OpenByAccount(const CString& host, const CString& account, unsigned port) {
    using namespace tessaron::client;
    _ZOpen(host, port);
    Request request(tessaron::protocol::kLoginTrusted);
    request.Params({account});
    CPackage reply;
    try {
        reply = SendAndReceive(*this, request.Package());
        ThrowIfError(reply);
    } catch (...) {
        // The link goes down first and the rethrow then passes the original exception on.
        Close();
        throw;
    }
    CUser user;
    LoadRecord(user, reply, tessaron::protocol::kLoginTrusted);
    m_strAccount = user.USER_Account;
}

}  // namespace pelto
