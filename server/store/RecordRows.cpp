/*
 * Holds a database row as ordered column/value pairs and turns it into INSERT and UPDATE
 * statements. Without and Only derive smaller rows, copying from an lvalue and moving from an
 * rvalue. Both statement builders append a value to params first and then write its marker from
 * the new size, so marker ?n stands for the n-th parameter. Table and column names enter the text
 * as given; only values are bound.
 */
#include "server/store/RecordRows.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <string>

namespace tessaron::server {

void RowValues::Add(const CString& column, const CComVariant& value) {
    m_columns.emplace_back(column, value);
}

void RowValues::Add(const CString& column, CComVariant&& value) {
    m_columns.emplace_back(column, std::move(value));
}

// Compares names exactly, case included, and returns the first match. A missing name throws, so
// callers can use the result as an index unchecked.
int RowValues::Find(std::u16string_view column) const {
    for (std::size_t i = 0; i < m_columns.size(); ++i)
        if (m_columns[i].first.View() == column) return static_cast<int>(i);
    throw std::logic_error("no column " + CString(column).ToUtf8() + " in the row");
}

// Flags by position, so naming a column twice has no further effect.
std::vector<bool> RowValues::Dropped(std::initializer_list<const char16_t*> columns) const {
    std::vector<bool> dropped(m_columns.size(), false);
    for (const char16_t* c : columns) dropped[static_cast<std::size_t>(Find(c))] = true;
    return dropped;
}

RowValues RowValues::Without(std::initializer_list<const char16_t*> columns) const& {
    const std::vector<bool> dropped = Dropped(columns);
    RowValues out;
    out.m_columns.reserve(m_columns.size());
    for (std::size_t i = 0; i < m_columns.size(); ++i)
        if (!dropped[i]) out.m_columns.push_back(m_columns[i]);
    return out;
}

RowValues RowValues::Without(std::initializer_list<const char16_t*> columns) && {
    // Names are resolved before any value moves: an unknown one throws while this row is still
    // whole.
    const std::vector<bool> dropped = Dropped(columns);
    RowValues out;
    out.m_columns.reserve(m_columns.size());
    for (std::size_t i = 0; i < m_columns.size(); ++i)
        if (!dropped[i]) out.m_columns.push_back(std::move(m_columns[i]));
    return out;
}

// The result follows the order of the names given, not the order of this row.
RowValues RowValues::Only(std::initializer_list<const char16_t*> columns) const& {
    RowValues out;
    out.m_columns.reserve(columns.size());
    for (const char16_t* c : columns) out.m_columns.push_back(m_columns[Find(c)]);
    return out;
}

RowValues RowValues::Only(std::initializer_list<const char16_t*> columns) && {
    // Every name is found before anything moves; a column named twice is copied.
    std::vector<std::size_t> at;
    at.reserve(columns.size());
    for (const char16_t* c : columns) at.push_back(static_cast<std::size_t>(Find(c)));
    RowValues out;
    out.m_columns.reserve(at.size());
    for (auto k = at.begin(); k != at.end(); ++k) {
        // Only the last use of a position may move its value. For a, b, a at positions 0, 1, 0 the
        // first a is copied, then b and the second a are moved.
        if (std::find(k + 1, at.end(), *k) != at.end()) {
            out.m_columns.push_back(m_columns[*k]);
        } else {
            out.m_columns.push_back(std::move(m_columns[*k]));
        }
    }
    return out;
}

namespace {

// Appends the marker ?n of the n-th bound value.
void AppendMarker(std::u16string& text, std::size_t number) {
    char16_t digits[24];
    std::size_t at = std::size(digits);
    // Digits fill the buffer from its end: 120 stores 0, 2, 1 and leaves them reading 1, 2, 0. The
    // body runs once even for zero.
    do {
        digits[--at] = static_cast<char16_t>(u'0' + number % 10);
        number /= 10;
    } while (number != 0);
    text += u'?';
    text.append(digits + at, std::size(digits) - at);
}

// The length of the column names, for the room a statement's text takes.
std::size_t NamesLength(const std::vector<std::pair<CString, CComVariant>>& columns) {
    std::size_t length = 0;
    for (const auto& column : columns) length += column.first.View().size();
    return length;
}

}  // namespace

BoundStatement RowValues::InsertInto(const char16_t* table) const {
    BoundStatement out;
    out.params.reserve(m_columns.size());
    std::u16string& sql = out.sql.Str();
    // Six per column covers two commas, the question mark and three digits; a longer text merely
    // grows the string.
    sql.reserve(NamesLength(m_columns) + m_columns.size() * 6 + 64);
    sql += u"INSERT INTO ";
    sql += table;
    sql += u" (";
    for (std::size_t i = 0; i < m_columns.size(); ++i) {
        if (i > 0) sql += u',';
        sql += m_columns[i].first.View();
    }
    sql += u") VALUES (";
    for (std::size_t i = 0; i < m_columns.size(); ++i) {
        if (i > 0) sql += u',';
        out.params.push_back(m_columns[i].second);
        AppendMarker(sql, out.params.size());
    }
    sql += u')';
    return out;
}

BoundStatement RowValues::UpdateOf(const char16_t* table, const RowValues& where) const {
    BoundStatement out;
    const std::size_t count = m_columns.size() + where.m_columns.size();
    out.params.reserve(count);
    std::u16string& sql = out.sql.Str();
    // Ten per column covers an equals sign, the question mark, three digits and the five
    // characters of " AND ".
    sql.reserve(NamesLength(m_columns) + NamesLength(where.m_columns) + count * 10 + 64);
    sql += u"UPDATE ";
    sql += table;
    sql += u" SET ";
    // SET and WHERE share this, so numbering runs on: after two set columns the first condition
    // gets ?3.
    auto terms = [&](const RowValues& row, std::u16string_view between) {
        bool first = true;
        for (const auto& [column, value] : row.m_columns) {
            if (!first) sql += between;
            first = false;
            out.params.push_back(value);
            sql += column.View();
            sql += u'=';
            AppendMarker(sql, out.params.size());
        }
    };
    terms(*this, u",");
    // An empty condition row leaves out the clause, and the update then applies to the whole
    // table.
    if (!where.m_columns.empty()) {
        sql += u" WHERE ";
        terms(where, u" AND ");
    }
    return out;
}

namespace rows_detail {

// Thrown at run time, because the rule is read from the column list while the field's type is
// fixed at compile time.
void RuleDoesNotFit(const char* field) {
    throw std::logic_error(std::string("the column rule of ") + field + " does not fit its type");
}

}  // namespace rows_detail

}  // namespace tessaron::server
