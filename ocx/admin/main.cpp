// tessaron-admin: the administrators' design tools in one window. It asks for the server and the
// account at start; the password is typed in the connect dialog only.
#include <QApplication>
#include <cstring>
#include <iostream>

#include "foundation/records/BPException.h"
#include "ocx/admin/AdminWindow.h"
#include "platform/system/SystemInfo.h"
#include "ui/Zintab.h"

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            std::cout << "Usage: tessaron-admin [--lang en|zh]\n"
                         "\n"
                         "The administrators' window of Tessaron: users, the organisation, forms\n"
                         "and workflows of one kaServer. File > Connect... asks for the server,\n"
                         "its port, the account and the password.\n"
                         "\n"
                         "Options:\n"
                         "  --lang en|zh      the language of the windows (English, Simplified\n"
                         "                    Chinese; default: from LC_ALL, LC_MESSAGES or LANG)\n"
                         "  --help            this text\n";
            return 0;
        }
    }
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
