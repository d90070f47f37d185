// Test helpers of the records library: a temporary folder, a message catalog in it, and the code
// of a thrown CBPException.
#pragma once

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>

#include "foundation/records/BPException.h"

namespace tessaron::testing {

class TempFolder {
 public:
  TempFolder() {
    std::random_device rd;
    m_path = std::filesystem::temp_directory_path() / ("tessaron-records-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(m_path);
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& Path() const { return m_path; }
  CString File(const char* name) const { return CString::FromUtf8((m_path / name).string()); }

 private:
  std::filesystem::path m_path;
};

// Points CBPException at a catalog in a temporary folder for the life of the object.
class CatalogForTest {
 public:
  explicit CatalogForTest(const std::string& lines) {
    std::filesystem::create_directories(m_folder.Path() / "messages");
    std::ofstream(m_folder.Path() / "messages" / "1033.txt") << lines;
    m_saved = CBPException::ms_strMsgFile;
    CBPException::ms_strMsgFile = CString::FromUtf8(m_folder.Path().string()) + u"\\Message.dll";
  }
  ~CatalogForTest() { CBPException::ms_strMsgFile = m_saved; }

 private:
  TempFolder m_folder;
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
