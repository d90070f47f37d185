#include "ocx/designer/Daskin.h"

#include "ocx/designer/core/DesignerTexts.h"

namespace daskin {

CString g_strServerName;
CString g_strUser;
CString g_strPassword;
UINT g_nPort = 0;

namespace {
class CModuleReporter : public CFlowReporter {
public:
    void ShowWarning(const CString& text) override { ShowMessageBox(text, MB_OK | MB_ICONWARNING); }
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

tessaron::client::CBPConnection OpenModuleConnection() {
    tessaron::client::CBPConnection connection;
    try {
        connection.Open(g_strServerName, g_strUser, g_strPassword, g_nPort, 0);
    } catch (...) {
        connection.Close();
        throw;
    }
    return connection;
}

CFlowReporter& ModuleReporter() {
    static CModuleReporter reporter;
    return reporter;
}

void InitModule() {
    static const bool done = [] {
        SetDesignerTextLoader([](UINT id) { return LoadDesignerString(id); });
        zintab::InstallErrorReporter();
        return true;
    }();
    (void)done;
}

}  // namespace daskin
