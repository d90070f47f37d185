// The property sheets of nodes and links as the design view calls them. The view hands a working
// copy; the editor changes the copy (and, for a node, the action position map: one entry per
// action the node had, its new position or -1 when removed) and answers 1 (OK: apply the copy)
// or 2 (Cancel: nothing changes). Declared over the diagram core's types only, so the sheets'
// library implements it without depending on the control.
#pragma once

#include <memory>
#include <vector>

#include "ocx/designer/core/FlowDocument.h"

namespace daskin {

class CPropertyEditor {
public:
    static constexpr int kOk = 1;
    static constexpr int kCancel = 2;

    virtual ~CPropertyEditor() = default;
    virtual int EditNode(CFlowNode& copy, std::vector<int>& actionMap,
                         const CFlowDocument& document) = 0;
    virtual int EditLink(CFlowLink& copy, const CFlowDocument& document) = 0;
};

// Until the sheets plug in: every sheet answers Cancel.
class CNoPropertyEditor : public CPropertyEditor {
public:
    int EditNode(CFlowNode&, std::vector<int>&, const CFlowDocument&) override { return kCancel; }
    int EditLink(CFlowLink&, const CFlowDocument&) override { return kCancel; }
};

}  // namespace daskin
