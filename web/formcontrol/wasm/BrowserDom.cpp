#include "web/formcontrol/wasm/BrowserDom.h"

#include <string>

using emscripten::val;

namespace pelto::browser {

CString ToCString(const val& text) {
    if (text.isNull() || text.isUndefined()) return CString();
    if (!text.isString()) return CString(text.call<val>("toString").as<std::u16string>());
    return CString(text.as<std::u16string>());
}

val ToJs(const CString& text) {
    return val(text.Str());
}

namespace {

// The browser's node behind an engine element; null for an element of another document type.
const val* NodeOf(IDomElement* element) {
    auto* browser = dynamic_cast<BrowserElement*>(element);
    return browser != nullptr ? &browser->Node() : nullptr;
}

bool IsAbsent(const val& v) {
    return v.isNull() || v.isUndefined();
}

}  // namespace

// BrowserDocument

BrowserDocument::BrowserDocument() : BrowserDocument(val::global("document")) {}

BrowserDocument::BrowserDocument(val document)
    : m_document(std::move(document)), m_key(val::global("Symbol")(val("tessaron-node"))) {}

BrowserDocument::~BrowserDocument() {
    // The numbers stay on nodes that outlive this document object; they are keyed by this
    // document's own symbol, so a later document never reads them.
}

BrowserElement* BrowserDocument::Wrap(const val& node) {
    if (IsAbsent(node) || node["nodeType"].as<int>() != 1) return nullptr;
    const val index = node[m_key];
    if (index.isNumber()) return m_elements[index.as<std::size_t>()].get();
    val owned = node;
    owned.set(m_key, val(m_elements.size()));
    m_elements.push_back(std::make_unique<BrowserElement>(*this, owned));
    return m_elements.back().get();
}

DomElements BrowserDocument::WrapAll(const val& list) {
    DomElements out;
    if (IsAbsent(list)) return out;
    const int n = list["length"].as<int>();
    out.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        if (BrowserElement* e = Wrap(list[i])) out.push_back(e);
    }
    return out;
}

DomElements BrowserDocument::getElementsByTagName(const CString& name) {
    return WrapAll(m_document.call<val>("getElementsByTagName", ToJs(name)));
}

IDomElement* BrowserDocument::body() {
    return Wrap(m_document["body"]);
}

IDomElement* BrowserDocument::createElement(const CString& tagName) {
    return Wrap(m_document.call<val>("createElement", ToJs(tagName)));
}

// BrowserElement: node

IDomElement* BrowserElement::parentElement() {
    return m_document.Wrap(m_node["parentElement"]);
}

bool BrowserElement::contains(IDomElement* other) {
    const val* node = NodeOf(other);
    return node != nullptr && m_node.call<bool>("contains", *node);
}

bool BrowserElement::isSameNode(IDomElement* other) {
    const val* node = NodeOf(other);
    return node != nullptr && m_node.call<bool>("isSameNode", *node);
}

IDomElement* BrowserElement::cloneNode(bool deep) {
    return m_document.Wrap(m_node.call<val>("cloneNode", deep));
}

void BrowserElement::insertBefore(IDomElement* node, IDomElement* reference) {
    const val* child = NodeOf(node);
    if (child == nullptr) return;
    const val* before = NodeOf(reference);
    // A reference that is not a child of this node would make the browser throw.
    if (before != nullptr && !(*before)["parentNode"].strictlyEquals(m_node)) return;
    m_node.call<val>("insertBefore", *child, before != nullptr ? *before : val::null());
}

void BrowserElement::appendChild(IDomElement* node) {
    if (const val* child = NodeOf(node)) m_node.call<val>("appendChild", *child);
}

CString BrowserElement::textContent() {
    return ToCString(m_node["textContent"]);
}

void BrowserElement::setTextContent(const CString& text) {
    m_node.set("textContent", ToJs(text));
}

// Element

CString BrowserElement::tagName() {
    return ToCString(m_node["tagName"]);
}

std::optional<CString> BrowserElement::getAttribute(const CString& name) {
    const val value = m_node.call<val>("getAttribute", ToJs(name));
    if (IsAbsent(value)) return std::nullopt;
    return ToCString(value);
}

void BrowserElement::setAttribute(const CString& name, const CString& value) {
    m_node.call<void>("setAttribute", ToJs(name), ToJs(value));
}

DomElements BrowserElement::getElementsByTagName(const CString& name) {
    return m_document.WrapAll(m_node.call<val>("getElementsByTagName", ToJs(name)));
}

void BrowserElement::focus() {
    m_node.call<void>("focus");
    // A focus while a modal box is still open (the page behind it is inert) does not move; the
    // element is brought into its boxes' view all the same, as a focus would.
    val where = val::object();
    where.set("block", val("nearest"));
    where.set("inline", val("nearest"));
    m_node.call<void>("scrollIntoView", where);
}

CString BrowserElement::styleBackgroundColor() {
    return ToCString(m_node["style"]["backgroundColor"]);
}

void BrowserElement::setStyleBackgroundColor(const CString& color) {
    m_node["style"].set("backgroundColor", ToJs(color));
}

