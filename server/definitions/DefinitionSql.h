// Statement helpers of the definition store beside those of the directory (DirectorySql.h).
#pragma once

#include <functional>

#include "foundation/records/BPException.h"
#include "platform/db/Database.h"
#include "platform/text/String.h"
#include "server/sql/Rows.h"

namespace tessaron::server {

// The text of a value: a text without its trailing white space, a number in decimal, else "".
CString ValueText(const CComVariant& value);

// The error with its extra value set (the value that a form field error carries back).
CBPException WithExtra(const CBPException& error, LONG extra);

}  // namespace tessaron::server
