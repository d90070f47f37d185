// The undo ring: ten named snapshots of the diagram (its node and link arrays and the selection)
// behind Undo, Redo and their drop-down lists. A snapshot is taken after the action it names, so
// the undo list names what Undo would revert and the redo list what Redo would repeat.
//
// Slot numbers count modulo 10: first is the oldest valid snapshot, current one past the snapshot
// of the diagram as it now is, top one past the newest snapshot Redo can reach.
//
// Thread safety: used on the user-interface thread only.
#pragma once

#include <array>
#include <vector>

#include "ocx/designer/core/FlowDocument.h"

namespace daskin {

// The selection of a view: pointers into the document's arrays, in the order of selection.
struct CFlowSelection {
    CFlowNodePtrs nodes;
    CFlowLinkPtrs links;
    void Clear() {
        nodes.clear();
        links.clear();
    }
};

class CFlowSnapshot {
public:
    // Copies the document's shapes and stores the selection as indices into its arrays.
    void Take(const CFlowDocument& document, const CFlowSelection& selection, const CString& name);
    // Puts the shapes back into the document and rebuilds the selection from the indices.
    void Restore(CFlowDocument& document, CFlowSelection& selection) const;

    CString m_strName;
    CFlowDocument m_document;
    std::vector<int> m_selectedNodes;
    std::vector<int> m_selectedLinks;
};

// One entry of the undo or redo drop-down list.
struct UndoMenuItem {
    UINT id;
    CString text;
};

inline constexpr UINT kUndoListFirstId = 256;
inline constexpr UINT kRedoListFirstId = 288;
inline constexpr int kUndoListLength = 5;

class CFlowUndoStack {
public:
    static constexpr int kSlots = 10;

    CFlowUndoStack(CFlowDocument* document, CFlowSelection* selection)
        : m_pDocument(document), m_pSelection(selection) {}
    CFlowUndoStack(const CFlowUndoStack&) = delete;
    CFlowUndoStack& operator=(const CFlowUndoStack&) = delete;

    // Empties the ring and takes the diagram as it is (an unnamed first snapshot).
    void Reset();
    void PushSnapshot(const CString& name);
    BOOL CanUndo() const;
    BOOL CanRedo() const;
    BOOL Undo();
    BOOL Redo();
    // As many steps as the ring holds, up to `steps`; FALSE when none.
    BOOL UndoSteps(int steps);
    BOOL RedoSteps(int steps);
    // The undo list, newest first (ids 256 + i), and the redo list (ids 288 + i).
    std::vector<UndoMenuItem> FillUndoMenu() const;
    std::vector<UndoMenuItem> FillRedoMenu() const;
    // An entry of a list: undoes (redoes) i + 1 steps; FALSE for another id.
    BOOL RunMenuEntry(UINT id);

    int GetFirst() const { return m_nFirst; }
    int GetTop() const { return m_nTop; }
    int GetCurrent() const { return m_nCurrent; }

private:
    static int Wrap(int slot) { return ((slot % kSlots) + kSlots) % kSlots; }

    CFlowDocument* m_pDocument;
    CFlowSelection* m_pSelection;
    std::array<CFlowSnapshot, kSlots> m_slots;
    int m_nFirst = 0;
    int m_nTop = 0;
    int m_nCurrent = 0;
};

}  // namespace daskin
