#include "server/store/RecordRows.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <string>

namespace tessaron::server {

void RowValues::Add(const CString& column, const CComVariant& value) {
    columns_.emplace_back(column, value);
}

void RowValues::Add(const CString& column, CComVariant&& value) {
    columns_.emplace_back(column, std::move(value));
}

int RowValues::Find(std::u16string_view column) const {
    for (std::size_t i = 0; i < columns_.size(); ++i)
        if (columns_[i].first.View() == column) return static_cast<int>(i);
    throw std::logic_error("no column " + CString(column).ToUtf8() + " in the row");
}

std::vector<bool> RowValues::Dropped(std::initializer_list<const char16_t*> columns) const {
    std::vector<bool> dropped(columns_.size(), false);
    for (const char16_t* c : columns) dropped[static_cast<std::size_t>(Find(c))] = true;
    return dropped;
}

RowValues RowValues::Without(std::initializer_list<const char16_t*> columns) const& {
    const std::vector<bool> dropped = Dropped(columns);
    RowValues out;
    out.columns_.reserve(columns_.size());
    for (std::size_t i = 0; i < columns_.size(); ++i)
        if (!dropped[i]) out.columns_.push_back(columns_[i]);
    return out;
}

RowValues RowValues::Without(std::initializer_list<const char16_t*> columns) && {
    const std::vector<bool> dropped = Dropped(columns);
    RowValues out;
    out.columns_.reserve(columns_.size());
    for (std::size_t i = 0; i < columns_.size(); ++i)
        if (!dropped[i]) out.columns_.push_back(std::move(columns_[i]));
    return out;
}

RowValues RowValues::Only(std::initializer_list<const char16_t*> columns) const& {
    RowValues out;
    out.columns_.reserve(columns.size());
    for (const char16_t* c : columns) out.columns_.push_back(columns_[Find(c)]);
    return out;
}

RowValues RowValues::Only(std::initializer_list<const char16_t*> columns) && {
    // Every name is found before anything moves; a column named twice is copied.
    std::vector<std::size_t> at;
    at.reserve(columns.size());
    for (const char16_t* c : columns) at.push_back(static_cast<std::size_t>(Find(c)));
    RowValues out;
    out.columns_.reserve(at.size());
    for (auto k = at.begin(); k != at.end(); ++k) {
        if (std::find(k + 1, at.end(), *k) != at.end()) {
            out.columns_.push_back(columns_[*k]);
        } else {
            out.columns_.push_back(std::move(columns_[*k]));
        }
    }
    return out;
}

namespace {

// Appends the marker ?n of the n-th bound value.
void AppendMarker(std::u16string& text, std::size_t number) {
    char16_t digits[24];
    std::size_t at = std::size(digits);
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
    out.params.reserve(columns_.size());
    std::u16string& sql = out.sql.Str();
    sql.reserve(NamesLength(columns_) + columns_.size() * 6 + 64);
    sql += u"INSERT INTO ";
    sql += table;
    sql += u" (";
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        if (i > 0) sql += u',';
        sql += columns_[i].first.View();
    }
    sql += u") VALUES (";
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        if (i > 0) sql += u',';
        out.params.push_back(columns_[i].second);
        AppendMarker(sql, out.params.size());
    }
    sql += u')';
    return out;
}

BoundStatement RowValues::UpdateOf(const char16_t* table, const RowValues& where) const {
    BoundStatement out;
    const std::size_t count = columns_.size() + where.columns_.size();
    out.params.reserve(count);
    std::u16string& sql = out.sql.Str();
    sql.reserve(NamesLength(columns_) + NamesLength(where.columns_) + count * 10 + 64);
    sql += u"UPDATE ";
    sql += table;
    sql += u" SET ";
    auto terms = [&](const RowValues& row, std::u16string_view between) {
        bool first = true;
        for (const auto& [column, value] : row.columns_) {
            if (!first) sql += between;
            first = false;
            out.params.push_back(value);
            sql += column.View();
            sql += u'=';
            AppendMarker(sql, out.params.size());
        }
    };
    terms(*this, u",");
    if (!where.columns_.empty()) {
        sql += u" WHERE ";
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
