// The designer's property editor on the sheets: start, process, vote and notify steps open their
// node sheets, a configured adapter step the sheet of its kind, a link the link sheet. And, Or,
// Approve, Reject and End steps have no sheet and answer Cancel.
#pragma once

#include <functional>

#include "ocx/designer/PropertyEditor.h"
#include "ocx/designer/sheets/ReceptorList.h"
#include "ui/Zintab.h"

namespace daskin {

class CSheetsPropertyEditor : public CPropertyEditor {
public:
    // `settings` gives the control's connection settings as a sheet opens.
    CSheetsPropertyEditor(const zintab::CModuleResources* module,
                          std::function<SheetContext()> settings = {})
        : m_module(module), m_settings(std::move(settings)) {}
    int EditNode(CFlowNode& copy, std::vector<int>& actionMap,
                 const CFlowDocument& document) override;
    int EditLink(CFlowLink& copy, const CFlowDocument& document) override;

private:
    SheetContext Context(const CFlowDocument& document) const;

    const zintab::CModuleResources* m_module;
    std::function<SheetContext()> m_settings;
};

}  // namespace daskin
