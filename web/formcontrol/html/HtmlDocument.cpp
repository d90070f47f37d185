#include "web/formcontrol/html/HtmlDocument.h"

#include <string>
#include <utility>
#include <vector>

#include "platform/html/HtmlParser.h"

namespace pelto {

namespace {

class DocumentBuilder : public tessaron::HtmlSink {
public:
    explicit DocumentBuilder(MemoryDocument& document) : m_document(document) {
        MemoryElement* root = document.Create(u"html");
        document.SetRoot(root);
        m_open.push_back(root);
    }

    void StartElement(std::string_view tag,
                      const std::vector<std::pair<std::string, std::string>>& attributes) override {
        MemoryElement* e = m_document.Create(CString::FromUtf8(tag));
        for (const auto& [name, value] : attributes)
            e->setAttribute(CString::FromUtf8(name), CString::FromUtf8(value));
        // As a browser's parser does: the element enters the page with its attributes, then its
        // children follow (so the later of two checked radio buttons of a group stays checked).
        m_open.back()->appendChild(e);
        m_open.push_back(e);
    }

    void EndElement() override {
        if (m_open.size() > 1) m_open.pop_back();
    }

    void Text(std::string_view text) override {
        m_open.back()->AppendText(CString::FromUtf8(text));
    }

private:
    MemoryDocument& m_document;
    std::vector<MemoryElement*> m_open;
};

}  // namespace

std::unique_ptr<MemoryDocument> ParseHtmlDocument(std::string_view html) {
    auto document = std::make_unique<MemoryDocument>();
    DocumentBuilder builder(*document);
    tessaron::ParseHtml(html, builder);
    return document;
}

}  // namespace pelto
