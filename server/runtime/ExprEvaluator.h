// The link-condition language and its evaluator. A condition is one line of text: operands (form
// field names, numbers, quoted texts) joined by comparisons (= <> < > <= >=), the words not,
// and, or, xor, and brackets. Every value is a text; "0" is false and every other text, the empty
// one included, is true.
//
// The evaluator reproduces the reading that stored conditions were written against, quirks
// included: one pass over the text with a stack of waiting operators, where a waiting operator is
// applied after at most one further operator (a = 1 or b = 2 and c = 3 groups as
// (a = 1 or b = 2) and c = 3); a bracket opens a level only when it follows an operator directly
// or starts a run; unknown characters are skipped; a minus sign cannot start a number. Two
// readings are our own: the word not where an operand is expected negates what follows, and
// operators still waiting at the end are applied instead of being dropped with their left part.
//
// Runs in time linear in the length of the text. An evaluator serves one condition on one thread.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/protocol/ErrorCodes.h"
#include "platform/containers/Arrays.h"
#include "platform/text/String.h"
#include "platform/text/Types.h"

namespace tessaron::server {

class CExprEvaluator {
public:
    explicit CExprEvaluator(const CString& expression);
    virtual ~CExprEvaluator() = default;
    CExprEvaluator(const CExprEvaluator&) = delete;
    CExprEvaluator& operator=(const CExprEvaluator&) = delete;

    // 1 when the condition holds, else 0; the empty condition holds. Throws kErrConditionSyntax
    // for an unclosed function argument list, and passes the variable lookup's errors through.
    BOOL Evaluate();
    const CString& GetExpression() const { return m_strExpression; }

    // Operand tests.
    static BOOL IsQuoted(const CString& operand);    // begins with a single quote
    static CString Unquote(const CString& operand);  // without one leading and one trailing quote
    static BOOL IsNumber(const CString& operand);    // non-empty, only 0-9 and "."
    static BOOL IsName(const CString& operand);  // non-empty, begins with a letter of any script
    // The longest leading decimal number of the text (1.2.3 reads as 1.2); 0 when there is none.
    static double ToDouble(const CString& operand);

    // Value operations; each gives "1" or "0". Equal ignores case and always compares texts
    // (1 and 1.0 differ); Less compares numbers when both are numbers, else UTF-16 code units.
    static CString Equal(const CString& x, const CString& y);
    static CString NotEqual(const CString& x, const CString& y);
    static CString Less(const CString& x, const CString& y);
    static CString Greater(const CString& x, const CString& y);
    static CString LessOrEqual(const CString& x, const CString& y);
    static CString GreaterOrEqual(const CString& x, const CString& y);
    static CString Not(const CString& x);
    static CString And(const CString& x, const CString& y);
    static CString Or(const CString& x, const CString& y);
    static CString Xor(const CString& x, const CString& y);

protected:
    // Binding points for derived evaluators; the base knows no function and no variable.
    virtual BOOL IsFunction(const CString& name);
    virtual CString GetVariableValue(const CString& name);
    virtual CString CallFunction(const CString& name, const CStringArray& arguments);

    // Reads a function's raw argument texts from the position (leading blanks dropped).
    void ReadArguments(CStringArray& list);

private:
    struct Operator {
        WORD code;
        WORD precedence;
        const char16_t* text;
        int length;
        bool word;
    };
    struct Item {
        CString saved;  // the value to the operator's left
        WORD code;      // 0 marks a bracket
        int depth;
    };

    char16_t At(int index) const;
    const Operator* MatchOperator(int index) const;
    WORD GetNextPrecedence() const { return m_nextPrecedence[static_cast<std::size_t>(m_nPos)]; }
    static WORD GetPrecedence(WORD code);
    void Push(WORD code);
    void Reduce();
    void ReduceOnceAfter(WORD precedence);
    CString GetOperand();
    static CString Apply(WORD code, const CString& x, const CString& y);

    CString m_strExpression;
    int m_nLength = 0;
    int m_nPos = 0;
    int m_nDepth = 0;
    CString m_strValue;
    std::vector<Item> m_Stack;
    // For each index, the precedence of the first operator at or after it (0 when none): what the
    // scan ahead would find, computed once.
    std::vector<WORD> m_nextPrecedence;
};

// Where a condition's names get their values: the task's form fields, named "table.column".
// The runtime reads its form data through this; tests use a map.
class FieldValueSource {
public:
    virtual ~FieldValueSource() = default;
    // The field's value as text; lookup errors are thrown as CBPException.
    virtual CString GetFieldText(const CString& name) = 0;
};

// The evaluator of link conditions: names are the task's form fields.
class CTaskExprEvaluator : public CExprEvaluator {
public:
    CTaskExprEvaluator(const CString& expression, FieldValueSource& fields)
        : CExprEvaluator(expression), m_fields(fields) {}

protected:
    CString GetVariableValue(const CString& name) override { return m_fields.GetFieldText(name); }

private:
    FieldValueSource& m_fields;
};

}  // namespace tessaron::server
