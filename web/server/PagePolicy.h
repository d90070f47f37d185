// The Content-Security-Policy of the tier's answers. Every page runs only the site's own served
// scripts, styles and images, posts forms only to the site, and is framed by nobody. A form page
// also compiles the form control's WebAssembly module and talks to its bridge, and runs the
// stored form's own inline scripts, event handlers and style attributes, each named by its
// SHA-256 digest: the form's author wrote them, and nothing else inline runs.
#pragma once

#include <string>
#include <string_view>

namespace tessaron::web {

// The policy of every page but a form page.
const std::string& SitePolicy();

// The policy of a served form page (its whole HTML, UTF-8).
std::string FormPagePolicy(std::string_view pageHtml);

}  // namespace tessaron::web
