// Rows of the directory and definition tables, read and written from each record's field table.
//
// A table's column list names every field of its record, in the record's order, with the way the
// field is stored. The list is checked against the field table when the program is built
// (static_assert(CoversFields(list))): a field added to a record stops the build until its table
// says how it is stored, so no column can be dropped silently. Reading and writing both go
// through the list, so what one writes is what the other reads.
//
// Thread safety: stateless.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/db/Database.h"
#include "platform/text/String.h"
#include "platform/time/OleDateTime.h"
#include "server/sql/Rows.h"

namespace tessaron::server {

// The column names of one row with the values to bind to them, in order.
class RowValues {
public:
    RowValues() = default;
    RowValues(std::initializer_list<std::pair<CString, CComVariant>> columns)
        : m_columns(columns) {}

    void Add(const CString& column, const CComVariant& value);
    void Add(const CString& column, CComVariant&& value);
    void Reserve(std::size_t count) { m_columns.reserve(count); }
    // The same row without / with only the named columns (a name that is not there is refused);
    // a row that is not kept gives its values up instead of copying them.
    RowValues Without(std::initializer_list<const char16_t*> columns) const&;
    RowValues Without(std::initializer_list<const char16_t*> columns) &&;
    RowValues Only(std::initializer_list<const char16_t*> columns) const&;
    RowValues Only(std::initializer_list<const char16_t*> columns) &&;

    // "INSERT INTO table (a,b) VALUES (?1,?2)" with the values bound.
    BoundStatement InsertInto(const char16_t* table) const;
    // "UPDATE table SET a=?1,b=?2 WHERE k=?3 AND ..." with the values bound: this row is set
    // where every column of `where` holds its value.
    BoundStatement UpdateOf(const char16_t* table, const RowValues& where) const;

    const std::vector<std::pair<CString, CComVariant>>& Columns() const { return m_columns; }

private:
    int Find(std::u16string_view column) const;
    std::vector<bool> Dropped(std::initializer_list<const char16_t*> columns) const;

