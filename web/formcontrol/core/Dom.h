// The page's document object model as the form engine sees it: a small interface of standard DOM
// calls (each member is one call of the browser's DOM, named as the DOM names it), so that the
// engine runs the same over the browser's document (through the web tier's adapter) and over
// MemoryDom in tests and benchmarks. No call parses or writes markup.
//
// Identity: a document hands out one object per node and keeps it alive as long as the document
// lives, detached nodes (created, cloned or removed) included; so element pointers may be kept,
// compared and hashed for the document's lifetime. `isSameNode` answers the same question for
// callers that hold an element of unknown origin.
//
// Thread safety: none; every call runs on the page's one thread.
#pragma once

#include <optional>
#include <vector>

#include "platform/text/String.h"

namespace pelto {

class IDomElement;
using DomElements = std::vector<IDomElement*>;

class IDomElement {
public:
    virtual ~IDomElement() = default;

    // Node.
    virtual IDomElement* parentElement() = 0;
    virtual bool contains(IDomElement* other) = 0;
    virtual bool isSameNode(IDomElement* other) = 0;
    virtual IDomElement* cloneNode(bool deep) = 0;
    // Inserts (or moves) the node as a child before the reference child; a null reference appends.
    virtual void insertBefore(IDomElement* node, IDomElement* reference) = 0;
    virtual void appendChild(IDomElement* node) = 0;
    virtual CString textContent() = 0;
    virtual void setTextContent(const CString& text) = 0;

    // Element. Tag names of HTML elements are upper case; attribute names match without regard to
    // case. getAttribute gives no value when the attribute is absent.
    virtual CString tagName() = 0;
    virtual std::optional<CString> getAttribute(const CString& name) = 0;
    virtual void setAttribute(const CString& name, const CString& value) = 0;
    virtual void removeAttribute(const CString& name) = 0;
    // Descendant elements of that tag ("*": all), in document order.
    virtual DomElements getElementsByTagName(const CString& name) = 0;
    virtual void focus() = 0;
    virtual CString styleBackgroundColor() = 0;
    virtual void setStyleBackgroundColor(const CString& color) = 0;
    // A property of the inline style by its CSS name ("width", "text-align"): empty when unset;
    // setting an empty value removes it.
    virtual CString style(const CString& property) = 0;
    virtual void setStyle(const CString& property, const CString& value) = 0;

    // Form controls: input (type lower case, "text" when absent or unknown), textarea, select and
    // its options.
    virtual CString type() = 0;
    virtual CString value() = 0;
    virtual void setValue(const CString& value) = 0;
    virtual bool checked() = 0;
    virtual void setChecked(bool checked) = 0;
    virtual void setDisabled(bool disabled) = 0;
    virtual bool selected() = 0;
    virtual void setSelected(bool selected) = 0;
    virtual DomElements options() = 0;
    virtual void add(IDomElement* option) = 0;
    // The caret of a text input or text area; no value for other elements.
    virtual std::optional<int> selectionStart() = 0;
    virtual std::optional<int> selectionEnd() = 0;

    // Tables: rows of a table (head, body, foot order), the row's index in its table (-1 outside
    // one), row and cell insertion (-1 appends) and row deletion; cells of a row, a cell's index
    // in its row (-1 outside one) and cell deletion (-1: the last). An index outside the table or
    // row changes nothing.
    virtual DomElements rows() = 0;
    virtual int rowIndex() = 0;
    virtual IDomElement* insertRow(int index) = 0;
    virtual void deleteRow(int index) = 0;
    virtual IDomElement* insertCell(int index) = 0;
    virtual DomElements cells() = 0;
    virtual int cellIndex() = 0;
    virtual void deleteCell(int index) = 0;
};

class IDomDocument {
public:
    virtual ~IDomDocument() = default;
    // Elements of that tag ("*": all), in document order; an element's index in the list of all
    // of them is its source index.
    virtual DomElements getElementsByTagName(const CString& name) = 0;
    virtual IDomElement* body() = 0;
    virtual IDomElement* createElement(const CString& tagName) = 0;
};

// One event the page hands over: its target, its type ("keypress", "paste", "click", "change"
// ...), for a key press the key as KeyboardEvent.key gives it (one character, or a key name such
// as "Backspace"), for a paste or drop the text it would insert.
class IDomEvent {
public:
    virtual ~IDomEvent() = default;
    virtual IDomElement* target() = 0;
    virtual CString type() = 0;
    virtual CString key() = 0;
    virtual void preventDefault() = 0;
};

}  // namespace pelto
