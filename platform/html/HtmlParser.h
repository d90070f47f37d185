// HtmlParser: reads an HTML page as a browser's parser does (the HTML5 tree-building rules: the
// implied html, head and body, table bodies, misnested tags mended) and hands its element tree
// to a sink in document order. Gumbo does the parsing; nothing above this folder sees it.
//
// The walk is iterative, so a page nested however deep cannot exhaust the stack. Comments,
// the doctype and processing instructions are not handed on.
//
// Thread safety: parses share nothing; one sink is called on the caller's thread.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessaron {

class HtmlSink {
public:
    virtual ~HtmlSink() = default;
    // An element: its tag (HTML tags lower case, as the parser normalises them; an unknown tag as
    // written) and its attributes in source order (names lower case, values decoded), UTF-8.
    virtual void StartElement(
        std::string_view tag,
        const std::vector<std::pair<std::string, std::string>>& attributes) = 0;
    // The end of the last element started.
    virtual void EndElement() = 0;
    // Text inside the current element (white space included), UTF-8, character references
    // decoded.
    virtual void Text(std::string_view text) = 0;
};

// Parses the page (UTF-8) and calls the sink for the children of its html element: the sink sees
// head and body (and what the page put beside them), not the html element itself.
void ParseHtml(std::string_view html, HtmlSink& sink);

}  // namespace tessaron
