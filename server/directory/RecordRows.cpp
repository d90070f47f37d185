#include "server/directory/RecordRows.h"

#include <stdexcept>
#include <string>

namespace tessaron::server {

void RowValues::Add(const CString& column, const CComVariant& value) {
    columns_.emplace_back(column, value);
}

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

BoundStatement RowValues::InsertInto(const char16_t* table) const {
    BoundStatement out;
    CString names, markers;
    for (const auto& [column, value] : columns_) {
        if (!names.IsEmpty()) {
            names += u",";
            markers += u",";
        }
        out.params.push_back(value);
        names += column;
        markers += FormatString(CString(u"?%d"), static_cast<int>(out.params.size()));
    }
    out.sql = CString(u"INSERT INTO ") + table + u" (" + names + u") VALUES (" + markers + u")";
    return out;
}

BoundStatement RowValues::UpdateOf(const char16_t* table, const RowValues& where) const {
    BoundStatement out;
    auto term = [&](const std::pair<CString, CComVariant>& column) {
        out.params.push_back(column.second);
        return column.first + FormatString(CString(u"=?%d"), static_cast<int>(out.params.size()));
    };
    CString set, condition;
    for (const auto& column : columns_) set += (set.IsEmpty() ? u"" : u",") + term(column);
    for (const auto& column : where.columns_)
        condition += (condition.IsEmpty() ? u"" : u" AND ") + term(column);
    out.sql = CString(u"UPDATE ") + table + u" SET " + set;
    if (!condition.IsEmpty()) out.sql += u" WHERE " + condition;
    return out;
}

namespace rows_detail {

void RuleDoesNotFit(const char* field) {
    throw std::logic_error(std::string("the column rule of ") + field + " does not fit its type");
}

}  // namespace rows_detail

}  // namespace tessaron::server
