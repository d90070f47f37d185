// A page's mirror for the design view: a MemoryDocument built from the browser page's snapshot,
// whose elements carry the page's node ids. The core's rules run on it through the page interface
// without waiting on the page; every changing call they make is recorded by node id, so that the
// page replays them in the same order. Nodes a call creates get the ids the page gives them on
// replay (the page continues its numbering from `nextId`).
//
// Thread safety: none; the designer's one thread.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "web/formcontrol/core/MemoryDom.h"

namespace lumira {

// One changing call, by the id of the node it was made on.
struct DomChange {
    enum class Op {
        kSetAttribute,
        kRemoveAttribute,
        kSetStyle,
        kInsertRow,
        kDeleteRow,
        kInsertCell,
        kDeleteCell
    };
    Op op;
    int node = 0;
    CString name;     // attribute or style property
    CString value;    // its new value
    int index = 0;    // row or cell index
    int created = 0;  // the id of the row or cell a call inserted
    friend bool operator==(const DomChange&, const DomChange&) = default;
};

class CRecordingElement;

class CRecordingDocument final : public pelto::IDomDocument {
public:
    // `ids`: the page's id of every element of `document` that has one.
    CRecordingDocument(std::unique_ptr<pelto::MemoryDocument> document,
                       std::map<pelto::MemoryElement*, int> ids, int nextId);
    ~CRecordingDocument() override;

    pelto::DomElements getElementsByTagName(const CString& name) override;
    pelto::IDomElement* body() override;
    pelto::IDomElement* createElement(const CString& tagName) override;

    // The element of a page id (null when the mirror does not hold it).
    pelto::IDomElement* ById(int id);
    // The page id of one of this document's elements (0: none).
    int IdOf(pelto::IDomElement* element) const;
    pelto::MemoryDocument& Memory() { return *m_document; }

    const std::vector<DomChange>& Changes() const { return m_changes; }
    void ClearChanges() { m_changes.clear(); }
    // Changing calls that cannot be replayed (made on a node without an id, or of a kind the
    // page does not replay): the page and the mirror may differ after them.
    int Unreplayed() const { return m_unreplayed; }

private:
    friend class CRecordingElement;
    pelto::IDomElement* Wrap(pelto::IDomElement* memory);
    pelto::DomElements WrapAll(const pelto::DomElements& memory);
    pelto::MemoryElement* Unwrap(pelto::IDomElement* element) const;
    void Record(DomChange change);
    int Created(pelto::IDomElement* memory);

    std::unique_ptr<pelto::MemoryDocument> m_document;
    std::map<pelto::MemoryElement*, int> m_ids;
    std::map<int, pelto::MemoryElement*> m_byId;
    std::map<pelto::MemoryElement*, std::unique_ptr<CRecordingElement>> m_wrappers;
    int m_nextId;
    std::vector<DomChange> m_changes;
    int m_unreplayed = 0;
};

}  // namespace lumira
