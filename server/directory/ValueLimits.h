// What the directory checks before it writes a value: a text goes into its column whole or not
// at all, and a record goes into the table only when it can be read back in one block.
//
// A text holding a NUL or an unpaired surrogate is refused (kErrTextNotStorable, SqlText.h), and
// so is a text longer than the declared length of its column in the schema (kErrTooManyCharacters):
// the databases would cut it, or refuse it with an error that names no column, or (SQLite
// without its checks) keep it whole where a copy elsewhere holds it cut. Lengths count UTF-16
// code units, as the declared lengths of the schema do.
//
// Thread-safety: plain functions.
#pragma once

#include <string_view>
#include <type_traits>

#include "foundation/protocol/ErrorCodes.h"
#include "foundation/records/BPItem.h"
#include "platform/text/String.h"
#include "platform/text/Types.h"
#include "server/sql/SqlText.h"

namespace tessaron::server {

// A name that is empty or white space alone: it names nothing a user could choose or open.
inline bool IsBlankName(const CString& name) {
    for (int i = 0; i < name.GetLength(); ++i) {
        const char16_t c = name[i];
        if (c != u' ' && c != u'\t' && c != u'\r' && c != u'\n') return false;
    }
    return true;
}

// Refuses a text that cannot be stored or is longer than the column's declared length.
void CheckColumnText(std::string_view table, std::string_view column, const CString& value);

// CheckColumnText for every text member of the record, the members being named after the
// table's columns (members that are no column of the table are only checked for storable text).
// `skip` names a member checked by its owner instead (or null).
template <class Record>
void CheckRecordText(std::string_view table, const Record& record, const char* skip = nullptr) {
    Record::Visit(record, [&](const char* name, const auto& member) {
        if constexpr (std::is_same_v<std::decay_t<decltype(member)>, CString>) {
            if (skip == nullptr || std::string_view(name) != skip)
                CheckColumnText(table, name, member);
        }
    });
}

// Refuses a record whose block would be larger than one piece of a package can carry: such a
// row could be stored but never sent back.
void CheckRecordFitsBlock(const CBPItem& record, const CString& key);

}  // namespace tessaron::server
