/*
 * Runs DOM calls on an in-memory copy of a page and keeps a list of the changes to repeat on the
 * real one. Callers only hold wrappers: each call unwraps its arguments, runs on the wrapped
 * element and wraps what comes back. A change that has an operation in DomChange is applied first
 * and then recorded under the node's id; other changes only raise the unreplayed count. The
 * document owns the wrappers and the two id maps, which have to agree with each other.
 */
#include "ocx/formeditor/core/RecordingDom.h"

namespace lumira {

using pelto::DomElements;
using pelto::IDomElement;
using pelto::MemoryElement;

// Forwards every call to the mirror's element; changing calls are recorded.
class CRecordingElement final : public IDomElement {
public:
    // Both pointers are borrowed: the document that creates the wrapper also owns it, so it cannot
    // outlive the document.
    CRecordingElement(CRecordingDocument& document, MemoryElement* memory)
        : m_doc(document), m_e(memory) {}
    MemoryElement* Memory() const { return m_e; }

    IDomElement* parentElement() override { return m_doc.Wrap(m_e->parentElement()); }
    // The mirror is only handed its own elements, so the argument is unwrapped first; a null or a
    // foreign element arrives as null.
    bool contains(IDomElement* other) override { return m_e->contains(m_doc.Unwrap(other)); }
    bool isSameNode(IDomElement* other) override { return m_e->isSameNode(m_doc.Unwrap(other)); }
    // The copy gets no id. Changes made on it later are therefore counted, not recorded.
    IDomElement* cloneNode(bool deep) override { return m_doc.Wrap(m_e->cloneNode(deep)); }
    void insertBefore(IDomElement* node, IDomElement* reference) override {
        // Moving nodes has no operation in DomChange, so the call is only counted, while the
        // mirror still changes.
        ++m_doc.m_unreplayed;
        m_e->insertBefore(m_doc.Unwrap(node), m_doc.Unwrap(reference));
    }
    void appendChild(IDomElement* node) override {
        ++m_doc.m_unreplayed;
        m_e->appendChild(m_doc.Unwrap(node));
    }
    CString textContent() override { return m_e->textContent(); }
    void setTextContent(const CString& text) override {
        ++m_doc.m_unreplayed;
        m_e->setTextContent(text);
    }
    CString tagName() override { return m_e->tagName(); }
    std::optional<CString> getAttribute(const CString& name) override {
        return m_e->getAttribute(name);
    }
    void setAttribute(const CString& name, const CString& value) override {
        m_e->setAttribute(name, value);
        m_doc.Record({DomChange::Op::kSetAttribute, Id(), name, value, 0, 0});
    }
    void removeAttribute(const CString& name) override {
        // Recorded even when the attribute was not there, as no check is made before the call.
        m_e->removeAttribute(name);
        m_doc.Record({DomChange::Op::kRemoveAttribute, Id(), name, {}, 0, 0});
    }
    DomElements getElementsByTagName(const CString& name) override {
        return m_doc.WrapAll(m_e->getElementsByTagName(name));
    }
    void focus() override { m_e->focus(); }
    CString styleBackgroundColor() override { return m_e->styleBackgroundColor(); }
    void setStyleBackgroundColor(const CString& color) override {
        // Only counted, unlike setStyle, which is recorded with its property name.
        ++m_doc.m_unreplayed;
        m_e->setStyleBackgroundColor(color);
    }
    CString style(const CString& property) override { return m_e->style(property); }
    void setStyle(const CString& property, const CString& value) override {
        m_e->setStyle(property, value);
        m_doc.Record({DomChange::Op::kSetStyle, Id(), property, value, 0, 0});
    }
    CString type() override { return m_e->type(); }
    CString value() override { return m_e->value(); }
    void setValue(const CString& value) override {
        ++m_doc.m_unreplayed;
        m_e->setValue(value);
    }
    bool checked() override { return m_e->checked(); }
    void setChecked(bool checked) override {
        ++m_doc.m_unreplayed;
        m_e->setChecked(checked);
    }
    void setDisabled(bool disabled) override {
        ++m_doc.m_unreplayed;
        m_e->setDisabled(disabled);
    }
    bool selected() override { return m_e->selected(); }
    void setSelected(bool selected) override {
        ++m_doc.m_unreplayed;
        m_e->setSelected(selected);
    }
    DomElements options() override { return m_doc.WrapAll(m_e->options()); }
    void add(IDomElement* option) override {
        ++m_doc.m_unreplayed;
        m_e->add(m_doc.Unwrap(option));
    }
    std::optional<int> selectionStart() override { return m_e->selectionStart(); }
    std::optional<int> selectionEnd() override { return m_e->selectionEnd(); }
    DomElements rows() override { return m_doc.WrapAll(m_e->rows()); }
    int rowIndex() override { return m_e->rowIndex(); }
    IDomElement* insertRow(int index) override {
        IDomElement* row = m_e->insertRow(index);
        // A null row means nothing was inserted, so nothing is recorded and no id is used up.
        // Otherwise Created gives the row its id before the caller sees it, so that changes on the
        // new row can be recorded at once.
        if (row != nullptr)
            m_doc.Record({DomChange::Op::kInsertRow, Id(), {}, {}, index, m_doc.Created(row)});
        return m_doc.Wrap(row);
    }
    void deleteRow(int index) override {
        // deleteRow returns nothing, so the row count before and after tells whether a row went.
        // An index that removes no row leaves no entry to replay.
        const std::size_t before = m_e->rows().size();
        m_e->deleteRow(index);
        if (m_e->rows().size() != before)
            m_doc.Record({DomChange::Op::kDeleteRow, Id(), {}, {}, index, 0});
    }
    IDomElement* insertCell(int index) override {
        IDomElement* cell = m_e->insertCell(index);
        if (cell != nullptr)
            m_doc.Record({DomChange::Op::kInsertCell, Id(), {}, {}, index, m_doc.Created(cell)});
        return m_doc.Wrap(cell);
    }
    DomElements cells() override { return m_doc.WrapAll(m_e->cells()); }
    int cellIndex() override { return m_e->cellIndex(); }
    void deleteCell(int index) override {
        // The cell count decides here, as the row count does in deleteRow.
        const std::size_t before = m_e->cells().size();
        m_e->deleteCell(index);
        if (m_e->cells().size() != before)
            m_doc.Record({DomChange::Op::kDeleteCell, Id(), {}, {}, index, 0});
    }

private:
    // IdOf takes a non-const pointer but only looks the element up, so casting const away changes
    // nothing.
    int Id() const { return m_doc.IdOf(const_cast<CRecordingElement*>(this)); }
    CRecordingDocument& m_doc;
    MemoryElement* m_e;
};

CRecordingDocument::CRecordingDocument(std::unique_ptr<pelto::MemoryDocument> document,
                                       std::map<MemoryElement*, int> ids, int nextId)
    : m_document(std::move(document)), m_ids(std::move(ids)), m_nextId(nextId) {
    // Reads the member, not the parameter, which has been moved from by now. The reverse map lets
    // ById find an element without a search.
    for (const auto& [element, id] : m_ids) m_byId[id] = element;
}

// Defined here because the wrapper map's unique_ptr needs the complete CRecordingElement to delete
// it, and the header only declares that class.
CRecordingDocument::~CRecordingDocument() = default;

// Gives the one wrapper of a mirror element, made on first use and kept until the document is
// destroyed. Asking twice returns the same pointer, so callers may compare and store it. Null
// gives null.
IDomElement* CRecordingDocument::Wrap(IDomElement* memory) {
    auto* e = dynamic_cast<MemoryElement*>(memory);
    if (e == nullptr) return nullptr;
    auto& slot = m_wrappers[e];
    if (!slot) slot = std::make_unique<CRecordingElement>(*this, e);
    return slot.get();
}

DomElements CRecordingDocument::WrapAll(const DomElements& memory) {
    DomElements out;
    out.reserve(memory.size());
    for (IDomElement* e : memory) out.push_back(Wrap(e));
    return out;
}

// The cast yields null both for null and for an element that is not a wrapper. Ownership is not
// checked, so a wrapper of another document is unwrapped as well.
MemoryElement* CRecordingDocument::Unwrap(IDomElement* element) const {
    auto* wrapper = dynamic_cast<CRecordingElement*>(element);
    return wrapper != nullptr ? wrapper->Memory() : nullptr;
}

int CRecordingDocument::IdOf(IDomElement* element) const {
    MemoryElement* memory = Unwrap(element);
    const auto at = m_ids.find(memory);
    return at == m_ids.end() ? 0 : at->second;
}

IDomElement* CRecordingDocument::ById(int id) {
    const auto at = m_byId.find(id);
    return at == m_byId.end() ? nullptr : Wrap(at->second);
}

void CRecordingDocument::Record(DomChange change) {
    // Id 0 marks a node the page has no number for. Example: createElement counts 1, a
    // setAttribute on the new element comes here with node 0 and makes it 2, and the list of
    // changes stays empty.
    if (change.node == 0) {
        ++m_unreplayed;
        return;
    }
    m_changes.push_back(std::move(change));
}

// Numbers a freshly inserted row or cell and enters it in both maps. Example: with the next id at
// 7, a new row gets 7; a cell inserted into that row is recorded with node 7 and created 8.
int CRecordingDocument::Created(IDomElement* memory) {
    auto* e = dynamic_cast<MemoryElement*>(memory);
    const int id = m_nextId++;
    m_ids[e] = id;
    m_byId[id] = e;
    return id;
}

DomElements CRecordingDocument::getElementsByTagName(const CString& name) {
    return WrapAll(m_document->getElementsByTagName(name));
}

IDomElement* CRecordingDocument::body() {
    return Wrap(m_document->body());
}

IDomElement* CRecordingDocument::createElement(const CString& tagName) {
    // Creating an element has no operation to replay, and the element gets no id.
    ++m_unreplayed;
    return Wrap(m_document->createElement(tagName));
}

}  // namespace lumira
