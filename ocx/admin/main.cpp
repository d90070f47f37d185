// tessaron-admin: the administrators' design tools in one window. It asks for the server and the
// account at start; the password is typed in the connect dialog only.
#include <QApplication>

#include "foundation/records/BPException.h"
#include "ocx/admin/AdminWindow.h"
#include "platform/system/SystemInfo.h"
#include "ui/Zintab.h"
#ifdef TESSARON_ADMIN_FORMS
#include "ocx/formeditor/Lumira.h"
#endif

int main(int argc, char** argv) {
#ifdef TESSARON_ADMIN_FORMS
    // The form designer's browser engine is set up before the application exists.
    lumira::SetUpBeforeApplication();
#endif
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