void BrowserElement::removeAttribute(const CString& name) {
    m_node.call<void>("removeAttribute", ToJs(name));
}

CString BrowserElement::style(const CString& property) {
    return ToCString(m_node["style"].call<val>("getPropertyValue", ToJs(property)));
}

void BrowserElement::setStyle(const CString& property, const CString& value) {
    if (value.IsEmpty()) {
        m_node["style"].call<val>("removeProperty", ToJs(property));
    } else {
        m_node["style"].call<void>("setProperty", ToJs(property), ToJs(value));
    }
}

// Form controls. Elements that have no such property answer as the engine's memory document does:
// no type, no value, not checked, not selected.

CString BrowserElement::type() {
    return ToCString(m_node["type"]);
}

CString BrowserElement::value() {
    return ToCString(m_node["value"]);
}

void BrowserElement::setValue(const CString& value) {
    m_node.set("value", ToJs(value));
}

bool BrowserElement::checked() {
    const val v = m_node["checked"];
    return v.isTrue();
}

void BrowserElement::setChecked(bool checked) {
    m_node.set("checked", checked);
}

void BrowserElement::setDisabled(bool disabled) {
    m_node.set("disabled", disabled);
}

bool BrowserElement::selected() {
    return m_node["selected"].isTrue();
}

void BrowserElement::setSelected(bool selected) {
    m_node.set("selected", selected);
}

DomElements BrowserElement::options() {
    if (tagName() != u"SELECT") return {};
    return m_document.WrapAll(m_node["options"]);
}

void BrowserElement::add(IDomElement* option) {
    const val* node = NodeOf(option);
    if (node == nullptr || tagName() != u"SELECT" ||
        (*node)["tagName"].as<std::string>() != "OPTION")
        return;
    m_node.call<void>("add", *node);
}

namespace {

// The caret of a text input or text area; inputs of other types answer null (or throw, in older
// browsers), other elements have no such property.
std::optional<int> Caret(const val& node, const char* which) {
    const CString tag = ToCString(node["tagName"]);
    if (tag != u"INPUT" && tag != u"TEXTAREA") return std::nullopt;
    const val v = node[which];
    if (!v.isNumber()) return std::nullopt;
    return v.as<int>();
}

}  // namespace

std::optional<int> BrowserElement::selectionStart() {
    return Caret(m_node, "selectionStart");
}

std::optional<int> BrowserElement::selectionEnd() {
    return Caret(m_node, "selectionEnd");
}

// Tables: indexes outside the table make the browser throw, so they are answered here as the
// memory document answers them (nothing happens, no row).

DomElements BrowserElement::rows() {
    if (tagName() != u"TABLE") return {};
    return m_document.WrapAll(m_node["rows"]);
}

int BrowserElement::rowIndex() {
    if (tagName() != u"TR") return -1;
    return m_node["rowIndex"].as<int>();
}

IDomElement* BrowserElement::insertRow(int index) {
    if (tagName() != u"TABLE") return nullptr;
    if (index < -1 || index > m_node["rows"]["length"].as<int>()) return nullptr;
    return m_document.Wrap(m_node.call<val>("insertRow", index));
}

void BrowserElement::deleteRow(int index) {
    if (tagName() != u"TABLE") return;
    if (index < -1 || index >= m_node["rows"]["length"].as<int>()) return;
    m_node.call<void>("deleteRow", index);
}

IDomElement* BrowserElement::insertCell(int index) {
    if (tagName() != u"TR") return nullptr;
    if (index < -1 || index > m_node["cells"]["length"].as<int>()) return nullptr;
    return m_document.Wrap(m_node.call<val>("insertCell", index));
}

DomElements BrowserElement::cells() {
    if (tagName() != u"TR") return {};
    return m_document.WrapAll(m_node["cells"]);
}

int BrowserElement::cellIndex() {
    const CString tag = tagName();
    if (tag != u"TD" && tag != u"TH") return -1;
    return m_node["cellIndex"].as<int>();
}

void BrowserElement::deleteCell(int index) {
    if (tagName() != u"TR") return;
    const int count = m_node["cells"]["length"].as<int>();
    if (index < -1 || index >= count || (index == -1 && count == 0)) return;
    m_node.call<void>("deleteCell", index);
}

// BrowserEvent

IDomElement* BrowserEvent::target() {
    return m_document.Wrap(m_event["target"]);
}

CString BrowserEvent::type() {
    return ToCString(m_event["type"]);
}

CString BrowserEvent::key() {
    // A paste or drop carries the text it would insert, as the engine's events do.
    const CString kind = type();
    if (kind == u"paste") {
        const val data = m_event["clipboardData"];
        return IsAbsent(data) ? CString() : ToCString(data.call<val>("getData", val("text")));
    }
    if (kind == u"drop") {
        const val data = m_event["dataTransfer"];
        return IsAbsent(data) ? CString() : ToCString(data.call<val>("getData", val("text")));
    }
    return ToCString(m_event["key"]);
}

void BrowserEvent::preventDefault() {
    m_event.call<void>("preventDefault");
}

}  // namespace pelto::browser
