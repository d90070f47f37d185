// Test helpers of the records library: a message catalog in a temporary folder, and the code of
// a thrown CBPException.
#pragma once

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "foundation/records/BPException.h"
#include "platform/fs/testing/TempFolder.h"

namespace tessaron::testing {

// A path as the records library takes it.
inline CString PathText(const std::filesystem::path& path) {
    return CString::FromUtf8(path.string());
}

// Points CBPException at a catalog in a temporary folder for the life of the object.
class CatalogForTest {
public:
    explicit CatalogForTest(const std::string& lines) {
        std::filesystem::create_directories(m_folder.Path() / "messages");
        std::ofstream(m_folder.Path() / "messages" / "1033.txt") << lines;
        m_saved = CBPException::ms_strMsgFile;
        CBPException::ms_strMsgFile =
            CString::FromUtf8(m_folder.Path().string()) + u"\\Message.dll";
    }
    ~CatalogForTest() { CBPException::ms_strMsgFile = m_saved; }

private:
    TempFolder m_folder{"records"};
    CString m_saved;
};

// The code of the CBPException `action` throws; 0 when it throws none.
inline DWORD CodeOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const CBPException& e) {
        return e.GetErrCode();
    }
    return 0;
}

}  // namespace tessaron::testing
