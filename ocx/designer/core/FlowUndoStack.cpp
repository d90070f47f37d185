/*
 * Keeps whole copies of the diagram in a ring and moves between them for undo and redo.
 * PushSnapshot stores the state after an action; UndoSteps and RedoSteps copy a stored state back
 * and move only the current position, so the way back stays open until the next push. Reset must
 * run before the first push, because it stores the starting state that the first undo returns to.
 * The menu functions list the same slots that the step functions walk, which ties an entry's
 * position to its number of steps.
 */
#include "ocx/designer/core/FlowUndoStack.h"

#include <unordered_map>

namespace daskin {

void CFlowSnapshot::Take(const CFlowDocument& document, const CFlowSelection& selection,
                         const CString& name) {
    m_strName = name;
    m_document.Assign(document);
    m_selectedNodes.clear();
    m_selectedLinks.clear();
    // Pointers would not survive a restore, so the selection is kept as array positions. The map
    // avoids searching the array for each selected node; a pointer not found in the document is
    // left out.
    if (!selection.nodes.empty()) {
        std::unordered_map<const CFlowNode*, int> position;
        for (int i = 0; i < document.m_nodes.GetCount(); ++i)
            position[document.m_nodes.GetAt(i)] = i;
        for (const CFlowNode* node : selection.nodes) {
            auto it = position.find(node);
            if (it != position.end()) m_selectedNodes.push_back(it->second);
        }
    }
    if (!selection.links.empty()) {
        std::unordered_map<const CFlowLink*, int> position;
        for (int i = 0; i < document.m_links.GetCount(); ++i)
            position[document.m_links.GetAt(i)] = i;
        for (const CFlowLink* link : selection.links) {
            auto it = position.find(link);
            if (it != position.end()) m_selectedLinks.push_back(it->second);
        }
    }
}

void CFlowSnapshot::Restore(CFlowDocument& document, CFlowSelection& selection) const {
    // Cleared before Assign, because the old pointers refer to shapes that Assign replaces. The
    // new ones can be looked up only afterwards.
    selection.Clear();
    document.Assign(m_document);
    for (int i : m_selectedNodes)
        if (CFlowNode* node = document.m_nodes.GetAt(i)) selection.nodes.push_back(node);
    for (int i : m_selectedLinks)
        if (CFlowLink* link = document.m_links.GetAt(i)) selection.links.push_back(link);
}

// Leaves first at 0 and current and top at 1. Old slots keep their contents but can no longer be
// reached.
void CFlowUndoStack::Reset() {
    m_nFirst = m_nTop = m_nCurrent = 0;
    PushSnapshot(CString());
}

void CFlowUndoStack::PushSnapshot(const CString& name) {
    m_slots[static_cast<std::size_t>(m_nCurrent)].Take(*m_pDocument, *m_pSelection, name);
    m_nCurrent = Wrap(m_nCurrent + 1);
    // A new action ends the redo branch: snapshots beyond current are no longer reachable.
    m_nTop = m_nCurrent;
    // One slot stays unused, so the ring holds at most nine snapshots and first == current can
    // only mean empty. After Reset and nine pushes current wraps to 0, meets first, and first
    // moves to 1.
    if (m_nCurrent == m_nFirst) m_nFirst = Wrap(m_nFirst + 1);
}

BOOL CFlowUndoStack::CanUndo() const {
    // The newest counted snapshot is the present state, so undo needs a second one before it.
    return Wrap(m_nCurrent - m_nFirst) >= 2 ? TRUE : FALSE;
}

BOOL CFlowUndoStack::CanRedo() const {
    return m_nCurrent != m_nTop ? TRUE : FALSE;
}

BOOL CFlowUndoStack::Undo() {
    return UndoSteps(1);
}

BOOL CFlowUndoStack::Redo() {
    return RedoSteps(1);
}

// Several steps restore only the snapshot they end at.
BOOL CFlowUndoStack::UndoSteps(int steps) {
    const int available = Wrap(m_nCurrent - m_nFirst) - 1;
    if (steps > available) steps = available;
    if (steps <= 0) return FALSE;
    // The present state is in slot current - 1. With current 5, two steps restore slot 2 and leave
    // current at 3.
    m_slots[static_cast<std::size_t>(Wrap(m_nCurrent - 1 - steps))].Restore(*m_pDocument,
                                                                            *m_pSelection);
    m_nCurrent = Wrap(m_nCurrent - steps);
    return TRUE;
}

BOOL CFlowUndoStack::RedoSteps(int steps) {
    const int available = Wrap(m_nTop - m_nCurrent);
    if (steps > available) steps = available;
    if (steps <= 0) return FALSE;
    // Current itself is the first state to redo. With current 3 and top 5, two steps restore slot
    // 4 and set current to 5.
    m_slots[static_cast<std::size_t>(Wrap(m_nCurrent + steps - 1))].Restore(*m_pDocument,
                                                                            *m_pSelection);
    m_nCurrent = Wrap(m_nCurrent + steps);
    return TRUE;
}

std::vector<UndoMenuItem> CFlowUndoStack::FillUndoMenu() const {
    std::vector<UndoMenuItem> items;
    if (!CanUndo()) return items;
    // Stops before the oldest slot: its state can be reached, but the action it names can no
    // longer be undone.
    for (int slot = Wrap(m_nCurrent - 1), i = 0; slot != m_nFirst && i < kUndoListLength;
         slot = Wrap(slot - 1), ++i)
        items.push_back({kUndoListFirstId + static_cast<UINT>(i),
                         m_slots[static_cast<std::size_t>(slot)].m_strName});
    return items;
}

std::vector<UndoMenuItem> CFlowUndoStack::FillRedoMenu() const {
    std::vector<UndoMenuItem> items;
    if (!CanRedo()) return items;
    for (int slot = m_nCurrent, i = 0; slot != m_nTop && i < kUndoListLength;
         slot = Wrap(slot + 1), ++i)
        items.push_back({kRedoListFirstId + static_cast<UINT>(i),
                         m_slots[static_cast<std::size_t>(slot)].m_strName});
    return items;
}

// TRUE means that the id belongs to one of the lists, even if the ring had no step left to take.
// Id 258 asks for 258 - 256 + 1 = 3 undo steps.
BOOL CFlowUndoStack::RunMenuEntry(UINT id) {
    if (id >= kUndoListFirstId && id < kUndoListFirstId + kUndoListLength) {
        UndoSteps(static_cast<int>(id - kUndoListFirstId) + 1);
        return TRUE;
    }
    if (id >= kRedoListFirstId && id < kRedoListFirstId + kUndoListLength) {
        RedoSteps(static_cast<int>(id - kRedoListFirstId) + 1);
        return TRUE;
    }
    return FALSE;
}

}  // namespace daskin
