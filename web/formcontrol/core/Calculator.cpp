/*
 * Evaluates arithmetic formulas directly from their text by recursive descent and recalculates the
 * form elements that hold them. The evaluator moves one position through the expression, from sums
 * down through products, powers, signs and factorials to operands; each level leaves a character
 * it does not handle to its caller. The form calculator gives names and sum() their values by
 * finding elements, and starts a nested calculator when a named element holds a formula itself.
 * Nested calculators share one context, whose counters limit recursion and total work. Errors
 * leave as exceptions, so the counters are restored by scope objects.
 */
#include "web/formcontrol/core/Calculator.h"

#include <charconv>
#include <cmath>
#include <string>

#include "platform/text/Number.h"

namespace pelto {

namespace {

// These are the ids passed to LoadResString. kIdSource names the source of the exceptions raised
// here; the others are message formats.
constexpr UINT kIdSource = 107;
constexpr UINT kIdDeadLoop = 108;
constexpr UINT kIdUnknownField = 109;
constexpr UINT kIdSyntax = 110;
constexpr UINT kIdSumArguments = 111;
constexpr UINT kIdSumEmpty = 112;

bool IsDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}
// Letters of names: the Latin letters and every character beyond ASCII (names in other scripts).
bool IsLetter(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c >= 0x80;
}
// Digits and points continue a token, so "a.b2" is read as one name.
bool IsTokenChar(char16_t c) {
    return IsLetter(c) || IsDigit(c) || c == u'_' || c == u'.';
}
bool IsBlank(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}
bool IsOperator(char16_t c) {
    return c == u'+' || c == u'-' || c == u'*' || c == u'/' || c == u'^' || c == u'!';
}

// Keeps a counter raised for the life of the object, also when an error leaves.
class Raised {
public:
    explicit Raised(int& counter) : m_counter(counter) { ++m_counter; }
    ~Raised() { --m_counter; }
    // A copy would lower the counter a second time without having raised it.
    Raised(const Raised&) = delete;
    Raised& operator=(const Raised&) = delete;

private:
    int& m_counter;
};

// The fraction is cut off first, so 3.7 gives 3! = 6. Below 2 the loop does not run and the result
// is 1, also for negative values. NaN has to be returned up front, because its comparison would
// fail at once and give 1.
double Factorial(double value) {
    if (std::isnan(value)) return value;
    const double n = std::trunc(value);
    double product = 1.0;
    // Beyond 170! a double is infinite: stop there instead of counting on.
    for (double k = 2.0; k <= n && !std::isinf(product); k += 1.0) product *= k;
    return product;
}

}  // namespace

CFormulaEvaluator::CFormulaEvaluator(const CControlTexts& texts, const CString& expression)
    : m_texts(texts), m_strExpression(expression) {}

BOOL CFormulaEvaluator::IsName(const CString& token) {
    return !token.IsEmpty() && IsLetter(token[0]) ? TRUE : FALSE;
}

// Only the characters are checked, not the number of points: "1.2.3" passes, and ToNumber() then
// reads 1.2 from it.
BOOL CFormulaEvaluator::IsNumber(const CString& token) {
    if (token.IsEmpty()) return FALSE;
    for (int i = 0; i < token.GetLength(); ++i) {
        if (!IsDigit(token[i]) && token[i] != u'.') return FALSE;
    }
    return TRUE;
}

