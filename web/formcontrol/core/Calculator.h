// The form-field calculator. CFormulaEvaluator evaluates one arithmetic expression over numbers,
// variables and functions: "+" "-" (lowest), "*" "/", "^" (power), "!" (factorial, after its
// operand), parentheses, and a minus where an operand is expected, which negates that operand
// with the "^" and "!" that follow it; operators of one priority bind from left to right.
// CFormCalculator evaluates the expression of one page element, finding the element that gives
// each variable (the nearest one, so a variable used in a grid record comes from the same
// record), with the function sum(...) over grid records, and runs the recalculation pass that
// writes calculated and redirected values into the page.
//
// Every input ends: nesting of parentheses and minus signs, of calculated fields and of sums is
// bounded, factorials stop where a double overflows, and one pass evaluates a bounded number of
// expressions. Errors are CBPException kErrCalcLoop (a dead loop, a wrong sum) or kErrCalcSyntax
// (an unknown field, a syntax error), source and description from the control's texts.
#pragma once

#include <vector>

#include "foundation/records/BPException.h"
#include "web/formcontrol/core/FormElement.h"
#include "web/formcontrol/core/Texts.h"

namespace pelto {

// What one pass of calculations shares: the control's dead-loop counter (variable lookups under
// way, limit 50), the nesting of calculators under way and the number of calculators the pass
// may still start.
struct CCalcContext {
    static constexpr int kDeadLoopLimit = 50;
    static constexpr int kNestingLimit = 64;
    static constexpr long kDefaultBudget = 1000000;

    explicit CCalcContext(const CControlTexts& controlTexts, long calculators = kDefaultBudget)
        : texts(controlTexts), budget(calculators) {}

    const CControlTexts& texts;
    int deadLoop = 0;
    int nesting = 0;
    int depth = 0;  // parentheses, minus signs and calculators under way, over all calculators
    long budget;
    char16_t mark = u'.';  // the decimal mark the page's fields are written with
};

class CFormulaEvaluator {
public:
    CFormulaEvaluator(const CControlTexts& texts, const CString& expression);
    virtual ~CFormulaEvaluator() = default;

    double Evaluate();
    const CString& GetExpression() const { return m_strExpression; }

    // A token that begins with a letter.
    static BOOL IsName(const CString& token);
    // A token of digits and "." only.
    static BOOL IsNumber(const CString& token);
    // The decimal number at the start of the text ("." as the point); 0 when there is none.
    static double ToNumber(const CString& text);

protected:
    virtual BOOL IsFunction(const CString& name);
    virtual CString GetFunctionValue(const CString& name, const std::vector<CString>& arguments);
    virtual CString GetVariableValue(const CString& name);
    [[noreturn]] void Raise(DWORD code, const CString& message) const;
    [[noreturn]] void SyntaxError() const;
    // Counts the nesting in a counter shared with other evaluators (the depth of the machine's
    // stack is what the limit guards).
    void ShareDepth(int& counter) { m_pDepth = &counter; }

    static constexpr int kDepthLimit = 200;
    const CControlTexts& m_texts;

private:
    double ReadSum(bool startAtZero);
    double ReadTerm();
    double ReadPower();
    double ReadSigned();
    double ReadPostfix();
    double ReadOperand();
    std::vector<CString> ReadArguments();
    // Skips what cannot start an operand; the character there (0 at the end).
    char16_t SkipToOperand();
    // Skips what is no operator, parenthesis or operand start; the character there (0 at the end).
    char16_t SkipToOperator();
    char16_t Peek() const;
    bool StartsToken(int at) const;

    CString m_strExpression;
    int m_nPos = 0;
    int m_nOwnDepth = 0;
    int* m_pDepth = &m_nOwnDepth;
    int m_nParens = 0;
};

class CFormCalculator : public CFormulaEvaluator {
public:
    CFormCalculator(CCalcContext& context, const CFormElements& elements,
                    const CFormElement& element, const CString& expression,
                    const CString& dataSource);

    // Evaluate, counted against the pass's nesting and budget.
    double Calculate();

    BOOL IsFunction(const CString& name) override;
    CString GetFunctionValue(const CString& name, const std::vector<CString>& arguments) override;
    CString GetVariableValue(const CString& name) override;
    CString Sum(const std::vector<CString>& arguments);

    // Recalculates the elements of the list (the page's bound elements) in order; the changed
    // element, when given, is left as it is.
    static void Recalculate(CCalcContext& context, const CFormElements& elements,
                            const CFormElement* changed);

private:
    CCalcContext& m_context;
    const CFormElements& m_elements;
    CFormElement m_element;
    CString m_strDataSource;
};

}  // namespace pelto
