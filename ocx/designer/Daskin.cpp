/*
 * Supplies the designer module's shared objects, built on first use as function-local statics, and
 * sends its texts through the designer catalogue and its boxes through the prompter.
 */
#include "ocx/designer/Daskin.h"

#include "ocx/designer/core/DesignerTexts.h"

namespace daskin {

namespace {
class CModuleReporter : public CFlowReporter {
public:
    void ShowWarning(const CString& text) override { ShowMessageBox(text, MB_OK | MB_ICONWARNING); }
    // Reaches the prompter only once InitModule has installed the error reporter.
    void ReportError(const CBPException& error) override { error.ReportError(); }
};
}  // namespace

const zintab::CModuleResources& DesignerResources() {
    static const zintab::CModuleResources module(zintab::CModuleResources::FolderOf("designer"));
    return module;
}

CString LoadDesignerString(UINT id) {
    return LoadLocalizedString(id, &DesignerResources());
}

int ShowMessageBox(const CString& text, UINT type) {
    return zintab::GetPrompter().MessageBox(nullptr, text,
                                            LoadDesignerString(text::kWarningCaption), type);
}

zintab::CDesignConnection& ModuleConnection() {
    static zintab::CDesignConnection connection(0);
    return connection;
}

CFlowReporter& ModuleReporter() {
    static CModuleReporter reporter;
    return reporter;
}

void InitModule() {
    // The lambda runs only when this static is initialised, on the first call, so each new control
    // can call InitModule without installing both hooks again.
    static const bool done = [] {
        SetDesignerTextLoader([](UINT id) { return LoadDesignerString(id); });
        zintab::InstallErrorReporter();
        return true;
    }();
    (void)done;
}

}  // namespace daskin
