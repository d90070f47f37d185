// The tier's routes as tables, one per family, each in the family's own file beside its
// handlers: a route is added by writing its handler and its row there. WebApp::Register adds
// every family of its table (kFamilies, WebApp.cpp) to the HTTP server beneath the path prefix.
//
//   LoginRoutes.cpp     logging in and off
//   WorkRoutes.cpp      the work list, task lists, starting, processing, a task, the organisation
//   FormRoutes.cpp      stored forms' pages, the form control's files, attachments
//   ReportRoutes.cpp    reports and statistics
//   SettingsRoutes.cpp  an account's settings and the administrator's posts
//   SiteFiles.cpp       the style sheets, the form page's script, the icon and the images
#pragma once

#include <span>

#include "platform/http/HttpServer.h"
#include "web/server/SessionCall.h"

namespace tessaron::web {

class WebApp;

// How a row's path is matched: the path itself; every path beneath it; or the path itself and,
// under a path prefix, also at the site's root (browsers ask the root for the site's icon).
enum class Match { kExact, kPrefix, kAlsoAtSiteRoot };

// A page of a session: it runs within the session (WebApp::InSession), on its connection; a
// request without a session is sent to the login page (a post: 403).
struct PageRoute {
    const char* method;
    const char* path;  // beneath the path prefix
    void (*handler)(SessionCall& call);
    Match match = Match::kExact;
};

// A route open to anyone: logging in and off, and the files that hold no secret.
struct OpenRoute {
    const char* method;
    const char* path;  // beneath the path prefix
    void (*handler)(WebApp& app, const http::HttpRequest& request, http::HttpResponse& response);
    Match match = Match::kExact;
};

// A family's routes.
struct RouteFamily {
    std::span<const PageRoute> pages;
    std::span<const OpenRoute> open = {};
};

RouteFamily LoginRoutes();
RouteFamily WorkRoutes();
RouteFamily FormRoutes();
RouteFamily ReportRoutes();
RouteFamily SettingsRoutes();
RouteFamily SiteFileRoutes();

}  // namespace tessaron::web
