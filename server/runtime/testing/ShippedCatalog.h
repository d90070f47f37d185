// Test support: points CBPException at the message catalogs of the source tree for the life of
// the object, so that tests can read the texts and inserts of the errors they provoke.
#pragma once

#include <cstdlib>

#include "foundation/records/BPException.h"

namespace tessaron::testing {

class ShippedCatalog {
public:
    ShippedCatalog() : m_saved(CBPException::ms_strMsgFile) {
        const char* source = std::getenv("TESSARON_SOURCE_DIR");
        CBPException::ms_strMsgFile =
            CString::FromUtf8(source ? source : TESSARON_SOURCE_DIR_DEFAULT) + u"/Message.dll";
    }
    ~ShippedCatalog() { CBPException::ms_strMsgFile = m_saved; }
    ShippedCatalog(const ShippedCatalog&) = delete;
    ShippedCatalog& operator=(const ShippedCatalog&) = delete;

private:
    CString m_saved;
};

}  // namespace tessaron::testing
