// tessaron-admin: the administrators' design tools in one window. It asks for the server and the
// account at start; the password is typed in the connect dialog only.
#include <QApplication>

#include "ocx/admin/AdminWindow.h"
#include "ui/Zintab.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tessaron Administration"));
    zintab::InitUiLanguage(argc, argv);
    zintab::InstallErrorReporter();
    admin::CAdminWindow window;
    window.show();
    window.OnConnect();
    return app.exec();
}
