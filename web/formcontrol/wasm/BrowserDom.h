// BrowserDom: the form engine's DOM interface (web/formcontrol/core/Dom.h) over the browser's
// document, through emscripten::val. Each call is the DOM call of the same name.
//
// Identity: the document keeps one BrowserElement per node, found again through a number the
// adapter stores on the node (a property of its own), so that the engine's element pointers stay
// valid and comparable for the document's lifetime, as Dom.h promises.
//
// Thread safety: none; the browser has one thread.
#pragma once

#include <emscripten/val.h>

#include <memory>
#include <vector>

#include "web/formcontrol/core/Dom.h"

namespace pelto::browser {

class BrowserDocument;

class BrowserElement : public IDomElement {
public:
    BrowserElement(BrowserDocument& document, emscripten::val node)
        : m_document(document), m_node(std::move(node)) {}

    const emscripten::val& Node() const { return m_node; }

    IDomElement* parentElement() override;
    bool contains(IDomElement* other) override;
    bool isSameNode(IDomElement* other) override;
    IDomElement* cloneNode(bool deep) override;
    void insertBefore(IDomElement* node, IDomElement* reference) override;
    void appendChild(IDomElement* node) override;
    CString textContent() override;
    void setTextContent(const CString& text) override;

    CString tagName() override;
    std::optional<CString> getAttribute(const CString& name) override;
    void setAttribute(const CString& name, const CString& value) override;
    void removeAttribute(const CString& name) override;
    DomElements getElementsByTagName(const CString& name) override;
    void focus() override;
    CString styleBackgroundColor() override;
    void setStyleBackgroundColor(const CString& color) override;
    CString style(const CString& property) override;
    void setStyle(const CString& property, const CString& value) override;

    CString type() override;
    CString value() override;
    void setValue(const CString& value) override;
    bool checked() override;
    void setChecked(bool checked) override;
    void setDisabled(bool disabled) override;
    bool selected() override;
    void setSelected(bool selected) override;
    DomElements options() override;
    void add(IDomElement* option) override;
    std::optional<int> selectionStart() override;
    std::optional<int> selectionEnd() override;

    DomElements rows() override;
    int rowIndex() override;
    IDomElement* insertRow(int index) override;
    void deleteRow(int index) override;
    IDomElement* insertCell(int index) override;
    DomElements cells() override;
    int cellIndex() override;
    void deleteCell(int index) override;

private:
    BrowserDocument& m_document;
    emscripten::val m_node;
};

class BrowserDocument : public IDomDocument {
public:
    // The page's document (globalThis.document).
    BrowserDocument();
    explicit BrowserDocument(emscripten::val document);
    ~BrowserDocument() override;

    DomElements getElementsByTagName(const CString& name) override;
    IDomElement* body() override;
    IDomElement* createElement(const CString& tagName) override;

    // The element object of a node (made on first sight); null for a null or non-element node.
    BrowserElement* Wrap(const emscripten::val& node);
    // The elements of a JS array-like (HTMLCollection, NodeList, array).
    DomElements WrapAll(const emscripten::val& list);
    const emscripten::val& Document() const { return m_document; }

private:
    emscripten::val m_document;
    // A key of this document's own, so that two documents never read each other's numbers.
    emscripten::val m_key;
    std::vector<std::unique_ptr<BrowserElement>> m_elements;
};

// The page event being handled (window.event, or the event a handler was given).
class BrowserEvent : public IDomEvent {
public:
    BrowserEvent(BrowserDocument& document, emscripten::val event)
        : m_document(document), m_event(std::move(event)) {}

    IDomElement* target() override;
    CString type() override;
    CString key() override;
    void preventDefault() override;

private:
    BrowserDocument& m_document;
    emscripten::val m_event;
};

// Text between the engine (UTF-16 CString) and JavaScript strings (UTF-16 too).
CString ToCString(const emscripten::val& text);
emscripten::val ToJs(const CString& text);

}  // namespace pelto::browser
