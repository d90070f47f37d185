/*
 * Parses a page into a Gumbo tree and walks it depth first with an explicit stack, turning nodes
 * into sink calls. An element's start call comes before the calls for its children and its end
 * call after them. The tree is freed when the walk returns, so a sink must copy any text it wants
 * to keep.
 */
#include "platform/html/HtmlParser.h"

#include <gumbo.h>

#include <memory>
#include <string>

namespace tessaron {

namespace {

// Gumbo has no name for a tag it does not know, so the name is cut out of the source text: <myTag
// Id="k"> gives myTag, with its case kept.
std::string TagOf(const GumboElement& element) {
    if (element.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(element.tag);
    GumboStringPiece original = element.original_tag;
    gumbo_tag_from_original_text(&original);
    return std::string(original.data, original.length);
}

// The children of an element or template node.
const GumboVector& ChildrenOf(const GumboNode* node) {
    return node->v.element.children;
}

struct OutputFree {
    void operator()(GumboOutput* output) const {
        gumbo_destroy_output(&kGumboDefaultOptions, output);
    }
};

}  // namespace

void ParseHtml(std::string_view html, HtmlSink& sink) {
    std::unique_ptr<GumboOutput, OutputFree> output(
        gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size()));
    if (!output || output->root == nullptr) return;

    // One frame per open element: the node and the index of its next child.
    struct Frame {
        const GumboNode* node;
        unsigned next;
    };
    std::vector<Frame> open = {{output->root, 0}};
    std::vector<std::pair<std::string, std::string>> attributes;
    while (!open.empty()) {
        // The push_back below may move the frames and leave this reference dangling, so next is
        // advanced before the push and top is not used after it.
        Frame& top = open.back();
        const GumboVector& children = ChildrenOf(top.node);
        if (top.next >= children.length) {
            // The html element itself is not handed on.
            if (open.size() > 1) sink.EndElement();
            open.pop_back();
            continue;
        }
        const auto* child = static_cast<const GumboNode*>(children.data[top.next++]);
        switch (child->type) {
            case GUMBO_NODE_TEXT:
            case GUMBO_NODE_WHITESPACE:
            case GUMBO_NODE_CDATA:
                sink.Text(child->v.text.text);
                break;
            case GUMBO_NODE_ELEMENT:
            case GUMBO_NODE_TEMPLATE: {
                const GumboElement& element = child->v.element;
                // One vector serves every element in turn, so a sink that keeps attributes must
                // copy them.
                attributes.clear();
                for (unsigned i = 0; i < element.attributes.length; ++i) {
                    const auto* a = static_cast<const GumboAttribute*>(element.attributes.data[i]);
                    attributes.emplace_back(a->name, a->value);
                }
                sink.StartElement(TagOf(element), attributes);
                open.push_back({child, 0});
                break;
            }
            default:
                break;  // comments, the document node
        }
    }
}

}  // namespace tessaron
