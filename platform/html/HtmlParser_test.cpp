/*
 * Checks the walk by rendering the sink calls as a string and comparing it with expected outlines,
 * while a depth counter confirms that starts and ends balance. One test covers the parser's
 * repairs on small pages, the other a deeply nested page.
 */
#include "platform/html/HtmlParser.h"

#include <gtest/gtest.h>

#include <string>

namespace tessaron {
namespace {

// Writes the tree back as a bracketed outline: <tag a=v>text</>.
class Outline : public HtmlSink {
public:
    void StartElement(std::string_view tag,
                      const std::vector<std::pair<std::string, std::string>>& attributes) override {
        out += "<" + std::string(tag);
        for (const auto& [name, value] : attributes) out += " " + name + "=" + value;
        out += ">";
        ++depth;
        maxDepth = std::max(maxDepth, depth);
    }
    void EndElement() override {
        out += "</>";
        --depth;
    }
    void Text(std::string_view text) override { out += text; }

    std::string out;
    int depth = 0;
    int maxDepth = 0;
};

TEST(HtmlParser, BuildsTheTreeABrowserBuilds) {
    struct Case {
        const char* html;
        const char* outline;
    };
    // In the fourth case </b> also ends the open i, which the parser opens again for y, so i
    // appears twice in the outline. An attribute without a value, such as selected, has an empty
    // one and prints as "selected=".
    const Case kCases[] = {
        {"x", "<head></><body>x</>"},
        {"<table><tr><td>1</table>", "<head></><body><table><tbody><tr><td>1</></></></></>"},
        {"<P CLASS=A>a &amp; b<!-- no --><myTag Id=\"k\">",
         "<head></><body><p class=A>a & b<myTag id=k></></></>"},
        {"<title>t</title><b><i>x</b>y</i>", "<head><title>t</></><body><b><i>x</></><i>y</></>"},
        {"<select><option value=1 selected>one</select>",
         "<head></><body><select><option value=1 selected=>one</></></>"},
    };
    for (const Case& c : kCases) {
        Outline outline;
        ParseHtml(c.html, outline);
        EXPECT_EQ(outline.out, c.outline) << c.html;
        EXPECT_EQ(outline.depth, 0);
    }
}

TEST(HtmlParser, DeepNestingDoesNotExhaustTheStack) {
    std::string html;
    // No div is closed in the source; the parser ends them at the end of input, so the depth must
    // still return to 0.
    for (int i = 0; i < 5000; ++i) html += "<div>";
    Outline outline;
    ParseHtml(html, outline);
    EXPECT_EQ(outline.depth, 0);
    EXPECT_GT(outline.maxDepth, 1000);
}

}  // namespace
}  // namespace tessaron
