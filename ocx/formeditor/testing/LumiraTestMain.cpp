// The main of the form designer's Qt tests: the library's set-up before the QApplication (the
// design view's URL scheme, shared GL contexts, no sandbox under root), offscreen unless a
// platform is named, English texts, then the cases.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "ocx/formeditor/Lumira.h"
#include "ui/Zintab.h"

int main(int argc, char** argv) {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::testing::InitGoogleTest(&argc, argv);
    lumira::SetUpBeforeApplication();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Lumira test"));
    zintab::SetUiLanguage(zintab::kLangEnglish);
    lumira::InitModule();
    return RUN_ALL_TESTS();
}