// Never fails: text after the number is ignored and text without a number gives 0. For example "
// -1.5e2x" gives -150 and "abc" gives 0.
double CFormulaEvaluator::ToNumber(const CString& text) {
    // The longest start of the text that reads as [blanks][sign]digits[.digits][e[sign]digits].
    int i = 0;
    const int n = text.GetLength();
    while (i < n && IsBlank(text[i])) ++i;
    bool negative = false;
    if (i < n && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
    std::string mantissa;
    bool digits = false;
    for (; i < n && IsDigit(text[i]); ++i, digits = true) mantissa += static_cast<char>(text[i]);
    if (i < n && text[i] == u'.') {
        mantissa += '.';
        for (++i; i < n && IsDigit(text[i]); ++i, digits = true)
            mantissa += static_cast<char>(text[i]);
    }
    if (!digits) return 0.0;
    std::string exponent;
    if (i < n && (text[i] == u'e' || text[i] == u'E')) {
        // The exponent is read ahead with its own index and kept only if a digit follows, so "2e"
        // and "2e+" both read as 2.
        int j = i + 1;
        std::string e = "e";
        if (j < n && (text[j] == u'-' || text[j] == u'+')) e += static_cast<char>(text[j++]);
        bool expDigits = false;
        for (; j < n && IsDigit(text[j]); ++j, expDigits = true) e += static_cast<char>(text[j]);
        if (expDigits) exponent = e;
    }
    // A mantissa such as ".5" gets a leading zero. It cannot be empty here, as at least one digit
    // was found.
    const std::string number = (mantissa[0] == '.' ? "0" : "") + mantissa + exponent;
    double value = 0.0;
    const auto result =
        tessaron::FromCharsDouble(number.data(), number.data() + number.size(), value);
    // The conversion gives no usable value when out of range, so the sign of the exponent decides:
    // "1e-400" becomes 0 and "1e400" becomes HUGE_VAL.
    if (result.ec == std::errc::result_out_of_range)
        value = exponent.find('-') != std::string::npos ? 0.0 : HUGE_VAL;
    return negative ? -value : value;
}

// The plain evaluator knows no functions or variables. A name in its formula yields empty text,
// which ToNumber() turns into 0.
BOOL CFormulaEvaluator::IsFunction(const CString&) {
    return FALSE;
}
CString CFormulaEvaluator::GetFunctionValue(const CString&, const std::vector<CString>&) {
    return CString();
}
CString CFormulaEvaluator::GetVariableValue(const CString&) {
    return CString();
}

void CFormulaEvaluator::Raise(DWORD code, const CString& message) const {
    throw CBPException(m_texts.LoadResString(kIdSource), code, message);
}

// Does not return, since Raise() throws. ReadArguments() relies on that and ends with this call
// instead of a return.
void CFormulaEvaluator::SyntaxError() const {
    Raise(kErrCalcSyntax, FormatString(m_texts.LoadResString(kIdSyntax), m_strExpression));
}

char16_t CFormulaEvaluator::Peek() const {
    return m_nPos < m_strExpression.GetLength() ? m_strExpression[m_nPos] : char16_t{0};
}

bool CFormulaEvaluator::StartsToken(int at) const {
    if (at >= m_strExpression.GetLength()) return false;
    const char16_t c = m_strExpression[at];
    if (IsLetter(c) || IsDigit(c) || c == u'_') return true;
    // ".5" is a number.
    return c == u'.' && at + 1 < m_strExpression.GetLength() && IsDigit(m_strExpression[at + 1]);
}

// Moves to the next character that can start or end an operand and returns it without consuming
// it, or 0 at the end. Whatever lies between is passed over, operators too, so "2+*3" gives 5.
char16_t CFormulaEvaluator::SkipToOperand() {
    while (m_nPos < m_strExpression.GetLength()) {
        const char16_t c = m_strExpression[m_nPos];
        // A ")" that closes no "(" is passed over.
        if (c == u'(' || c == u'-' || (c == u')' && m_nParens > 0) || StartsToken(m_nPos)) return c;
        ++m_nPos;
    }
    return 0;
}

// Like SkipToOperand(), but stops at operators. It also stops where an operand starts, which lets
// the callers notice two operands with no operator between them.
char16_t CFormulaEvaluator::SkipToOperator() {
    while (m_nPos < m_strExpression.GetLength()) {
        const char16_t c = m_strExpression[m_nPos];
        if (IsOperator(c) || c == u'(' || (c == u')' && m_nParens > 0) || StartsToken(m_nPos))
            return c;
        ++m_nPos;
    }
    return 0;
}

// Resets the position and the parenthesis count, so an earlier call that ended in an error leaves
// nothing behind. In "2 3" the sum ends after 2, and the 3 that is left raises the syntax error.
double CFormulaEvaluator::Evaluate() {
    m_nPos = 0;
    m_nParens = 0;
    const double value = ReadSum(false);
    // Every operator has been taken; what is left can only be an operand after an operand.
    if (SkipToOperator() != 0) SyntaxError();
    return value;
}

// Adds and subtracts from left to right, so 10-4-3 is 3. With startAtZero the first operand is not
// read, and a leading minus is taken by the loop as a subtraction from 0.
double CFormulaEvaluator::ReadSum(bool startAtZero) {
    double value = startAtZero ? 0.0 : ReadTerm();
    for (;;) {
        const char16_t c = SkipToOperator();
        if (c != u'+' && c != u'-') return value;
        ++m_nPos;
        const double right = ReadTerm();
        value = c == u'+' ? value + right : value - right;
    }
}

// Works from left to right, so 8/4/2 is 1. Division by zero raises no error here; the infinite or
// NaN result is carried on.
double CFormulaEvaluator::ReadTerm() {
    double value = ReadPower();
    for (;;) {
        const char16_t c = SkipToOperator();
        if (c != u'*' && c != u'/') return value;
        ++m_nPos;
        const double right = ReadPower();
        value = c == u'*' ? value * right : value / right;
    }
}

double CFormulaEvaluator::ReadPower() {
    double value = ReadSigned();
    for (;;) {
        const char16_t c = SkipToOperator();
        if (c != u'^') return value;
        ++m_nPos;
        // The right operand alone: powers bind from left to right, 2^3^2 is 64.
        value = std::pow(value, SkipToOperand() == u'-' ? ReadSigned() : ReadPostfix());
    }
}

double CFormulaEvaluator::ReadSigned() {
    if (SkipToOperand() != u'-') return ReadPostfix();
    ++m_nPos;
    // Each minus in a row recurses once more, so a long run of them has to count against the depth
    // limit as parentheses do.
    const Raised depth(*m_pDepth);
    if (*m_pDepth > kDepthLimit) SyntaxError();
    // The minus takes its operand with the "^" and "!" that follow it: -2^2 is -4.
    return -ReadPower();
}

// Factorials can follow each other: "3!!" is first 6 and then 720.
double CFormulaEvaluator::ReadPostfix() {
    double value = ReadOperand();
    while (SkipToOperator() == u'!') {
        ++m_nPos;
        value = Factorial(value);
    }
    return value;
}

double CFormulaEvaluator::ReadOperand() {
    const char16_t c = SkipToOperand();
    // The ")" is not consumed, so the parenthesis that is open can still take it: "(2+)" gives 2.
    if (c == 0 || c == u')') return 0.0;  // a missing operand counts as 0
    if (c == u'-') return ReadSigned();
    if (c == u'(') {
        ++m_nPos;
        const Raised depth(*m_pDepth);
        if (*m_pDepth > kDepthLimit) SyntaxError();
        // Raised before the inside is read, because the skip methods stop at a ")" only while a
        // parenthesis is open.
        ++m_nParens;
        // "(-" starts the sum inside at 0, so "(-2)^2" is 4.
        const double value = ReadSum(Peek() == u'-');
        // The end of the text also closes an open parenthesis, so "(2+3" gives 5.
        const char16_t close = SkipToOperator();
        if (close == u')') {
            ++m_nPos;
        } else if (close != 0) {
            SyntaxError();  // an operand follows an operand with no operator between them
        }
        --m_nParens;
        return value;
    }
    const int start = m_nPos;
    while (m_nPos < m_strExpression.GetLength() && IsTokenChar(m_strExpression[m_nPos])) ++m_nPos;
    const CString token = m_strExpression.Mid(start, m_nPos - start);
    if (IsNumber(token)) return ToNumber(token);
    // Must come before the test for a name, since a function's name would pass that test too and
    // be looked up as a variable.
    if (IsFunction(token)) {
        const std::vector<CString> arguments = ReadArguments();
        return ToNumber(GetFunctionValue(token, arguments));
    }
    if (IsName(token)) return ToNumber(GetVariableValue(token));
    return 0.0;
}

// Returns the arguments as unevaluated text, split at the commas of the outermost level:
// "(a,f(b,c))" gives "a" and "f(b,c)". Without a "(" there are none. Unlike a plain parenthesis, a
// missing ")" is a syntax error.
std::vector<CString> CFormulaEvaluator::ReadArguments() {
    std::vector<CString> arguments;
    const int n = m_strExpression.GetLength();
    while (m_nPos < n && IsBlank(m_strExpression[m_nPos])) ++m_nPos;
    if (m_nPos >= n || m_strExpression[m_nPos] != u'(') return arguments;
    ++m_nPos;
    int depth = 1;
    CString current;
    // Tells "()" with no argument from "(a,)", which has two, the second one empty.
    bool started = false;
    while (m_nPos < n) {
        const char16_t c = m_strExpression[m_nPos++];
        if (c == u'(') ++depth;
        if (c == u')' && --depth == 0) {
            if (started || !arguments.empty()) arguments.push_back(current);
            return arguments;
        }
        if (c == u',' && depth == 1) {
            arguments.push_back(current);
            current.Empty();
            started = true;
            continue;
        }
        if (current.IsEmpty() && IsBlank(c)) continue;
        current += c;
        started = true;
    }
    SyntaxError();
}

// ---- the calculator of one element ----

CFormCalculator::CFormCalculator(CCalcContext& context, const CFormElements& elements,
                                 const CFormElement& element, const CString& expression,
                                 const CString& dataSource)
    : CFormulaEvaluator(context.texts, expression),
      m_context(context),
      m_elements(elements),
      m_element(element),
      m_strDataSource(dataSource) {
    // Parentheses and signs in nested formulas count against the same limit as those of the
    // formula that led to them.
    ShareDepth(context.depth);
}

double CFormCalculator::Calculate() {
    const Raised nesting(m_context.nesting);
    const Raised depth(m_context.depth);
    if (m_context.depth > kDepthLimit) SyntaxError();
    // Nesting falls again when a calculation ends, but the budget does not. It therefore also
    // stops formulas that are shallow yet start very many calculations.
    if (m_context.nesting > CCalcContext::kNestingLimit || --m_context.budget < 0)
        Raise(kErrCalcLoop, FormatString(m_texts.LoadResString(kIdDeadLoop), m_strDataSource));
    return Evaluate();
}

BOOL CFormCalculator::IsFunction(const CString& name) {
    return name.CompareNoCase(CString(u"sum")) == 0 ? TRUE : FALSE;
}

CString CFormCalculator::GetFunctionValue(const CString& name,
                                          const std::vector<CString>& arguments) {
    return IsFunction(name) ? Sum(arguments) : CString();
}

// Looks for the nearest element with the name as its tag, then for the nearest with the name as
// its source, and raises an error when neither exists.
CString CFormCalculator::GetVariableValue(const CString& name) {
    // Stays raised while a nested formula is calculated, so it counts the chain of lookups. Two
    // formulas that name each other reach the limit and raise the loop error.
    Raised lookup(m_context.deadLoop);
    const CFormElement tagged = m_elements.FindNearestByTag(m_element, name);
    // A field's text is written with the page's decimal mark; the formula reads a point.
    const auto pointed = [this](CString text) {
        // With a comma as the mark, "3,5" becomes "3.5"; ToNumber() would otherwise stop at 3.
        if (m_context.mark != u'.') text.Replace(m_context.mark, u'.');
        return text;
    };
    if (tagged.HasElement()) return pointed(tagged.GetTagFieldText(name).value_or(CString()));
    const CFormElement source = m_elements.FindNearestBySource(m_element, name);
    if (!source.HasElement())
        Raise(kErrCalcSyntax,
              FormatString(m_texts.LoadResString(kIdUnknownField), name, m_strDataSource));
    const CDataSource ds = source.GetDataSource();
    // A formula element is calculated anew instead of having its shown value read, so the result
    // does not depend on whether that element was already updated.
    if (ds.IsExpression() || ds.IsRedirected()) {
        if (m_context.deadLoop >= CCalcContext::kDeadLoopLimit)
            Raise(kErrCalcLoop, FormatString(m_texts.LoadResString(kIdDeadLoop), m_strDataSource));
        CFormCalculator nested(m_context, m_elements, source, ds.m_strSource, ds.m_strText);
        return FormatString(u"%f", nested.Calculate());
    }
    return pointed(source.GetValue());
}

// Evaluates the whole argument once for each driving element and adds the results. For
// sum(price*qty) with rows 2*3, 1*4 and 5*1 the total is 15.
CString CFormCalculator::Sum(const std::vector<CString>& arguments) {
    if (arguments.size() >= 2)
        Raise(kErrCalcLoop, FormatString(m_texts.LoadResString(kIdSumArguments),
                                         static_cast<int>(arguments.size()), m_strDataSource));
    if (arguments.empty())
        Raise(kErrCalcLoop, FormatString(m_texts.LoadResString(kIdSumEmpty), m_strDataSource));
    const CString& x = arguments.front();
    // The variable names of the argument, in text order, functions left out.
    std::vector<CString> names;
    for (int i = 0; i < x.GetLength();) {
        if (!IsLetter(x[i]) && x[i] != u'_') {
            ++i;
            continue;
        }
        const int start = i;
        while (i < x.GetLength() && !IsBlank(x[i]) && x[i] != u'(' && x[i] != u')' &&
               !IsOperator(x[i]))
            ++i;
        const CString name = x.Mid(start, i - start);
        if (!IsFunction(name)) names.push_back(name);
    }
    // The name with the most elements drives the sum (one term per grid record).
    CFormElements driving;
    for (const CString& name : names) {
        CFormElements found = m_elements.FilterBySource(name);
        // On a tie the name that comes first in the argument stays the driving one.
        if (found.GetSize() > driving.GetSize()) driving = std::move(found);
    }
    if (driving.GetSize() == 0) return u"0";
    if (!m_element.HasElement()) return CString();
    double total = 0.0;
    for (const CFormElement& e : driving) {
        // Names are resolved from the driving element e, so each term takes the values nearest to
        // its own record.
        CFormCalculator term(m_context, m_elements, e, x, m_strDataSource);
        total += term.Calculate();
    }
    return FormatString(u"%f", total);
}

void CFormCalculator::Recalculate(CCalcContext& context, const CFormElements& elements,
                                  const CFormElement* changed) {
    for (const CFormElement& e : elements) {
        // The element that was just changed keeps its value. With a null pointer no element is
        // left out.
        if (changed != nullptr && e.IsSameElement(*changed)) continue;
        const CDataSource ds = e.GetDataSource();
        if (ds.IsExpression()) {
            CFormCalculator calculator(context, elements, e, ds.m_strSource, ds.m_strText);
            e.SetNumberValue(calculator.Calculate(), context.mark);
        } else if (!ds.m_strSource.IsEmpty()) {
            const CFormElement provider = elements.FindNearestByTag(e, ds.m_strSource);
            // An element that is its own nearest provider has nothing to copy and is left as it
            // is.
            if (!provider.HasElement() || provider.IsSameElement(e)) continue;
            // A provider without text for the tag leaves the old value in place.
            if (const auto text = provider.GetTagFieldText(ds.m_strSource)) e.SetValue(*text);
        }
    }
}

}  // namespace pelto
