// A form page's HTML as the engine's memory document, built as a browser builds the page's tree
// (platform/html). The web tier reads a stored form file through it (the page's model); the
// engine's tests read their fixtures through it.
#pragma once

#include <memory>
#include <string_view>

#include "web/formcontrol/core/MemoryDom.h"

namespace pelto {

// The page of the HTML text (UTF-8); its root is the html element.
std::unique_ptr<MemoryDocument> ParseHtmlDocument(std::string_view html);

}  // namespace pelto
