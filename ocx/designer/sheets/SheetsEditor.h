// The designer's property editor on the sheets: a configured adapter step opens the sheet of its
// kind. Other steps and links answer Cancel (their sheets are not built yet).
#pragma once

#include "ocx/designer/PropertyEditor.h"
#include "ui/Zintab.h"

namespace daskin {

class CSheetsPropertyEditor : public CPropertyEditor {
public:
    explicit CSheetsPropertyEditor(const zintab::CModuleResources* module) : m_module(module) {}
    int EditNode(CFlowNode& copy, std::vector<int>& actionMap,
                 const CFlowDocument& document) override;
    int EditLink(CFlowLink& copy, const CFlowDocument& document) override;

private:
    const zintab::CModuleResources* m_module;
};

}  // namespace daskin
