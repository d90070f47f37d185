/*
 * Parses XML into a pugixml tree owned by the document and hands out elements that are bare
 * pointers into that tree. An element is therefore usable only while its document lives and until
 * the next LoadText, which replaces the tree. Names are turned into UTF-8 for comparing, and
 * results back into UTF-16.
 */
#include "platform/xml/XmlDocument.h"

#include <pugixml.hpp>

namespace tessaron::xml {
namespace {

// Rebuilds a pugixml handle from the stored pointer. The const_cast is needed because the handle
// takes a non-const pointer; the callers here only read.
pugi::xml_node Node(const void* p) {
    return pugi::xml_node(static_cast<pugi::xml_node_struct*>(const_cast<void*>(p)));
}

// Appends text depth first, which keeps document order: <table>t2<b>x</b></table> gives "t2x".
// Comments and other node types add nothing.
void CollectText(const pugi::xml_node& node, std::string& out) {
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata)
            out += child.value();
        else if (child.type() == pugi::node_element)
            CollectText(child, out);
    }
}

// Adds a match before descending into it, which gives document order and also finds elements
// nested in one of the same name. The starting node itself is not tested. The make callback is
// there because XmlElement's constructor is private to this helper.
void Collect(const pugi::xml_node& node, const std::string& name, std::vector<XmlElement>& out,
             XmlElement (*make)(const pugi::xml_node&)) {
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element) continue;
        if (name == child.name()) out.push_back(make(child));
        Collect(child, name, out, make);
    }
}

}  // namespace

struct XmlDocument::Impl {
    pugi::xml_document doc;
};

CString XmlElement::TagName() const {
    return m_node ? CString::FromUtf8(Node(m_node).name()) : CString();
}

CString XmlElement::Text() const {
    if (!m_node) return CString();
    std::string text;
    CollectText(Node(m_node), text);
    CString out = CString::FromUtf8(text);
    // Trimming comes after joining, so white space between inner pieces is kept.
    out.Trim(CString(u" \t\r\n"));
    return out;
}

std::optional<CString> XmlElement::Attribute(std::u16string_view name) const {
    if (!m_node) return std::nullopt;
    const std::string key = Utf16ToUtf8(name);
    // A present but empty attribute returns an empty string, distinct from nullopt for a missing
    // one.
    for (pugi::xml_attribute a = Node(m_node).first_attribute(); a; a = a.next_attribute())
        if (key == a.name()) return CString::FromUtf8(a.value());
    return std::nullopt;
}

std::vector<XmlElement> XmlElement::ElementsByTagName(std::u16string_view name) const {
    std::vector<XmlElement> out;
    if (!m_node) return out;
    Collect(Node(m_node), Utf16ToUtf8(name), out,
            [](const pugi::xml_node& n) { return XmlElement(n.internal_object()); });
    return out;
}

XmlDocument::XmlDocument() : m_impl(std::make_unique<Impl>()) {}
// Defaulted here, where Impl is complete, as unique_ptr needs that to delete it.
XmlDocument::~XmlDocument() = default;
// The Impl stays at its heap address when moved, so elements already handed out follow the new
// owner.
XmlDocument::XmlDocument(XmlDocument&&) noexcept = default;
XmlDocument& XmlDocument::operator=(XmlDocument&&) noexcept = default;

bool XmlDocument::LoadText(std::string_view utf8) {
    m_error.Empty();
    // No DOCTYPE processing: entity declarations are skipped, never expanded.
    const unsigned options = pugi::parse_default & ~pugi::parse_doctype;
    pugi::xml_parse_result result =
        m_impl->doc.load_buffer(utf8.data(), utf8.size(), options, pugi::encoding_utf8);
    if (!result) {
        // A failed parse can leave a partial tree; dropping it makes DocumentElement return an
        // invalid element.
        m_impl->doc.reset();
        m_error = FormatString(CString(u"%s at offset %d"), CString::FromUtf8(result.description()),
                               static_cast<int>(result.offset));
        return false;
    }
    return true;
}

XmlElement XmlDocument::DocumentElement() const {
    pugi::xml_node root = m_impl->doc.document_element();
    return root ? XmlElement(root.internal_object()) : XmlElement();
}

}  // namespace tessaron::xml
