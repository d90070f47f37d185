// Small helpers the route families share (WebApp.h): numbers and trimmed texts from a request,
// the longest texts kaServer's columns hold, and an HTML reply.
#pragma once

#include <string>

#include "platform/http/HttpServer.h"
#include "platform/text/String.h"
#include "platform/text/Types.h"

namespace tessaron::web {

// The longest texts the server's columns hold: names of actions and accounts, and memos.
inline constexpr int kNameLimit = 100;
inline constexpr int kMemoLimit = 4000;
inline constexpr int kPasswordLimit = 255;

// The text as a CString without white space at its ends.
CString Trimmed(const std::string& text);

// A number of at most nine decimal digits; `fallback` for anything else (empty, a sign, more).
LONG NumberOf(const std::string& text, LONG fallback);

// The response as an HTML page with this status.
void Html(http::HttpResponse& response, const CString& html, int status);

// kaServer's refusal of a posted field (a required field left empty, a value its column cannot
// hold: kErrEmptyValue to kErrValueTooLong) as the page says it: the field's name as a person reads
// it
// ("leaverequests.reason" is "Reason"), no code. Empty for any other error.
CString FieldErrorText(const CString& language, DWORD code, const CString& serverText);

// The response as the plain 403 every refused post gets.
void Forbidden(http::HttpResponse& response);

// True when `next` is a path of this site ("/..." but not "//..." or "/\..."), without control
// characters: a redirect to it cannot leave the site.
bool IsLocalPath(const CString& next);

}  // namespace tessaron::web
