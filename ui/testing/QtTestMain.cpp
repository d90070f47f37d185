// The main of every Qt test: offscreen unless a platform is named, the program's own set-up
// before the application (when it has one), one QApplication, English texts unless a test asks
// otherwise, column widths in a temporary profile, then the cases.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "ui/OrderListCtrl.h"
#include "ui/Zintab.h"

namespace zintab::testing {
// What a test program needs done before its QApplication exists (a browser engine's set-up);
// defined by the program when it needs it.
void PreApplication() __attribute__((weak));
}  // namespace zintab::testing

int main(int argc, char** argv) {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::testing::InitGoogleTest(&argc, argv);
    if (zintab::testing::PreApplication) zintab::testing::PreApplication();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Zintab test"));
    zintab::SetUiLanguage(zintab::kLangEnglish);
    return RUN_ALL_TESTS();
}
