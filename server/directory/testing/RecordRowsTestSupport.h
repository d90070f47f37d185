// Test support of the row layer (RecordRows.h): records filled with a distinct value per field,
// their differences field by field, and a fixture that writes a row and reads it back through a
// table's row constructor, once per backend.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <type_traits>

#include "foundation/records/Block.h"
#include "platform/db/Database.h"
#include "platform/text/String.h"
#include "platform/time/OleDateTime.h"
#include "server/directory/testing/DirectoryFixture.h"
#include "server/sql/Rows.h"
#include "server/store/RecordRows.h"

namespace tessaron::testing {

// A distinct value for every field: short texts (they fit every column), numbers, whole-second
// dates, hours with one decimal. `seed` tells two fillings apart.
template <class Record>
void FillDistinct(Record& record, int seed) {
    int index = 0;
    Record::Visit(record, [&](const char*, auto& member) {
        ++index;
        const int n = seed * 100 + index;
        using T = std::decay_t<decltype(member)>;
        if constexpr (std::is_same_v<T, CString>) {
            member = FormatString(CString(u"v%d"), n);
        } else if constexpr (std::is_same_v<T, LONG>) {
            member = 1000 + n;
        } else if constexpr (std::is_same_v<T, COleDateTime>) {
            // The database keeps six decimals of a day: quarter days are exact.
            member = COleDateTime(2020 + seed, 1 + index % 12, 1 + index % 28, index % 4 * 6, 0, 0);
        } else if constexpr (std::is_same_v<T, double>) {
            member = n + 0.5;
        }
    });
}

// Bit fields hold 0 or 1: each one is set to the opposite of its default, so a dropped column
// shows as the default.
template <class Record>
void FlipBits(Record& record, std::initializer_list<LONG Record::*> bits) {
    const Record defaults;
    for (LONG Record::*bit : bits) record.*bit = defaults.*bit ? 0 : 1;
}

// The differences between two records, field by field ("" when equal).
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

class RecordRowsTest : public tessaron::testing::OrganisationTest {
protected:
    // The one row the query selects, through the table's row constructor.
    template <class Record>
    Record ReadBack(const std::u16string& sql) {
        Recordset rs;
        rs.SetCursorLocation(CursorLocation::UseClient);
        rs.Open(CString(sql), db.Conn());
        EXPECT_EQ(rs.GetRecordCount(), 1) << CString(sql).ToUtf8();
        const server::Row row(rs);
        return rs.IsEOF() ? Record() : Record(row);
    }
    void Insert(const server::RowValues& row, const char16_t* table) {
        const server::BoundStatement insert = row.InsertInto(table);
        db.Conn().Execute(insert.sql, insert.params);
    }
};

}  // namespace tessaron::testing
