/*
 * Turns a text id into a string, first through an exchangeable loader and then through a fixed
 * English table. The loader lives in one static object that SetDesignerTextLoader replaces and
 * LoadDesignerText reads, so a change takes effect at the next lookup.
 */
#include "ocx/designer/core/DesignerTexts.h"

#include <utility>

namespace daskin {

namespace {

struct TextRow {
    UINT id;
    const char16_t* text;
};

// An id without a row here has no English fallback and comes out empty. The rows may stand in any
// order, because the lookup compares ids one by one; if an id stood twice, the first row would
// win. A "%s" is returned as it stands, not filled in.
constexpr TextRow kTexts[] = {
    {text::kTimeout, u"timeout"},
    {text::kNameStart, u"Start"},
    {text::kNameProc, u"Proc"},
    {text::kNameNotify, u"Notify"},
    {text::kNameAnd, u"And"},
    {text::kNameOr, u"Or"},
    {text::kNameApprove, u"Approve"},
    {text::kNameReject, u"Reject"},
    {text::kNameEnd, u"End"},
    {text::kActionPost, u"Post"},
    {text::kActionApprove, u"Approve"},
    {text::kActionReject, u"Reject"},
    {text::kActionOutgoing, u"Outgoing"},
    {text::kActionDissent, u"Dissent"},
    {text::kNameVote, u"Vote"},
    {text::kNameAdapter, u"Adapter"},
    {text::kUndoDelete, u"Delete"},
    {text::kUndoCut, u"Cut"},
    {text::kUndoPaste, u"Paste"},
    {text::kUndoDropCopy, u"Drop Copy"},
    {text::kUndoNewNode, u"New Node"},
    {text::kUndoNewLink, u"New Link"},
    {text::kUndoAlignLeft, u"Align Left"},
    {text::kUndoAlignRight, u"Align Right"},
    {text::kUndoAlignHorzCenter, u"Align Horz Center"},
    {text::kUndoAlignTop, u"Align Top"},
    {text::kUndoAlignBottom, u"Align Bottom"},
    {text::kUndoAlignVertCenter, u"Align Vert Center"},
    {text::kUndoSpaceAcross, u"Avg Horz Space"},
    {text::kUndoSpaceDown, u"Avg Vert Space"},
    {text::kUndoDragMove, u"Drag Move"},
    {text::kUndoDropMove, u"Drop Move"},
    {text::kUndoMoveLink, u"Move Link"},
    {text::kUndoPropertyChange, u"Property Change"},
    {text::kWarningCaption, u"Tessaron"},
    {text::kAskSave, u"Do you want to save changes to workflow \"%s\"?"},
    {text::kTwoStartNodes, u"More than one start node was found; the workflow was not saved."},
    {text::kDuplicateName, u"More than one node is named \"%s\"; the workflow was not saved."},
    {text::kPasswordsNotCopied,
     u"The adapter passwords were not copied with the nodes; enter them again in each adapter's "
     u"properties."},
    {text::kNothingLoaded, u"No workflow is loaded; the diagram cannot be saved."},
    {text::kConditionQuote,
     u"A text value cannot hold a single quote ('); the condition was not changed."},
    {text::kConditionNumber,
     u"A numeric value must be digits with at most one \".\"; the condition was not changed."},
    {text::kWaitForInput,
     u"Waiting for input: fill in the chosen row (the ... button picks a user or a group), then "
     u"OK."},
};

// Built on the first call, so a loader can be set even while other static objects are still being
// constructed. It starts empty, which means the English texts are used.
TextLoader& Loader() {
    static TextLoader loader;
    return loader;
}

}  // namespace

CString DefaultDesignerText(UINT id) {
    for (const TextRow& row : kTexts)
        if (row.id == id) return CString(row.text);
    return CString();
}

CString LoadDesignerText(UINT id) {
    if (Loader()) {
        CString s = Loader()(id);
        // An empty answer counts as "not in the catalogue", so the search goes on in the English
        // table instead of showing a blank.
        if (!s.IsEmpty()) return s;
    }
    return DefaultDesignerText(id);
}

void SetDesignerTextLoader(TextLoader loader) {
    Loader() = std::move(loader);
}

}  // namespace daskin
