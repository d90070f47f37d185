// Test support: points CBPException at the message catalogs of the source tree for the life of
// the object, so that tests can read the texts and inserts of the errors they provoke.
#pragma once

#include <cstdlib>
#include <string>

#include "foundation/records/BPException.h"

namespace tessaron::testing {

class ShippedCatalog {
public:
    ShippedCatalog() : m_saved(CBPException::ms_strMsgFile) {
        if (const char* source = SourceFolder())
            CBPException::ms_strMsgFile = CString::FromUtf8(std::string(source) + "/Message.dll");
    }
    ~ShippedCatalog() { CBPException::ms_strMsgFile = m_saved; }
    ShippedCatalog(const ShippedCatalog&) = delete;
    ShippedCatalog& operator=(const ShippedCatalog&) = delete;

    // Whether the catalogs were found: the test runs under ctest, which names the source tree
    // (TESSARON_SOURCE_DIR), or was built knowing it (TESSARON_SOURCE_DIR_DEFAULT).
    bool Loaded() const { return SourceFolder() != nullptr; }

private:
    static const char* SourceFolder() {
        if (const char* source = std::getenv("TESSARON_SOURCE_DIR")) return source;
#ifdef TESSARON_SOURCE_DIR_DEFAULT
        return TESSARON_SOURCE_DIR_DEFAULT;
#else
        return nullptr;
#endif
    }

    CString m_saved;
};

}  // namespace tessaron::testing
