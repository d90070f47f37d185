/*
 * Checks a value before it is written and throws CBPException, naming the column or key with the
 * measured and the allowed size, when it is too long or too large.
 */
#include "server/directory/ValueLimits.h"

#include "foundation/records/BPException.h"
#include "foundation/records/Package.h"
#include "server/schema/Schema.h"

namespace tessaron::server {

void CheckColumnText(std::string_view table, std::string_view column, const CString& value) {
    const CString name = CString::FromUtf8(column);
    RequireStorableText(value, name);
    const int declared = DeclaredTextLength(table, column);
    // A negative declared length sets no limit, so the value only had to be storable; a text of
    // exactly the declared length passes.
    if (declared >= 0 && value.GetLength() > declared)
        throw CBPException(kErrTooManyCharacters, name, static_cast<DWORD>(value.GetLength()),
                           static_cast<DWORD>(declared));
}

void CheckRecordFitsBlock(const CBPItem& record, const CString& key) {
    CBlock block;
    record.GetBlock(&block);
    const int size = block.GetBytesPack();
    if (size > CPackage::kMaxBlockBytes)
        throw CBPException(kErrRecordTooLarge, key, static_cast<DWORD>(size),
                           static_cast<DWORD>(CPackage::kMaxBlockBytes));
}

}  // namespace tessaron::server
