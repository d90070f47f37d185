// Turns the SQL Server forms that the server's statements use into the forms of the backend.
//
// The translator splits the statement into tokens (quoted literals, [bracketed] and "quoted"
// names, comments, words, numbers, punctuation) and rewrites only words and names: text inside
// quotes and comments reaches the backend byte for byte. What it handles:
//   N'...'                       -> '...'
//   [Name] (with ]] for ])       -> "Name" (PostgreSQL: "name", folded like an unquoted name)
//   TOP n / TOP (n)              -> LIMIT n at the end of that SELECT
//   ISNULL(a,b)                  -> COALESCE(a,b)
//   left(s,n) / right(s,n)       -> registered functions (SQLite; LEFT is a join keyword there)
//   DATEADD(part,..) DATEDIFF(part,..) DATEPART(part,..) -> the part quoted as a text
//   @@IDENTITY, SCOPE_IDENTITY() -> last_insert_rowid() / lastval()
//   @@SERVERNAME, @@VERSION      -> text literals of the connection's values
//   SET NOCOUNT ON|OFF           -> nothing
//   information_schema.tables / .columns -> a sub-query over the backend's catalogue that
//                                   answers SQL Server's column and type names
//   CREATE TABLE / ALTER TABLE column types (nvarchar, ntext, datetime, bit, IDENTITY ...) ->
//                                   the backend's types, names comparing A-Z without case
// GETDATE, DATEADD, DATEDIFF, COLUMNPROPERTY and object_id exist as functions in both backends.
#pragma once

#include <string>
#include <string_view>

namespace tessaron {

enum class SqlDialect { SQLite, PostgreSQL };

struct SqlTranslateContext {
    std::string serverName;
    std::string version;
};

// UTF-8 in, UTF-8 out.
std::string TranslateSql(std::string_view sql, SqlDialect dialect,
                         const SqlTranslateContext& context = {});

// The parameter markers of a statement in the backend's form. Statements mark bound values with
// ?1, ?2 ... (or a plain ?, which takes the number after the highest one before it, as SQLite
// numbers it). SQLite reads these forms itself; PostgreSQL gets $1, $2 ... Markers inside quotes
// and comments are text and stay as they are.
std::string NumberParameterMarkers(std::string_view sql, SqlDialect dialect);

}  // namespace tessaron
