// The site's own files (Routes.h), open to anyone: they hold no secret, and the login page uses
// them. The style sheets, the form page's script and the icon, served as they are; the images by
// their names, also where a form page's own markup names them relative to the page
// ("img/line2.gif" beside "/forms/...").
#include <string>

#include "web/server/FormPageScript.h"
#include "web/server/Routes.h"
#include "web/server/WebApp.h"
#include "web/server/WebStyle.h"

namespace tessaron::web {
namespace {

constexpr char kCss[] = "text/css; charset=utf-8";

void Asset(http::HttpResponse& response, const char* type, const std::string& content) {
    response.contentType = type;
    response.body = content;
}

void StyleSheetFile(WebApp&, const http::HttpRequest&, http::HttpResponse& response) {
    Asset(response, kCss, StyleSheet());
}

void FormStyleSheetFile(WebApp&, const http::HttpRequest&, http::HttpResponse& response) {
    Asset(response, kCss, FormStyleSheet());
}

void FormPageScriptFile(WebApp&, const http::HttpRequest&, http::HttpResponse& response) {
    Asset(response, "text/javascript; charset=utf-8", FormPageScript());
}

void FavIconFile(WebApp&, const http::HttpRequest&, http::HttpResponse& response) {
    Asset(response, "image/x-icon", FavIcon());
}

// The image named by the request's path beneath `folder`.
void ServeImage(const http::HttpRequest& request, http::HttpResponse& response,
                const std::string& folder) {
    if (!PageImage(request.path.substr(folder.size()), response.body)) {
        response.status = 404;
        response.contentType = "text/plain; charset=utf-8";
        response.body = "404 Not Found\n";
        return;
    }
    response.contentType = "image/svg+xml";
}

void ImageFile(WebApp& app, const http::HttpRequest& request, http::HttpResponse& response) {
    ServeImage(request, response, app.PathOf("/img/"));
}

void FormImageFile(WebApp& app, const http::HttpRequest& request, http::HttpResponse& response) {
    ServeImage(request, response, app.PathOf("/forms/img/"));
}

constexpr OpenRoute kOpen[] = {
    {"GET", "/style.css", &StyleSheetFile},
    {"GET", "/form.css", &FormStyleSheetFile},
    {"GET", "/form-page.js", &FormPageScriptFile},
    {"GET", "/favicon.ico", &FavIconFile, Match::kAlsoAtSiteRoot},
    {"GET", "/img/", &ImageFile, Match::kPrefix},
    {"GET", "/forms/img/", &FormImageFile, Match::kPrefix},
};

}  // namespace

RouteFamily SiteFileRoutes() {
    return {{}, kOpen};
}

}  // namespace tessaron::web
