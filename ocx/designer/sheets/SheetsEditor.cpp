#include "ocx/designer/sheets/SheetsEditor.h"

#include "ocx/designer/sheets/AdapterSheets.h"

namespace daskin {

namespace {
constexpr LONG kAdapterNode = 10;
}  // namespace

int CSheetsPropertyEditor::EditNode(CFlowNode& copy, std::vector<int>&, const CFlowDocument&) {
    if (copy.GetType() != kAdapterNode) return kCancel;
    const int kind = copy.m_node.GetADType();
    if (kind < 1 || kind > 4) return kCancel;
    CAdapterSheet sheet(kind, copy, m_module);
    return sheet.DoModal() == IDOK ? kOk : kCancel;
}

int CSheetsPropertyEditor::EditLink(CFlowLink&, const CFlowDocument&) {
    return kCancel;
}

}  // namespace daskin
