// Test helpers of the records library: a message catalog in a temporary folder, the code of a
// thrown CBPException, and the fields in which two records differ.
#pragma once

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "foundation/records/BPException.h"
#include "foundation/records/Block.h"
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

// The names of the fields whose wire forms differ between two records of the type ("" when
// none).
template <class Record>
std::string RecordDiff(const Record& expected, const Record& actual) {
    CBlock a, b;
    expected.Record::GetBlock(&a);
    actual.Record::GetBlock(&b);
    std::string diff;
    int index = 0;
    Record::Visit(expected, [&](const char* name, const auto&) {
        const CField& x = a.m_Fields.GetAt(index);
        const CField& y = b.m_Fields.GetAt(index);
        ++index;
        if (x.GetDataLength() != y.GetDataLength() ||
            (x.GetDataLength() > 0 &&
             std::memcmp(x.GetDataPTR(), y.GetDataPTR(), x.GetDataLength()) != 0))
            diff += std::string(diff.empty() ? "" : ", ") + name;
    });
    return diff;
}

}  // namespace tessaron::testing
