// The look of the web tier: its stylesheets (packed by the build from the pieces in assets/, see
// web/server/CMakeLists.txt), the site's icon and the small images its pages draw (the folder
// tree's joints and folders, a report's sort arrows), all served by the tier itself.
#pragma once

#include <string>

namespace tessaron::web {

// The stylesheet every page of the site links (served as "<prefix>/style.css").
const std::string& StyleSheet();

// The stylesheet of a stored form's page ("<prefix>/form.css"): the site's header and way back,
// the form control's panel and dialogs in the site's look, and the form's own fields in it where
// the form's styles say nothing else (the form's own rules come later and win).
const std::string& FormStyleSheet();

// The site's icon as an ICO file (32 x 32, "<prefix>/favicon.ico").
const std::string& FavIcon();

// The image of that file name (as the pages name them, "at_tb.gif", "up.gif", a signature
// table's "line2.gif" ...) as SVG; false for any other name.
bool PageImage(const std::string& name, std::string& svg);

}  // namespace tessaron::web
