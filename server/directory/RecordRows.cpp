/*
 * Keeps a table row as an ordered list of column and value pairs and turns it into INSERT and
 * UPDATE statements whose values are bound, not written into the text. Without and Only cut a row
 * into the part to set and the part to search by, and UpdateOf joins the two again. Column order
 * decides the marker numbers, so the text and the parameter list are built in step.
 */
#include "server/directory/RecordRows.h"

#include <iterator>
#include <stdexcept>
#include <string>

namespace tessaron::server {

void RowValues::Add(const CString& column, const CComVariant& value) {
    columns_.emplace_back(column, value);
}

// The first match counts; a name not in the row throws, which keeps a misspelt column from being
// silently skipped by Without or Only.
int RowValues::Find(const char16_t* column) const {
    for (std::size_t i = 0; i < columns_.size(); ++i)
        if (columns_[i].first == column) return static_cast<int>(i);
    throw std::logic_error("no column " + CString(column).ToUtf8() + " in the row");
}

RowValues RowValues::Without(std::initializer_list<const char16_t*> columns) const {
    std::vector<bool> dropped(columns_.size(), false);
    for (const char16_t* c : columns) dropped[static_cast<std::size_t>(Find(c))] = true;
    RowValues out;
    for (std::size_t i = 0; i < columns_.size(); ++i)
        if (!dropped[i]) out.columns_.push_back(columns_[i]);
    return out;
}

RowValues RowValues::Only(std::initializer_list<const char16_t*> columns) const {
    RowValues out;
    for (const char16_t* c : columns) out.columns_.push_back(columns_[Find(c)]);
    return out;
}

namespace {

// Appends the marker ?n of the n-th bound value.
void AppendMarker(CString& text, std::size_t number) {
    // Filled from the back, since the last digit comes first: 12 puts 2, then 1 before it, and
    // gives ?12. The 24 places hold the 20 digits of the largest 64-bit number.
    char16_t digits[24];
    std::size_t at = std::size(digits);
    do {
        digits[--at] = static_cast<char16_t>(u'0' + number % 10);
        number /= 10;
    } while (number != 0);
    text += u'?';
    text += CString(std::u16string_view(digits + at, std::size(digits) - at));
}

}  // namespace

BoundStatement RowValues::InsertInto(const char16_t* table) const {
    BoundStatement out;
    out.params.reserve(columns_.size());
    CString names, markers;
    for (const auto& [column, value] : columns_) {
        if (!names.IsEmpty()) {
            names += u',';
            markers += u',';
        }
        out.params.push_back(value);
        names += column;
        // The value is already in the list, so its size is the marker number, starting at 1.
        AppendMarker(markers, out.params.size());
    }
    out.sql = CString(u"INSERT INTO ") + table + u" (" + names + u") VALUES (" + markers + u")";
    return out;
}

BoundStatement RowValues::UpdateOf(const char16_t* table, const RowValues& where) const {
    BoundStatement out;
    out.params.reserve(columns_.size() + where.columns_.size());
    out.sql = CString(u"UPDATE ") + table + u" SET ";
    auto terms = [&](const RowValues& row, const char16_t* between) {
        bool first = true;
        for (const auto& [column, value] : row.columns_) {
            if (!first) out.sql += between;
            first = false;
            out.params.push_back(value);
            out.sql += column;
            out.sql += u'=';
            AppendMarker(out.sql, out.params.size());
        }
    };
    terms(*this, u",");
    // An empty where leaves out the clause, and the statement then changes every row of the table.
    if (!where.columns_.empty()) {
        out.sql += u" WHERE ";
        terms(where, u" AND ");
    }
    return out;
}

namespace rows_detail {

void RuleDoesNotFit(const char* field) {
    throw std::logic_error(std::string("the column rule of ") + field + " does not fit its type");
}

}  // namespace rows_detail

}  // namespace tessaron::server
