// One call of a session's page and the replies every route family sends with it: a page, an
// error page, "not found", and the check of a posted text's length. WebApp::InSession makes the
// call (the session found, a post's CSRF token checked, the page's context filled) and runs the
// route's handler on the session's server connection.
#pragma once

#include <memory>

#include "foundation/client/BPConnection.h"
#include "foundation/client/User.h"
#include "platform/http/HttpServer.h"
#include "platform/text/String.h"
#include "platform/text/Types.h"
#include "web/pageobjects/RequestReaders.h"
#include "web/pageobjects/WebSession.h"
#include "web/server/PageContext.h"
#include "web/server/ServerLink.h"

namespace tessaron::web {

class WebApp;

// One call of a route within a session.
struct SessionCall {
    WebApp& app;
    const http::HttpRequest& request;
    http::HttpResponse& response;
    std::shared_ptr<WebSession> session;
    std::shared_ptr<ServerLink> link;
    PageContext context;
    PageRequest page;
    client::CBPConnection& Connection() const { return link->Connection(); }
    const client::CUser& User() const { return link->User(); }
};

// The page in the site's document.
void Send(SessionCall& call, const CString& title, const CString& body, int status = 200);
// The error page (no cookie, no redirect): the code (when not 0) and the text.
void SendError(SessionCall& call, int status, DWORD code, const CString& text);
// SendError with the page's "not found" text.
void SendNotFound(SessionCall& call);
// False (with a 413 page naming the limit) when the text is longer than `limit` characters.
bool WithinLimit(SessionCall& call, const CString& text, int limit, const CString& what);
// True in an administrator's session (the right to manage users); kaServer decides again.
bool IsAdmin(const SessionCall& call);

}  // namespace tessaron::web
