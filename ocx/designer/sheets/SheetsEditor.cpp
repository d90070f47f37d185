/*
 * Chooses the modal dialog for a step or link and turns its closing code into kOk or kCancel.
 * EditNode tries CNodeSheet first, then handles adapter steps by their kind; EditLink opens its
 * one sheet directly. Both build a fresh context for each call.
 */
#include "ocx/designer/sheets/SheetsEditor.h"

#include "ocx/designer/sheets/AdapterSheets.h"
#include "ocx/designer/sheets/AdapterWizard.h"
#include "ocx/designer/sheets/LinkSheet.h"
#include "ocx/designer/sheets/NodeSheets.h"

namespace daskin {

namespace {
constexpr LONG kAdapterNode = 10;
}  // namespace

SheetContext CSheetsPropertyEditor::Context(const CFlowDocument& document) const {
    // Module and document are set last, so they override whatever the settings callback returned.
    SheetContext context = m_settings ? m_settings() : SheetContext{};
    context.module = m_module;
    context.document = &document;
    return context;
}

int CSheetsPropertyEditor::EditNode(CFlowNode& copy, std::vector<int>& actionMap,
                                    const CFlowDocument& document) {
    const SheetContext context = Context(document);
    if (std::unique_ptr<CNodeSheet> sheet = CNodeSheet::Make(copy, actionMap, context))
        return sheet->DoModal() == IDOK ? kOk : kCancel;
    if (copy.GetType() != kAdapterNode) return kCancel;
    // Kind -1 opens the wizard, which reports success as ID_WIZFINISH instead of IDOK; kinds 1 to
    // 4 open a sheet.
    const int kind = copy.m_node.GetADType();
    if (kind == -1) {
        CWizardAD wizard(copy, context);
        return wizard.DoModal() == ID_WIZFINISH ? kOk : kCancel;
    }
    if (kind < 1 || kind > 4) return kCancel;
    CAdapterSheet sheet(kind, copy, m_module);
    if (auto* db = dynamic_cast<CPropPageADDBGen*>(sheet.Page(0)))
        db->OfferDataSources([context] { return DataSourceNames(context); });
    return sheet.DoModal() == IDOK ? kOk : kCancel;
}

int CSheetsPropertyEditor::EditLink(CFlowLink& copy, const CFlowDocument& document) {
    CPropSheetLink sheet(copy, Context(document));
    return sheet.DoModal() == IDOK ? kOk : kCancel;
}

}  // namespace daskin
