/*
 * Builds a route handler's replies: they all go through Send, which renders the body within the
 * site's document from the call's context.
 */
#include "web/server/SessionCall.h"

#include <algorithm>

#include "foundation/records/OrganisationRecords.h"
#include "web/server/RouteHelpers.h"
#include "web/server/WebPages.h"

namespace tessaron::web {

void Send(SessionCall& call, const CString& title, const CString& body, int status) {
    Html(call.response, RenderDocument(call.context, title, body), status);
}

void SendError(SessionCall& call, int status, DWORD code, const CString& text) {
    // The handler may have set a cookie or a redirect before it failed; neither may go out with
    // the error page.
    call.response.cookies.clear();
    call.response.headers.erase(
        std::remove_if(call.response.headers.begin(), call.response.headers.end(),
                       [](const http::HttpHeader& h) { return h.name == "Location"; }),
        call.response.headers.end());
    Send(call, Text(call.context.language, WebText::kError),
         RenderErrorBody(call.context, code, text), status);
}

void SendNotFound(SessionCall& call) {
    SendError(call, 404, 0, Text(call.context.language, WebText::kNotFound));
}

// A text of exactly `limit` passes: with 10, a length of 11 sends the 413. After false the reply
// is written, so the caller only returns.
bool WithinLimit(SessionCall& call, const CString& text, int limit, const CString& what) {
    if (text.GetLength() <= limit) return true;
    CString message;
    message.Format(Text(call.context.language, WebText::kTooLong), what.GetString(), limit);
    SendError(call, 413, 0, message);
    return false;
}

bool IsAdmin(const SessionCall& call) {
    return HasRight(call.User(), kRightUser);
}

}  // namespace tessaron::web
