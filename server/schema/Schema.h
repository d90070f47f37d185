// Creates a Tessaron database: every table of Schema.sql, the super administrator "sa" and the
// seeded system settings. Set-up and the tests call it on an empty database.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/db/Database.h"

namespace tessaron::server {

// The DDL statements, in SQL Server's dialect.
const char* SchemaSql();

// The statements of the schema in order, without those that hold only comments.
std::vector<std::string> SchemaStatements();

// The declared length of a text column of the schema (the n of nvarchar(n), varchar(n), nchar(n)
// or char(n)), with table and column names compared without regard to case (A-Z); -1 for a
// column without one (ntext, numbers, dates) or one the schema does not hold.
int DeclaredTextLength(std::string_view table, std::string_view column);

// Creates the tables in one transaction on `connection` and inserts "sa" and the settings.
// `saVerifier` is the stored form of sa's password (an Argon2id verifier); when it is empty the
// password column stays NULL and the server sets a random password at its first start. Throws
// DbError (and leaves the database as it was) when a statement fails, e.g. on a database that
// already holds the tables.
void CreateDatabase(Connection& connection, const CString& saVerifier = CString());

// The value a new installation seeds for the setting `code` (SYS_BPS_SYSSETTINGS), or null for a
// code it does not seed.
const char16_t* DefaultSettingValue(int code);

// The tables of the schema that the database does not hold, in the schema's order and spelling
// (empty for a database made by CreateDatabase). Throws DbError when the catalogue cannot be read.
std::vector<std::string> MissingTables(Connection& connection);

}  // namespace tessaron::server
