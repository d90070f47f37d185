// The operand tests of the link-condition evaluator: a text operand is a quoted literal.
// The evaluator itself adds its members to this class.
#pragma once

#include "platform/text/String.h"

class CExprEvaluator {
 public:
  // TRUE when the text begins with a single quote.
  static BOOL IsQuoted(const CString& operand);
  // The text without one leading and one trailing quote; inner quotes are kept as they are.
  static CString Unquote(const CString& operand);
};
