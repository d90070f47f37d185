// The script a stored form's page runs before its own (served as "<prefix>/form-page.js"): it
// makes the page's form control from what the panel element carries and queues the page's onload
// until the control's module is ready. A served file, as every script of the site: the pages run
// no script written into them by the tier.
#pragma once

#include <string>

namespace tessaron::web {

const std::string& FormPageScript();

}  // namespace tessaron::web
