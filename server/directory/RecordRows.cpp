#include "server/directory/RecordRows.h"

#include <stdexcept>
#include <string>

namespace tessaron::server {

void RowValues::Add(const CString& column, const CString& literal) {
    columns_.emplace_back(column, literal);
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

CString RowValues::InsertInto(const char16_t* table) const {
    CString names, literals;
    for (const auto& [column, literal] : columns_) {
        if (!names.IsEmpty()) {
            names += u",";
            literals += u",";
        }
        names += column;
        literals += literal;
    }
    return CString(u"INSERT INTO ") + table + u" (" + names + u") VALUES (" + literals + u")";
}

CString RowValues::Assignments() const {
    CString out;
    for (const auto& [column, literal] : columns_) {
        if (!out.IsEmpty()) out += u",";
        out += column + u"=" + literal;
    }
    return out;
}

namespace rows_detail {

void RuleDoesNotFit(const char* field) {
    throw std::logic_error(std::string("the column rule of ") + field + " does not fit its type");
}

CString IntegerLiteral(long value) {
    return FormatString(CString(u"%d"), static_cast<int>(value));
}

}  // namespace rows_detail

}  // namespace tessaron::server
