// Qt test programs that hold the form designer set its browser engine up before their
// QApplication exists (ui/testing/QtTestMain.cpp calls this).
#include "ocx/formeditor/Lumira.h"

namespace zintab::testing {

void PreApplication() {
    lumira::SetUpBeforeApplication();
}

}  // namespace zintab::testing
