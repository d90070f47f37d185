// The operand tests of the link-condition evaluator: a text operand is a quoted literal. The
// evaluator (server/runtime/ExprEvaluator.h) answers its own IsQuoted and Unquote with these.
#pragma once

#include "platform/text/String.h"

namespace tessaron::server {

class CExprOperands {
public:
    // TRUE when the text begins with a single quote.
    static BOOL IsQuoted(const CString& operand);
    // The text without one leading and one trailing quote; inner quotes are kept as they are.
    static CString Unquote(const CString& operand);
};

}  // namespace tessaron::server
