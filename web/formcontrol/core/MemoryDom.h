// MemoryDom: a document held in memory that implements the page interface of Dom.h as a browser
// does for the calls the form engine makes, and counts every call (the script crossings the same
// work would cost in a browser). Tests and benchmarks build pages with it; the HTML fixtures of
// the tests are parsed into it.
//
// Browser rules it keeps: attribute names without regard to case; an input's value and checked
// state, an option's selectedness and a text area's value follow their attributes until set
// through the property; a checked radio button that joins a group (checked, renamed, retyped or
// inserted into the document) unchecks the other radio buttons of its group (same name, same
// form, both in the document); a single-choice select has one selected option, its first when
// none is selected; table rows in head, body, foot order; insertRow into an empty table creates
// its body; the inline style lives in the style attribute as a browser writes it back.
//
// Nodes live as long as the document (detached ones included). Not thread-safe.
#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "web/formcontrol/core/Dom.h"

namespace pelto {

// The counted calls, one per member of the interface.
enum class DomCall : int {
    kGetElementsByTagName,
    kBody,
    kCreateElement,
    kParentElement,
    kContains,
    kIsSameNode,
    kCloneNode,
    kInsertBefore,
    kAppendChild,
    kTextContent,
    kSetTextContent,
    kTagName,
    kGetAttribute,
    kSetAttribute,
    kRemoveAttribute,
    kFocus,
    kStyleBackgroundColor,
    kSetStyleBackgroundColor,
    kStyle,
    kSetStyle,
    kType,
    kValue,
    kSetValue,
    kChecked,
    kSetChecked,
    kSetDisabled,
    kSelected,
    kSetSelected,
    kOptions,
    kAdd,
    kSelectionStart,
    kSelectionEnd,
    kRows,
    kRowIndex,
    kInsertRow,
    kDeleteRow,
    kInsertCell,
    kCells,
    kCellIndex,
    kDeleteCell,
    kCount
};

class MemoryDocument;

class MemoryElement final : public IDomElement {
public:
    MemoryElement(MemoryDocument* document, const CString& tagName);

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

    // Uncounted helpers for building pages and looking at them in tests.
    const CString& Tag() const { return m_tag; }
    std::optional<CString> Attribute(const CString& name) const;
    void AppendText(const CString& text);
    void SetSelectionRange(int start, int end);
    bool IsChecked() const { return m_checked; }
    CString Value() const;
    CString Text() const;
    bool IsConnected() const;
    MemoryElement* Parent() const { return m_parent; }
    const CString& BackgroundColor() const { return m_background; }
    // The attributes in order (names in lower case), the inline style kept in "style" as a
    // browser writes it ("width: 10px; text-align: center;").
    const std::vector<std::pair<CString, CString>>& Attributes() const { return m_attributes; }
    // Children in order, text nodes as their text (element null).
    struct Node {
        MemoryElement* element;
        CString text;
    };
    std::vector<Node> Nodes() const;
    // Element children in order.
    std::vector<MemoryElement*> Children() const;

private:
    friend class MemoryDocument;
    struct Child {
        MemoryElement* element = nullptr;  // null: a text node
        CString text;
    };

    MemoryElement* Self(IDomElement* element) const;
    void Detach();
    void InsertChild(MemoryElement* node, MemoryElement* reference);
    bool IsInput() const;
    bool IsCheckable() const;
    bool IsTextControl() const;
    MemoryElement* OwnerSelect() const;
    MemoryElement* OwnerTable() const;
    bool IsSingleSelect() const;
    void CollectElements(const CString& upperName, DomElements& out);
    void CollectOptions(std::vector<MemoryElement*>& out) const;
    std::vector<MemoryElement*> Rows() const;
    std::vector<MemoryElement*> Cells() const;
    MemoryElement* CloneInto(MemoryDocument* document, bool deep) const;
    void AppendTextTo(CString& out) const;
    void ApplyRadioRuleInSubtree();
    void RemoveAttributeNamed(const CString& lowerName);

    MemoryDocument* m_doc;
    CString m_tag;  // upper case
    MemoryElement* m_parent = nullptr;
    std::vector<Child> m_children;
    std::vector<std::pair<CString, CString>> m_attributes;  // lower-case names, in order
    std::optional<CString> m_value;                         // set through the property
    bool m_checked = false;
    bool m_dirtyChecked = false;
    bool m_selected = false;
    bool m_dirtySelected = false;
    int m_selectionStart = 0;
    int m_selectionEnd = 0;
    CString m_background;
};

class MemoryDocument final : public IDomDocument {
public:
    // An empty page: HTML with HEAD and BODY.
    MemoryDocument();
    MemoryDocument(const MemoryDocument&) = delete;
    MemoryDocument& operator=(const MemoryDocument&) = delete;

    DomElements getElementsByTagName(const CString& name) override;
    IDomElement* body() override;
    IDomElement* createElement(const CString& tagName) override;

    // Uncounted helpers.
    MemoryElement* Root() const { return m_root; }
    MemoryElement* Body() const;
    MemoryElement* Create(const CString& tagName);
    // Replaces the page's root element (the HTML element of a parsed page).
    void SetRoot(MemoryElement* root);
    // Elements of the page in document order.
    std::vector<MemoryElement*> All() const;
    // The first element whose id attribute is the text.
    MemoryElement* ById(const CString& id) const;
    MemoryElement* Focused() const { return m_focused; }

    std::size_t Calls() const;
    std::size_t Calls(DomCall call) const { return m_calls[static_cast<std::size_t>(call)]; }
    void ResetCalls() { m_calls.fill(0); }

private:
    friend class MemoryElement;
    void Count(DomCall call) { ++m_calls[static_cast<std::size_t>(call)]; }
    void ApplyRadioRule(MemoryElement* radio);
    // Inputs by name, so that the radio rule looks at one group, not the whole page.
    void Rename(MemoryElement* input, const std::optional<CString>& before,
                const std::optional<CString>& after);

    std::vector<std::unique_ptr<MemoryElement>> m_nodes;
    MemoryElement* m_root = nullptr;
    MemoryElement* m_focused = nullptr;
    std::map<CString, std::vector<MemoryElement*>> m_inputsByName;
    std::array<std::size_t, static_cast<std::size_t>(DomCall::kCount)> m_calls{};
};

// An event handed to the engine in tests.
class MemoryEvent final : public IDomEvent {
public:
    MemoryEvent(IDomElement* target, const CString& type, const CString& key = CString())
        : m_target(target), m_type(type), m_key(key) {}
    IDomElement* target() override { return m_target; }
    CString type() override { return m_type; }
    CString key() override { return m_key; }
    void preventDefault() override { m_prevented = true; }
    bool Prevented() const { return m_prevented; }

private:
    IDomElement* m_target;
    CString m_type;
    CString m_key;
    bool m_prevented = false;
};

}  // namespace pelto
