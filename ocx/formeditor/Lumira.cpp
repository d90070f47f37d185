/*
 * Supplies the module's shared objects, texts and settings, and its one-time set-up. Shared
 * objects are function-local statics, built on the first call and returned by reference
 * afterwards. The set-up functions use the same mechanism: a static bool initialised by a lambda,
 * so later calls skip the body. Message boxes take their caption from the same resources as the
 * other texts.
 */
#include "ocx/formeditor/Lumira.h"

#include <QCoreApplication>
#include <QWebEngineUrlScheme>
#include <algorithm>
#include <cstdlib>

#include "platform/config/Profile.h"
#include "platform/system/Accounts.h"
#include "ui/OrderListCtrl.h"

namespace lumira {

zintab::CDesignConnection& ModuleConnection() {
    static zintab::CDesignConnection connection(710);
    return connection;
}

const zintab::CModuleResources& FormEditorResources() {
    static const zintab::CModuleResources module(zintab::CModuleResources::FolderOf("formeditor"));
    return module;
}

CString LoadFormString(UINT id) {
    return LoadLocalizedString(id, &FormEditorResources());
}

int ShowMessageBox(const CString& text, UINT type) {
    return zintab::GetPrompter().MessageBox(nullptr, text, LoadFormString(text::kWarningCaption),
                                            type);
}

CString UserProfilePath() {
    return CQOrderListCtrl::GetProfilePath();
}

int PageWaitSeconds() {
    // The default of 15 applies when the key is absent; a stored 0 or -5 is raised to 1.
    const int seconds =
        tessaron::Profile(UserProfilePath()).GetInt(u"Lumira", u"PageWaitSeconds", 15);
    return std::max(seconds, 1);
}

void SetUpBeforeApplication() {
    static const bool done = [] {
        QWebEngineUrlScheme scheme("lumira");
        scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
        scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::LocalScheme |
                        QWebEngineUrlScheme::LocalAccessAllowed);
        // Registration copies the scheme, so its syntax and flags must be set before this call.
        QWebEngineUrlScheme::registerScheme(scheme);
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        if (tessaron::ActingAsRoot()) {
            const char* flags = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS");
            std::string all = flags != nullptr ? flags : "";
            // Flags already in the environment are kept: "--disable-gpu" becomes "--disable-gpu
            // --no-sandbox", an unset variable becomes "--no-sandbox", and a value that already
            // contains the switch is left alone.
            if (all.find("--no-sandbox") == std::string::npos) {
                all += all.empty() ? "--no-sandbox" : " --no-sandbox";
                setenv("QTWEBENGINE_CHROMIUM_FLAGS", all.c_str(), 1);
            }
        }
        return true;
    }();
    (void)done;
}

void InitModule() {
    static const bool done = [] {
        zintab::InstallErrorReporter();
        return true;
    }();
    (void)done;
}

}  // namespace lumira
