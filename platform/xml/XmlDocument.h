// Reading XML documents: a small element model over pugixml with the look-ups the system's
// readers use (elements by tag name in document order, element text, attributes). Documents are
// parsed without DTD processing, so entity declarations can neither expand nor fetch anything.
//
// Thread-safety: a document is read by one thread at a time; distinct documents are independent.
#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/text/String.h"

namespace tessaron::xml {

class XmlElement {
public:
    XmlElement() = default;

    bool IsValid() const { return m_node != nullptr; }
    CString TagName() const;
    // The text of the element and all its descendants, joined, with white space at both ends cut.
    CString Text() const;
    // The attribute's value; none when the element has no attribute of that name (names compare
    // exactly).
    std::optional<CString> Attribute(std::u16string_view name) const;
    // Every descendant element with that tag name (compared exactly), in document order.
    std::vector<XmlElement> ElementsByTagName(std::u16string_view name) const;

private:
    friend class XmlDocument;
    explicit XmlElement(const void* node) : m_node(node) {}
    const void* m_node = nullptr;  // a pugi::xml_node's internal object
};

class XmlDocument {
public:
    XmlDocument();
    ~XmlDocument();
    XmlDocument(XmlDocument&&) noexcept;
    XmlDocument& operator=(XmlDocument&&) noexcept;

    // Parses UTF-8 text (a byte-order mark is skipped). False with ErrorText() set when the text is
    // not well-formed; the document is then empty.
    bool LoadText(std::string_view utf8);
    const CString& ErrorText() const { return m_error; }

    // The root element; invalid for an empty document.
    XmlElement DocumentElement() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    CString m_error;
};

}  // namespace tessaron::xml
