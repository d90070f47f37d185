// tessaron-admin: the administrators' design tools in one window. It asks for the server and the
// account at start; the password is typed in the connect dialog only.
#include <QApplication>

#include "foundation/records/BPException.h"
#include "ocx/admin/AdminWindow.h"
#include "platform/system/SystemInfo.h"
#include "ui/Zintab.h"

int main(int argc, char** argv) {
    // What a page's tool needs before the application exists (the form designer's browser engine).
    admin::SetUpPagesBeforeApplication();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tessaron Administration"));
    zintab::InitUiLanguage(argc, argv);
    tessaron::UseMessageCatalogBeside(tessaron::ProgramFolder());
    zintab::InstallErrorReporter();
    admin::CAdminWindow window;
    window.show();
    window.OnConnect();
    return app.exec();
}
