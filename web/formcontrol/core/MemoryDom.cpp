/*
 * Keeps an HTML element tree in memory and answers the DOM interface over it, imitating browser
 * rules for form values, radio groups, option selection and tables. The document owns every
 * element it creates, while the tree links are plain pointers, so a detached element stays valid
 * and can be put back. The interface methods, named in lower camel case, count their call and then
 * work through uncounted helpers, so internal steps don't distort the counts. Tag names are held
 * in upper case and attribute names in lower case. Changes to an input's name must also reach the
 * document's name index, which the radio rule relies on.
 */
#include "web/formcontrol/core/MemoryDom.h"

#include <algorithm>
#include <numeric>

namespace pelto {

namespace {

CString Upper(const CString& text) {
    CString out = text;
    out.MakeUpper();
    return out;
}

CString Lower(const CString& text) {
    CString out = text;
    out.MakeLower();
    return out;
}

bool IsSection(const CString& tag) {
    return tag == u"THEAD" || tag == u"TBODY" || tag == u"TFOOT";
}

// Input types whose value is a text with a caret.
bool IsTextType(const CString& type) {
    return type == u"text" || type == u"password" || type == u"search" || type == u"tel" ||
           type == u"url";
}

// Compares exactly, so callers pass the type in lower case. A type outside the list is treated as
// "text" by type() and IsTextControl.
bool IsKnownInputType(const CString& type) {
    static const char16_t* const kTypes[] = {
        u"text",   u"checkbox", u"radio",  u"button", u"submit", u"reset",
        u"hidden", u"password", u"search", u"tel",    u"url",    u"email",
        u"number", u"date",     u"file",   u"image",  u"range",  u"color"};
    for (const char16_t* known : kTypes) {
        if (type == known) return true;
    }
    return false;
}

// The declarations of an inline style text, names in lower case, values trimmed.
std::vector<std::pair<CString, CString>> StyleDeclarations(const CString& text) {
    std::vector<std::pair<CString, CString>> out;
    int start = 0;
    // The last declaration needs no ";" because the end of the text closes it. "COLOR: red;
    // width:10px" gives ("color", "red") and ("width", "10px").
    while (start <= text.GetLength()) {
        int end = text.Find(u';', start);
        if (end < 0) end = text.GetLength();
        const CString part = text.Mid(start, end - start);
        // Only the first colon splits, so a value may hold colons itself. A part with no name
        // before the colon is dropped.
        const int colon = part.Find(u':');
        if (colon > 0) {
            CString name = part.Left(colon);
            CString value = part.Mid(colon + 1);
            name.Trim();
            value.Trim();
            if (!name.IsEmpty()) out.emplace_back(Lower(name), value);
        }
        start = end + 1;
    }
    return out;
}

}  // namespace

// ---- element ----

MemoryElement::MemoryElement(MemoryDocument* document, const CString& tagName)
    : m_doc(document), m_tag(Upper(tagName)) {}

// Turns an interface pointer into an element of this same document. Null and elements of another
// document both give null, so callers need one check for either.
MemoryElement* MemoryElement::Self(IDomElement* element) const {
    auto* memory = dynamic_cast<MemoryElement*>(element);
    return memory != nullptr && memory->m_doc == m_doc ? memory : nullptr;
}

// The uncounted lookup used inside the class. No value means the attribute is absent, which
// differs from present but empty; "multiple" and "disabled" depend on that difference.
std::optional<CString> MemoryElement::Attribute(const CString& name) const {
    const CString key = Lower(name);
    for (const auto& [n, v] : m_attributes) {
        if (n == key) return v;
    }
    return std::nullopt;
}

bool MemoryElement::IsInput() const {
    return m_tag == u"INPUT";
}

bool MemoryElement::IsCheckable() const {
    if (!IsInput()) return false;
    // A missing type gives an empty text here, which is neither kind, so the input counts as a
    // text field.
    const CString t = Lower(Attribute(u"type").value_or(CString()));
    return t == u"checkbox" || t == u"radio";
}

bool MemoryElement::IsTextControl() const {
    if (m_tag == u"TEXTAREA") return true;
    if (!IsInput()) return false;
    CString t = Lower(Attribute(u"type").value_or(CString(u"text")));
    // An unknown type falls back to text and has a caret. Known types such as "email" or "number"
    // are left alone and have none.
    if (!IsKnownInputType(t)) t = u"text";
    return IsTextType(t);
}

// Climbs to the topmost ancestor; only a tree that ends at the document's root is connected. The
// radio rule acts on connected inputs alone.
bool MemoryElement::IsConnected() const {
    const MemoryElement* top = this;
    while (top->m_parent != nullptr) top = top->m_parent;
    return top == m_doc->m_root;
}

std::vector<MemoryElement*> MemoryElement::Children() const {
    std::vector<MemoryElement*> out;
    for (const Child& c : m_children) {
        if (c.element != nullptr) out.push_back(c.element);
    }
    return out;
}

// Unlinks both directions, the parent's child entry and the parent pointer. The element itself
// lives on in the document.
void MemoryElement::Detach() {
    if (m_parent == nullptr) return;
    auto& siblings = m_parent->m_children;
    siblings.erase(std::remove_if(siblings.begin(), siblings.end(),
                                  [&](const Child& c) { return c.element == this; }),
                   siblings.end());
    m_parent = nullptr;
}

// Moves the node before the reference, or to the end when that is null. It doesn't guard against
// cycles: insertBefore and appendChild check first that the node is not this element or one of its
// ancestors.
void MemoryElement::InsertChild(MemoryElement* node, MemoryElement* reference) {
    // Detaching comes before the search because the node may already be a child here, and erasing
    // it would invalidate the position found.
    node->Detach();
    auto at = m_children.end();
    if (reference != nullptr) {
        at = std::find_if(m_children.begin(), m_children.end(),
                          [&](const Child& c) { return c.element == reference; });
    }
    m_children.insert(at, Child{node, CString()});
    node->m_parent = this;
    // Joining the document can bring two checked radios into one group, so the rule runs once the
    // parent link is set.
    if (node->IsConnected()) node->ApplyRadioRuleInSubtree();
}

// Lets each checked radio in this subtree, this element included, uncheck the others of its group.
// When the subtree brings two of one group, the first in tree order wins, as the second is already
// unchecked when reached.
void MemoryElement::ApplyRadioRuleInSubtree() {
    if (IsInput() && m_checked && Lower(Attribute(u"type").value_or(CString())) == u"radio")
        m_doc->ApplyRadioRule(this);
    for (const Child& c : std::vector<Child>(m_children)) {
        if (c.element != nullptr) c.element->ApplyRadioRuleInSubtree();
    }
}

std::vector<MemoryElement::Node> MemoryElement::Nodes() const {
    std::vector<Node> out;
    for (const Child& c : m_children) out.push_back(Node{c.element, c.text});
    return out;
}

// The name has to be in lower case already, since stored names are compared exactly.
void MemoryElement::RemoveAttributeNamed(const CString& lowerName) {
    m_attributes.erase(std::remove_if(m_attributes.begin(), m_attributes.end(),
                                      [&](const auto& a) { return a.first == lowerName; }),
                       m_attributes.end());
}

void MemoryElement::AppendText(const CString& text) {
    m_children.push_back(Child{nullptr, text});
}

// Stores the range as given, without limiting it to the length of the value, and without counting
// a call.
void MemoryElement::SetSelectionRange(int start, int end) {
    m_selectionStart = start;
    m_selectionEnd = end;
}

void MemoryElement::AppendTextTo(CString& out) const {
    for (const Child& c : m_children) {
        if (c.element != nullptr) {
            c.element->AppendTextTo(out);
        } else {
            out += c.text;
        }
    }
}

CString MemoryElement::Text() const {
    CString out;
    AppendTextTo(out);
    return out;
}

// Finds the select an option belongs to, looking through option groups only. Any other element in
// between ends the search, which matches what CollectOptions gathers from the select's side.
MemoryElement* MemoryElement::OwnerSelect() const {
    for (MemoryElement* p = m_parent; p != nullptr; p = p->m_parent) {
        if (p->m_tag == u"SELECT") return p;
        if (p->m_tag != u"OPTGROUP") return nullptr;
    }
    return nullptr;
}

bool MemoryElement::IsSingleSelect() const {
    // The presence of the attribute decides, so an empty "multiple" also makes the select a
    // multiple one.
    return m_tag == u"SELECT" && !Attribute(u"multiple").has_value();
}

// Accepts a row directly under the table or one level down in a section. Rows placed elsewhere
// have no table and so no row index.
MemoryElement* MemoryElement::OwnerTable() const {
    if (m_tag != u"TR" || m_parent == nullptr) return nullptr;
    if (m_parent->m_tag == u"TABLE") return m_parent;
    if (IsSection(m_parent->m_tag) && m_parent->m_parent != nullptr &&
        m_parent->m_parent->m_tag == u"TABLE")
        return m_parent->m_parent;
    return nullptr;
}

// Appends matches in document order, parents before their children, and leaves out this element
// itself. The name must be in upper case or "*".
void MemoryElement::CollectElements(const CString& upperName, DomElements& out) {
    for (const Child& c : m_children) {
        if (c.element == nullptr) continue;
        if (upperName == u"*" || c.element->m_tag == upperName) out.push_back(c.element);
        c.element->CollectElements(upperName, out);
    }
}

void MemoryElement::CollectOptions(std::vector<MemoryElement*>& out) const {
    for (const Child& c : m_children) {
        if (c.element == nullptr) continue;
        if (c.element->m_tag == u"OPTION") {
            out.push_back(c.element);
        } else if (c.element->m_tag == u"OPTGROUP") {
            c.element->CollectOptions(out);
        }
    }
}

// Gives rows in the order head, body, foot wherever the sections stand: a TFOOT written before the
// TBODY still comes last. Rows directly under the table are listed with the body rows in the order
// they occur. Row indexes in rowIndex, insertRow and deleteRow refer to this order.
std::vector<MemoryElement*> MemoryElement::Rows() const {
    std::vector<MemoryElement*> head, body, foot;
    for (const Child& c : m_children) {
        MemoryElement* e = c.element;
        if (e == nullptr) continue;
        if (e->m_tag == u"TR") {
            body.push_back(e);
        } else if (IsSection(e->m_tag)) {
            auto& target = e->m_tag == u"THEAD" ? head : e->m_tag == u"TFOOT" ? foot : body;
            for (const Child& r : e->m_children) {
                if (r.element != nullptr && r.element->m_tag == u"TR") target.push_back(r.element);
            }
        }
    }
    head.insert(head.end(), body.begin(), body.end());
    head.insert(head.end(), foot.begin(), foot.end());
    return head;
}

std::vector<MemoryElement*> MemoryElement::Cells() const {
    std::vector<MemoryElement*> out;
    for (const Child& c : m_children) {
        if (c.element != nullptr && (c.element->m_tag == u"TD" || c.element->m_tag == u"TH"))
            out.push_back(c.element);
    }
    return out;
}

// Copies attributes and live form state, such as a typed value or a changed check mark, but not
// the text selection. The copy has no parent, so its children are linked directly and the radio
// rule waits until the copy is inserted.
MemoryElement* MemoryElement::CloneInto(MemoryDocument* document, bool deep) const {
    MemoryElement* copy = document->Create(m_tag);
    copy->m_attributes = m_attributes;
    // The attributes were copied without setAttribute, so the name index has to be told about the
    // new input here.
    if (IsInput()) document->Rename(copy, std::nullopt, Attribute(u"name"));
    copy->m_value = m_value;
    copy->m_checked = m_checked;
    copy->m_dirtyChecked = m_dirtyChecked;
    copy->m_selected = m_selected;
    copy->m_dirtySelected = m_dirtySelected;
    copy->m_background = m_background;
    if (deep) {
        for (const Child& c : m_children) {
            if (c.element == nullptr) {
                copy->m_children.push_back(c);
            } else {
                MemoryElement* child = c.element->CloneInto(document, true);
                child->m_parent = copy;
                copy->m_children.push_back(Child{child, CString()});
            }
        }
    }
    return copy;
}

// Works out the value by kind of element. A value set through setValue overrides the attribute of
// an input and the text of a text area. An option without a value attribute uses its trimmed text.
CString MemoryElement::Value() const {
    if (m_tag == u"TEXTAREA") return m_value ? *m_value : Text();
    if (m_tag == u"OPTION") {
        if (auto v = Attribute(u"value")) return *v;
        CString text = Text();
        return text.Trim();
    }
    if (m_tag == u"SELECT") {
        std::vector<MemoryElement*> all;
        CollectOptions(all);
        for (MemoryElement* o : all) {
            if (o->m_selected) return o->Value();
        }
        // A single select with nothing marked shows its first option, so that option's value is
        // returned; a multiple select gives an empty text.
        return all.empty() || !IsSingleSelect() ? CString() : all.front()->Value();
    }
    if (!IsInput()) return CString();
    // A checkbox or radio without a value attribute has the value "on", as in HTML, whether it is
    // checked or not.
    if (IsCheckable()) return Attribute(u"value").value_or(CString(u"on"));
    if (m_value) return *m_value;
    return Attribute(u"value").value_or(CString());
}

IDomElement* MemoryElement::parentElement() {
    m_doc->Count(DomCall::kParentElement);
    return m_parent;
}

bool MemoryElement::contains(IDomElement* other) {
    m_doc->Count(DomCall::kContains);
    // The climb starts at the other element itself, so an element contains itself. Null and
    // foreign elements end the loop at once and give false.
    for (MemoryElement* e = Self(other); e != nullptr; e = e->m_parent) {
        if (e == this) return true;
    }
    return false;
}

bool MemoryElement::isSameNode(IDomElement* other) {
    m_doc->Count(DomCall::kIsSameNode);
    return Self(other) == this;
}

IDomElement* MemoryElement::cloneNode(bool deep) {
    m_doc->Count(DomCall::kCloneNode);
    return CloneInto(m_doc, deep);
}

void MemoryElement::insertBefore(IDomElement* node, IDomElement* reference) {
    m_doc->Count(DomCall::kInsertBefore);
    MemoryElement* n = Self(node);
    MemoryElement* ref = Self(reference);
    // A null reference means append, but a reference that is foreign or not a child here stops the
    // call with no change.
    if (n == nullptr || (reference != nullptr && (ref == nullptr || ref->m_parent != this))) return;
    for (MemoryElement* p = this; p != nullptr; p = p->m_parent) {
        if (p == n) return;  // a node cannot go inside itself
    }
    // InsertChild detaches the node first and could then no longer find it as the reference, which
    // would move it to the end.
    if (ref == n) return;
    InsertChild(n, ref);
}

void MemoryElement::appendChild(IDomElement* node) {
    m_doc->Count(DomCall::kAppendChild);
    MemoryElement* n = Self(node);
    if (n == nullptr) return;
    // Appending an element to itself or to its own descendant would close a loop of parent links,
    // and climbs such as IsConnected would not end.
    for (MemoryElement* p = this; p != nullptr; p = p->m_parent) {
        if (p == n) return;
    }
    InsertChild(n, nullptr);
}

CString MemoryElement::textContent() {
    m_doc->Count(DomCall::kTextContent);
    return Text();
}

void MemoryElement::setTextContent(const CString& text) {
    m_doc->Count(DomCall::kSetTextContent);
    for (const Child& c : m_children) {
        // The children are cut loose before the list is cleared so that none keeps a parent that
        // no longer lists it.
        if (c.element != nullptr) c.element->m_parent = nullptr;
    }
    m_children.clear();
    if (!text.IsEmpty()) m_children.push_back(Child{nullptr, text});
}

CString MemoryElement::tagName() {
    m_doc->Count(DomCall::kTagName);
    return m_tag;
}

std::optional<CString> MemoryElement::getAttribute(const CString& name) {
    m_doc->Count(DomCall::kGetAttribute);
    return Attribute(name);
}

void MemoryElement::setAttribute(const CString& name, const CString& value) {
    m_doc->Count(DomCall::kSetAttribute);
    const CString key = Lower(name);
    // This must come before the attribute is written, because the old name is read from it to
    // remove the old index entry.
    if (key == u"name" && IsInput()) m_doc->Rename(this, Attribute(u"name"), value);
    bool found = false;
    for (auto& [n, v] : m_attributes) {
        if (n == key) {
            v = value;
            found = true;
            break;
        }
    }
    if (!found) m_attributes.emplace_back(key, value);
    // The attribute sets the check mark only until setChecked has been called; from then on the
    // live state is independent of it.
    if (key == u"checked" && IsInput() && !m_dirtyChecked) m_checked = true;
    if (key == u"selected" && m_tag == u"OPTION" && !m_dirtySelected) {
        m_selected = true;
        // A single select holds one selected option, so selecting this one clears the rest.
        if (MemoryElement* select = OwnerSelect(); select != nullptr && select->IsSingleSelect()) {
            std::vector<MemoryElement*> all;
            select->CollectOptions(all);
            for (MemoryElement* o : all) {
                if (o != this) o->m_selected = false;
            }
        }
    }
    // A new name or type can move a checked radio into another group, where it then unchecks the
    // others.
    if ((key == u"checked" || key == u"name" || key == u"type") && IsConnected())
        ApplyRadioRuleInSubtree();
}

void MemoryElement::removeAttribute(const CString& name) {
    m_doc->Count(DomCall::kRemoveAttribute);
    const CString key = Lower(name);
    if (!Attribute(key)) return;
    // The index entry is removed while the old name can still be read from the attribute.
    if (key == u"name" && IsInput()) m_doc->Rename(this, Attribute(u"name"), std::nullopt);
    RemoveAttributeNamed(key);
    // As in setAttribute, a state already set by setChecked or setSelected is left as it is.
    if (key == u"checked" && IsInput() && !m_dirtyChecked) m_checked = false;
    if (key == u"selected" && m_tag == u"OPTION" && !m_dirtySelected) m_selected = false;
}

CString MemoryElement::style(const CString& property) {
    m_doc->Count(DomCall::kStyle);
    const CString key = Lower(property);
    // The first declaration of the property is returned when the style text holds it more than
    // once.
    for (const auto& [n, v] : StyleDeclarations(Attribute(u"style").value_or(CString()))) {
        if (n == key) return v;
    }
    return CString();
}

// Parses the style attribute, changes one declaration and writes the whole text back in one
// spelling. With "color:red" present, setting width to 10px writes "color: red; width: 10px;". An
// empty value removes the property.
void MemoryElement::setStyle(const CString& property, const CString& value) {
    m_doc->Count(DomCall::kSetStyle);
    const CString key = Lower(property);
    const std::optional<CString> text = Attribute(u"style");
    auto declarations = StyleDeclarations(text.value_or(CString()));
    const auto at = std::find_if(declarations.begin(), declarations.end(),
                                 [&](const auto& d) { return d.first == key; });
    if (value.IsEmpty()) {
        // Removing a property that isn't there returns early and so leaves the existing text
        // exactly as written.
        if (at == declarations.end()) return;
        declarations.erase(at);
    } else if (at != declarations.end()) {
        at->second = value;
    } else {
        declarations.emplace_back(key, value);
    }
    CString written;
    for (const auto& [n, v] : declarations) {
        if (!written.IsEmpty()) written += u" ";
        written += n + u": " + v + u";";
    }
    bool found = false;
    for (auto& [n, v] : m_attributes) {
        if (n == u"style") {
            v = written;
            found = true;
        }
    }
    if (!found) m_attributes.emplace_back(CString(u"style"), written);
}

DomElements MemoryElement::getElementsByTagName(const CString& name) {
    m_doc->Count(DomCall::kGetElementsByTagName);
    DomElements out;
    CollectElements(Upper(name), out);
    return out;
}

void MemoryElement::focus() {
    m_doc->Count(DomCall::kFocus);
    m_doc->m_focused = this;
}

CString MemoryElement::styleBackgroundColor() {
    m_doc->Count(DomCall::kStyleBackgroundColor);
    return m_background;
}

void MemoryElement::setStyleBackgroundColor(const CString& color) {
    m_doc->Count(DomCall::kSetStyleBackgroundColor);
    // The colour has its own member and is not written to the style attribute, so style() and
    // setStyle() don't see it.
    m_background = color;
}

CString MemoryElement::type() {
    m_doc->Count(DomCall::kType);
    if (m_tag == u"SELECT")
        return IsSingleSelect() ? CString(u"select-one") : CString(u"select-multiple");
    if (m_tag == u"TEXTAREA") return u"textarea";
    if (!IsInput()) return CString();
    const CString t = Lower(Attribute(u"type").value_or(CString(u"text")));
    return IsKnownInputType(t) ? t : CString(u"text");
}

CString MemoryElement::value() {
    m_doc->Count(DomCall::kValue);
    return Value();
}

void MemoryElement::setValue(const CString& value) {
    m_doc->Count(DomCall::kSetValue);
    // For options, checkboxes and radios the value lives in the attribute, so it is replaced there
    // and the check mark or selection doesn't change.
    if (m_tag == u"OPTION" || IsCheckable()) {
        m_attributes.erase(std::remove_if(m_attributes.begin(), m_attributes.end(),
                                          [](const auto& a) { return a.first == u"value"; }),
                           m_attributes.end());
        m_attributes.emplace_back(CString(u"value"), value);
    } else if (m_tag == u"SELECT") {
        std::vector<MemoryElement*> all;
        CollectOptions(all);
        for (MemoryElement* o : all) {
            o->m_selected = o->Value() == value;
            // Marks every option as set by code, after which the "selected" attribute no longer
            // changes its state.
            o->m_dirtySelected = true;
        }
    } else if (IsInput() || m_tag == u"TEXTAREA") {
        m_value = value;
        // The caret goes to the end of the new text, with nothing selected.
        m_selectionStart = m_selectionEnd = value.GetLength();
    }
}

bool MemoryElement::checked() {
    m_doc->Count(DomCall::kChecked);
    return IsInput() && m_checked;
}

void MemoryElement::setChecked(bool checked) {
    m_doc->Count(DomCall::kSetChecked);
    if (!IsInput()) return;
    m_checked = checked;
    // Separates the check mark from the "checked" attribute for good, even when the new state
    // equals the old one.
    m_dirtyChecked = true;
    // Unchecking affects no other input, and an input outside the document meets the rule when it
    // is inserted.
    if (checked && IsConnected()) ApplyRadioRuleInSubtree();
}

void MemoryElement::setDisabled(bool disabled) {
    m_doc->Count(DomCall::kSetDisabled);
    if (disabled) {
        // Presence alone disables, so the attribute is added with an empty value and not added
        // twice.
        if (!Attribute(u"disabled")) m_attributes.emplace_back(CString(u"disabled"), CString());
    } else {
        m_attributes.erase(std::remove_if(m_attributes.begin(), m_attributes.end(),
                                          [](const auto& a) { return a.first == u"disabled"; }),
                           m_attributes.end());
    }
}

// Reports the live mark or, for a single select with no option marked, TRUE for the first option.
// Value() falls back in the same way, so the two agree.
bool MemoryElement::selected() {
    m_doc->Count(DomCall::kSelected);
    if (m_tag != u"OPTION") return false;
    if (m_selected) return true;
    MemoryElement* select = OwnerSelect();
    if (select == nullptr || !select->IsSingleSelect()) return false;
    std::vector<MemoryElement*> all;
    select->CollectOptions(all);
    for (MemoryElement* o : all) {
        if (o->m_selected) return false;
    }
    return !all.empty() && all.front() == this;
}

void MemoryElement::setSelected(bool selected) {
    m_doc->Count(DomCall::kSetSelected);
    if (m_tag != u"OPTION") return;
    m_selected = selected;
    m_dirtySelected = true;
    MemoryElement* select = OwnerSelect();
    // A multiple select keeps its other options, and clearing an option never selects another.
    if (selected && select != nullptr && select->IsSingleSelect()) {
        std::vector<MemoryElement*> all;
        select->CollectOptions(all);
        for (MemoryElement* o : all) {
            if (o != this) o->m_selected = false;
        }
    }
}

DomElements MemoryElement::options() {
    m_doc->Count(DomCall::kOptions);
    std::vector<MemoryElement*> all;
    if (m_tag == u"SELECT") CollectOptions(all);
    return DomElements(all.begin(), all.end());
}

void MemoryElement::add(IDomElement* option) {
    m_doc->Count(DomCall::kAdd);
    MemoryElement* o = Self(option);
    // Only an option of this document can be added, and only to a select; it goes to the end,
    // leaving any earlier parent.
    if (m_tag != u"SELECT" || o == nullptr || o->m_tag != u"OPTION") return;
    InsertChild(o, nullptr);
}

std::optional<int> MemoryElement::selectionStart() {
    m_doc->Count(DomCall::kSelectionStart);
    // No value tells the caller that the element has no caret, which differs from a caret at 0.
    if (!IsTextControl()) return std::nullopt;
    return m_selectionStart;
}

std::optional<int> MemoryElement::selectionEnd() {
    m_doc->Count(DomCall::kSelectionEnd);
    if (!IsTextControl()) return std::nullopt;
    return m_selectionEnd;
}

DomElements MemoryElement::rows() {
    m_doc->Count(DomCall::kRows);
    if (m_tag != u"TABLE") return {};
    const auto all = Rows();
    return DomElements(all.begin(), all.end());
}

int MemoryElement::rowIndex() {
    m_doc->Count(DomCall::kRowIndex);
    MemoryElement* table = OwnerTable();
    if (table == nullptr) return -1;
    // The position is counted over the whole table, not within the row's own section.
    const auto all = table->Rows();
    const auto at = std::find(all.begin(), all.end(), this);
    return at == all.end() ? -1 : static_cast<int>(at - all.begin());
}

IDomElement* MemoryElement::insertRow(int index) {
    m_doc->Count(DomCall::kInsertRow);
    if (m_tag != u"TABLE") return nullptr;
    const auto all = Rows();
    // Both -1 and the row count mean append; anything beyond is refused before a row is created.
    if (index < -1 || index > static_cast<int>(all.size())) return nullptr;
    MemoryElement* row = m_doc->Create(u"TR");
    if (index == -1 || index == static_cast<int>(all.size())) {
        if (!all.empty()) {
            // The new row joins the section of the last row: a table whose only row is in the
            // THEAD gets the new one there too.
            all.back()->m_parent->InsertChild(row, nullptr);
            return row;
        }
        MemoryElement* body = nullptr;
        for (MemoryElement* c : Children()) {
            // Without a break the last TBODY is the one kept.
            if (c->m_tag == u"TBODY") body = c;
        }
        if (body == nullptr) {
            body = m_doc->Create(u"TBODY");
            InsertChild(body, nullptr);
        }
        body->InsertChild(row, nullptr);
        return row;
    }
    MemoryElement* before = all[static_cast<std::size_t>(index)];
    // The row goes into the parent of the row it precedes, which may be a section and not the
    // table itself.
    before->m_parent->InsertChild(row, before);
    return row;
}

void MemoryElement::deleteRow(int index) {
    m_doc->Count(DomCall::kDeleteRow);
    if (m_tag != u"TABLE") return;
    const auto all = Rows();
    if (index == -1) index = static_cast<int>(all.size()) - 1;
    // For an empty table -1 has become 0 - 1 = -1, so this test also covers deleting the last row
    // when there is none.
    if (index < 0 || index >= static_cast<int>(all.size())) return;
    all[static_cast<std::size_t>(index)]->Detach();
}

IDomElement* MemoryElement::insertCell(int index) {
    m_doc->Count(DomCall::kInsertCell);
    if (m_tag != u"TR") return nullptr;
    const auto cells = Cells();
    if (index < -1 || index > static_cast<int>(cells.size())) return nullptr;
    MemoryElement* cell = m_doc->Create(u"TD");
    // Appending uses a null reference, as there is no cell at an index equal to the count.
    InsertChild(cell, index == -1 || index == static_cast<int>(cells.size())
                          ? nullptr
                          : cells[static_cast<std::size_t>(index)]);
    return cell;
}

DomElements MemoryElement::cells() {
    m_doc->Count(DomCall::kCells);
    if (m_tag != u"TR") return {};
    const auto all = Cells();
    return DomElements(all.begin(), all.end());
}

int MemoryElement::cellIndex() {
    m_doc->Count(DomCall::kCellIndex);
    if ((m_tag != u"TD" && m_tag != u"TH") || m_parent == nullptr || m_parent->m_tag != u"TR")
        return -1;
    const auto all = m_parent->Cells();
    // The search can't fail, since the parent is a row and lists this cell among its children.
    return static_cast<int>(std::find(all.begin(), all.end(), this) - all.begin());
}

void MemoryElement::deleteCell(int index) {
    m_doc->Count(DomCall::kDeleteCell);
    if (m_tag != u"TR") return;
    const auto all = Cells();
    if (index == -1) index = static_cast<int>(all.size()) - 1;
    // On a row without cells -1 stays -1 and nothing is removed.
    if (index < 0 || index >= static_cast<int>(all.size())) return;
    all[static_cast<std::size_t>(index)]->Detach();
}

// ---- document ----

MemoryDocument::MemoryDocument() {
    // The root must be set before anything is inserted, because InsertChild asks whether the new
    // child is connected to it.
    m_root = Create(u"HTML");
    m_root->InsertChild(Create(u"HEAD"), nullptr);
    m_root->InsertChild(Create(u"BODY"), nullptr);
}

// Keeps the index from name to inputs in step with the name attributes. No value for a side means
// the input had, or will have, no name. Names are compared exactly, and detached inputs stay
// listed, so users of the index have to check for connection.
void MemoryDocument::Rename(MemoryElement* input, const std::optional<CString>& before,
                            const std::optional<CString>& after) {
    if (before) {
        auto& list = m_inputsByName[*before];
        list.erase(std::remove(list.begin(), list.end(), input), list.end());
    }
    if (after) m_inputsByName[*after].push_back(input);
}

MemoryElement* MemoryDocument::Create(const CString& tagName) {
    // Each element has its own allocation, so pointers to it stay valid as the list grows.
    m_nodes.push_back(std::make_unique<MemoryElement>(this, tagName));
    return m_nodes.back().get();
}

void MemoryDocument::SetRoot(MemoryElement* root) {
    // A root must have no parent, since IsConnected compares the topmost ancestor with it. The
    // former root's tree becomes unconnected.
    root->Detach();
    m_root = root;
    m_root->ApplyRadioRuleInSubtree();
}

MemoryElement* MemoryDocument::Body() const {
    for (MemoryElement* c : m_root->Children()) {
        // Looks at direct children of the root only; null when the root has no BODY.
        if (c->Tag() == u"BODY") return c;
    }
    return nullptr;
}

std::vector<MemoryElement*> MemoryDocument::All() const {
    // The root is put in first because CollectElements lists descendants only.
    DomElements all{m_root};
    m_root->CollectElements(u"*", all);
    std::vector<MemoryElement*> out;
    for (IDomElement* e : all) out.push_back(static_cast<MemoryElement*>(e));
    return out;
}

MemoryElement* MemoryDocument::ById(const CString& id) const {
    for (MemoryElement* e : All()) {
        // An absent id compares unequal to any text, so elements without one are passed over, and
        // the first match in document order is returned.
        if (e->Attribute(u"id") == id) return e;
    }
    return nullptr;
}

DomElements MemoryDocument::getElementsByTagName(const CString& name) {
    Count(DomCall::kGetElementsByTagName);
    const CString upper = Upper(name);
    DomElements out;
    // CollectElements leaves out its starting element, so the root is tested separately.
    if (upper == u"*" || m_root->m_tag == upper) out.push_back(m_root);
    m_root->CollectElements(upper, out);
    return out;
}

IDomElement* MemoryDocument::body() {
    Count(DomCall::kBody);
    return Body();
}

IDomElement* MemoryDocument::createElement(const CString& tagName) {
    Count(DomCall::kCreateElement);
    return Create(tagName);
}

std::size_t MemoryDocument::Calls() const {
    return std::accumulate(m_calls.begin(), m_calls.end(), std::size_t{0});
}

// Unchecks the other checked radios in the group of the given one. A group is the connected radios
// with the same name and the same nearest FORM ancestor; those outside any form make up a group of
// their own. A radio without a name belongs to no group.
void MemoryDocument::ApplyRadioRule(MemoryElement* radio) {
    const CString name = radio->Attribute(u"name").value_or(CString());
    if (name.IsEmpty()) return;
    auto formOf = [](const MemoryElement* e) -> const MemoryElement* {
        for (const MemoryElement* p = e->m_parent; p != nullptr; p = p->m_parent) {
            if (p->m_tag == u"FORM") return p;
        }
        return nullptr;
    };
    const MemoryElement* form = formOf(radio);
    // The name index spares a walk of the whole tree on each change.
    for (MemoryElement* e : m_inputsByName[name]) {
        if (e == radio || !e->IsInput() || !e->m_checked) continue;
        // The index holds inputs of every type, so a checkbox sharing the name has to be passed
        // over here.
        if (Lower(e->Attribute(u"type").value_or(CString())) != u"radio") continue;
        if (!e->IsConnected() || formOf(e) != form) continue;
        e->m_checked = false;
    }
}

}  // namespace pelto
