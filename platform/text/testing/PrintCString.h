// Readable CStrings in test failures (GoogleTest looks this up by argument type). One definition
// for every test that includes the Qt and the form engine test helpers together.
#pragma once

#include <ostream>

#include "platform/text/String.h"

inline void PrintTo(const CString& text, std::ostream* out) {
    *out << '"' << text.ToUtf8() << '"';
}
