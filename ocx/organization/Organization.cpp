/*
 * Keeps the module's connection settings and text catalogue as statics made on first use, and
 * builds its texts on them.
 */
#include "ocx/organization/Organization.h"

namespace organization {

zintab::CDesignConnection& ModuleConnection() {
    static zintab::CDesignConnection connection(0);
    return connection;
}

const zintab::CModuleResources& OrganizationResources() {
    static const zintab::CModuleResources module(
        zintab::CModuleResources::FolderOf("organization"));
    return module;
}

CString LoadOrgString(UINT id) {
    return LoadLocalizedString(id, &OrganizationResources());
}

CString FormatOrgString(UINT id, const CString& arg) {
    CString text = LoadOrgString(id);
    const int at = text.Find(u"%s");
    if (at < 0) return text;
    // Steps over the two characters of the mark: "Delete %s?" with "Sales" has at = 7 and gives
    // "Delete Sales?".
    return text.Left(at) + arg + text.Mid(at + 2);
}

int ShowMessageBox(QWidget* owner, const CString& text, const CString& caption, UINT type) {
    return zintab::GetPrompter().MessageBox(owner, text, caption, type);
}

void InitModule() {
    // The static's initialiser runs once, so later controls do not install the reporter again.
    static const bool done = [] {
        zintab::InstallErrorReporter();
        return true;
    }();
    (void)done;
}

}  // namespace organization
