// SQL Server's DATEADD, DATEDIFF and DATEPART over dates stored as days since 1900-01-01 (the
// fraction is the time of day), as SQLite runs them. PostgreSQL gets the same rules in SQL.
#pragma once

#include <optional>
#include <string>

namespace tessaron::db_detail {

std::optional<double> DateAdd(const std::string& part, double number, double date);
// The number of `part` boundaries crossed from `from` to `to` (SQL Server's rule).
std::optional<long long> DateDiff(const std::string& part, double from, double to);
std::optional<long long> DatePart(const std::string& part, double date);

}  // namespace tessaron::db_detail
