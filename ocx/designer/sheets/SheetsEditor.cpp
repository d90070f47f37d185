#include "ocx/designer/sheets/SheetsEditor.h"

#include "ocx/designer/sheets/AdapterSheets.h"
#include "ocx/designer/sheets/LinkSheet.h"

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

int CSheetsPropertyEditor::EditLink(CFlowLink& copy, const CFlowDocument&) {
    CPropSheetLink sheet(copy, m_module);
    return sheet.DoModal() == IDOK ? kOk : kCancel;
}

}  // namespace daskin