    std::vector<std::pair<CString, CComVariant>> m_columns;
};

// How one field of a record is stored.
enum class ColumnRule {
    kValue,         // the column of the field's name, by the field's type: text, integer, date
                    // (NULL for the zero date)
    kTextOrNull,    // text, NULL when empty
    kBit,           // an integer field in a bit column: written 1 or 0
    kReal,          // a floating-point field (read as double or single precision), written
                    // rounded to one decimal
    kOwn,           // the column's own reader and writer (another name or form)
    kPart,          // stored in the column of an earlier kOwn field
    kWrittenApart,  // read as kValue; written only by the statements that change it
};

template <class Record>
struct Column {
    const char* field;  // the member, as the field table names it
    ColumnRule rule = ColumnRule::kValue;
    // kOwn: the column (else the field's name), its reader and its writer.
    const char16_t* column = nullptr;
    void (*read)(const Row& row, const char16_t* column, Record& record) = nullptr;
    void (*write)(const Record& record, const char16_t* column, RowValues& values) = nullptr;
};

// Whether the list names every field of the record's field table, in its order, with a column
// for each kOwn field. For static_assert.
template <class Record, std::size_t N>
constexpr bool CoversFields(const Column<Record> (&columns)[N]) {
    constexpr auto& names = Record::kFieldNames;
    if (std::size(names) != N) return false;
    for (std::size_t i = 0; i < N; ++i) {
        if (std::string_view(names[i]) != std::string_view(columns[i].field)) return false;
        if (columns[i].rule == ColumnRule::kOwn && columns[i].column == nullptr) return false;
    }
    return columns[0].rule != ColumnRule::kPart;
}

namespace rows_detail {
// A rule that does not fit the field's type (a bit rule on a text ...); the row tests meet it.
[[noreturn]] void RuleDoesNotFit(const char* field);

// The column of each field read by its index (the field's name), empty for the others.
template <class Record, std::size_t N>
std::vector<CString> IndexedColumns(const Column<Record> (&columns)[N]) {
    std::vector<CString> names;
    for (const Column<Record>& c : columns) {
        const bool indexed = c.rule != ColumnRule::kPart && c.rule != ColumnRule::kOwn;
        names.push_back(indexed ? CString::FromUtf8(c.field) : CString());
    }
    return names;
}

// The record's field names as column names, made once per record type (the order of Visit).
template <class Record>
const std::vector<CString>& FieldColumns() {
    static const std::vector<CString> names = [] {
        std::vector<CString> out;
        for (const char* name : Record::kFieldNames) out.push_back(CString::FromUtf8(name));
        return out;
    }();
    return names;
}
}  // namespace rows_detail

// Reads every field of the list from the row; the list's columns are resolved to indexes at the
// statement's first row. A value whose type is not the column's leaves the field as it was.
template <class Record, class Target, std::size_t N>
void ReadRow(const Row& row, Target& record, const Column<Record> (&columns)[N]) {
    static_assert(std::is_base_of_v<Record, Target>);
    Record& base = record;
    const std::vector<long>& at =
        row.Indexes(&columns, [&] { return rows_detail::IndexedColumns(columns); });
    std::size_t i = 0;
    Record::Visit(base, [&](const char* name, auto& member) {
        const Column<Record>& c = columns[i];
        const long index = at[i++];
        if (c.rule == ColumnRule::kPart) return;
        if (c.rule == ColumnRule::kOwn) {
            if (c.read == nullptr) rows_detail::RuleDoesNotFit(name);
            c.read(row, c.column, base);
            return;
        }
        using T = std::decay_t<decltype(member)>;
        if constexpr (std::is_same_v<T, CString>) {
            if (c.rule == ColumnRule::kBit || c.rule == ColumnRule::kReal)
                rows_detail::RuleDoesNotFit(name);
            ReadText(row, index, member);
        } else if constexpr (std::is_same_v<T, LONG>) {
            if (c.rule == ColumnRule::kTextOrNull || c.rule == ColumnRule::kReal)
                rows_detail::RuleDoesNotFit(name);
            int value = member;
            ReadNumber(row, index, value);
            member = value;
        } else if constexpr (std::is_same_v<T, double>) {
            if (c.rule != ColumnRule::kReal) rows_detail::RuleDoesNotFit(name);
            ReadReal(row, index, member);
        } else if constexpr (std::is_same_v<T, COleDateTime>) {
            if (c.rule != ColumnRule::kValue && c.rule != ColumnRule::kWrittenApart)
                rows_detail::RuleDoesNotFit(name);
            ReadDate(row, index, member);
        } else {
            rows_detail::RuleDoesNotFit(name);
        }
    });
}

namespace rows_detail {
// Hands `add` the column and the value of every field of the list except those written apart;
// a kOwn field goes to `own` (its writer names its own columns).
template <class Record, std::size_t N, class Add, class Own>
void VisitWritten(const Record& record, const Column<Record> (&columns)[N], Add&& add, Own&& own) {
    const std::vector<CString>& names = FieldColumns<Record>();
    std::size_t i = 0;
    Record::Visit(record, [&](const char* name, const auto& member) {
        const Column<Record>& c = columns[i];
        const CString& column = names[i++];
        if (c.rule == ColumnRule::kPart || c.rule == ColumnRule::kWrittenApart) return;
        if (c.rule == ColumnRule::kOwn) {
            if (c.write == nullptr) RuleDoesNotFit(name);
            own(c);
            return;
        }
        using T = std::decay_t<decltype(member)>;
        if constexpr (std::is_same_v<T, CString>) {
            if (c.rule == ColumnRule::kBit || c.rule == ColumnRule::kReal) RuleDoesNotFit(name);
            add(column,
                c.rule == ColumnRule::kTextOrNull ? BoundTextOrNull(member) : BoundText(member));
        } else if constexpr (std::is_same_v<T, LONG>) {
            if (c.rule == ColumnRule::kTextOrNull || c.rule == ColumnRule::kReal)
                RuleDoesNotFit(name);
            add(column, CComVariant(c.rule == ColumnRule::kBit ? (member ? 1 : 0) : member));
        } else if constexpr (std::is_same_v<T, double>) {
            if (c.rule != ColumnRule::kReal) RuleDoesNotFit(name);
            add(column, BoundDecimal(member, 1, true));
        } else if constexpr (std::is_same_v<T, COleDateTime>) {
            if (c.rule != ColumnRule::kValue) RuleDoesNotFit(name);
            add(column, BoundDate(member));
        } else {
            RuleDoesNotFit(name);
        }
    });
}
}  // namespace rows_detail

// The row of every field of the list except those written apart.
template <class Record, std::size_t N>
RowValues WriteRow(const std::type_identity_t<Record>& record, const Column<Record> (&columns)[N]) {
    RowValues values;
    values.Reserve(N);
    rows_detail::VisitWritten(
        record, columns,
        [&](const CString& column, CComVariant&& value) { values.Add(column, std::move(value)); },
        [&](const Column<Record>& c) { c.write(record, c.column, values); });
    return values;
}

// The values of WriteRow alone, in its order: for a statement whose text is made once from a
// WriteRow of the same list, so that a frequent write does not build its text and column names
// again. A list with a kOwn column is refused (its writer may name other columns for other
// values).
template <class Record, std::size_t N>
SqlParams WriteValues(const std::type_identity_t<Record>& record,
                      const Column<Record> (&columns)[N]) {
    SqlParams values;
    values.reserve(N);
    rows_detail::VisitWritten(
        record, columns,
        [&](const CString&, CComVariant&& value) { values.push_back(std::move(value)); },
        [&](const Column<Record>& c) { rows_detail::RuleDoesNotFit(c.field); });
    return values;
}

}  // namespace tessaron::server
