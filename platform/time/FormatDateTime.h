// FormatDateTime: a date written with a COleDateTime::Format pattern that may hold characters
// above U+00FF (the Chinese patterns such as "%Y年%m月%d日 %H:%M"). Reentrant.
#pragma once

#include "platform/text/String.h"
#include "platform/time/OleDateTime.h"

// strftime codes; characters above U+00FF are copied unchanged.
CString FormatDateTime(const COleDateTime& date, const CString& pattern);
