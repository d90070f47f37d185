// The look of the web tier: its one stylesheet and the small images its pages draw (the folder
// tree's joints and folders, a report's sort arrows), all served by the tier itself as text.
#pragma once

#include <string>

namespace tessaron::web {

// The stylesheet every page links (served as "<prefix>/style.css").
const std::string& StyleSheet();

// The image of that file name (as the pages name them, "at_tb.gif", "up.gif" ...) as SVG; false
// for any other name.
bool PageImage(const std::string& name, std::string& svg);

}  // namespace tessaron::web
