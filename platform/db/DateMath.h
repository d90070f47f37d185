// SQL Server's DATEADD, DATEDIFF and DATEPART over dates stored as days since 1900-01-01 (the
// fraction is the time of day), as SQLite runs them. PostgreSQL gets the same rules in SQL.
#pragma once

#include <optional>
#include <string_view>

namespace tessaron::db_detail {

std::optional<double> DateAdd(std::string_view part, double number, double date);
// The number of `part` boundaries crossed from `from` to `to` (SQL Server's rule).
std::optional<long long> DateDiff(std::string_view part, double from, double to);
std::optional<long long> DatePart(std::string_view part, double date);

}  // namespace tessaron::db_detail
