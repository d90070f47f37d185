/*
 * Judges a condition in one pass from left to right, without building a tree. Evaluate first works
 * out, for each position, how tightly the next operator binds; it then alternates between
 * GetOperand, which reads a value, and MatchOperator, which finds an operator. An operator
 * followed by a tighter one waits on the stack with its left value; otherwise it is applied at
 * once. These steps share the running value, the position, the bracket depth and the stack, which
 * Evaluate resets, so they have meaning only within a run.
 */
#include "server/runtime/ExprEvaluator.h"

#include <charconv>
#include <limits>
#include <string>

#include "foundation/records/BPException.h"
#include "server/runtime/ExprCharClass.h"
#include "server/sql/ExprOperands.h"

namespace tessaron::server {

namespace {

// These codes repeat the code column of MatchOperator's table, except the bracket mark, which is
// found only on the stack. Apply and GetPrecedence use the same numbers, so a change must reach
// them all.
constexpr WORD kBracketMark = 0;
constexpr WORD kOpen = 1;
constexpr WORD kClose = 2;
constexpr WORD kNot = 301;
constexpr WORD kNotPrecedence = 104;

char16_t FoldAscii(char16_t c) {
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

bool IsBoundary(char16_t c) {
    return expr::IsSpace(c) || c == u'(' || c == u')';
}

const CString kTrue(u"1");
const CString kFalse(u"0");
const CString& Truth(bool b) {
    return b ? kTrue : kFalse;
}
bool IsFalse(const CString& v) {
    return v == kFalse;
}

}  // namespace

CExprEvaluator::CExprEvaluator(const CString& expression)
    : m_strExpression(expression), m_nLength(expression.GetLength()) {}

// ---- operand tests and value operations ------------------------------------------------------

BOOL CExprEvaluator::IsQuoted(const CString& operand) {
    return CExprOperands::IsQuoted(operand);
}

CString CExprEvaluator::Unquote(const CString& operand) {
    return CExprOperands::Unquote(operand);
}

BOOL CExprEvaluator::IsNumber(const CString& operand) {
    if (operand.IsEmpty()) return FALSE;
    for (char16_t c : operand.View())
        if (!(c == u'.' || (c >= u'0' && c <= u'9'))) return FALSE;
    return TRUE;
}

BOOL CExprEvaluator::IsName(const CString& operand) {
    return !operand.IsEmpty() && expr::IsLetter(operand.GetAt(0)) ? TRUE : FALSE;
}

double CExprEvaluator::ToDouble(const CString& operand) {
    // Only the leading digits and one decimal point can be read; nothing else can start a number
    // here (IsNumber gates every caller), so the text is cut to that run first.
    std::string text;
    bool point = false;
    for (char16_t c : operand.View()) {
        if (c >= u'0' && c <= u'9') {
            text += static_cast<char>(c);
        } else if (c == u'.' && !point) {
            point = true;
            text += '.';
        } else {
            break;
        }
    }
    double value = 0.0;
    const auto [end, ec] =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
    (void)end;
    if (ec == std::errc::result_out_of_range) {
        // Too large, or too small to represent: the integer part tells which.
        const std::size_t dot = text.find('.');
        // Without a point, dot is npos and substr takes the whole text. A 1 with 400 zeros after
        // it has a nonzero integer part and becomes infinity; 0. with 400 zeros and a 1 does not,
        // and becomes 0.
        const bool large = text.substr(0, dot).find_first_not_of('0') != std::string::npos;
        return large ? std::numeric_limits<double>::infinity() : 0.0;
    }
    return ec == std::errc() ? value : 0.0;
}

CString CExprEvaluator::Equal(const CString& x, const CString& y) {
    return Truth(x.CompareNoCase(y) == 0);
}
CString CExprEvaluator::NotEqual(const CString& x, const CString& y) {
    return Truth(x.CompareNoCase(y) != 0);
}

CString CExprEvaluator::Less(const CString& x, const CString& y) {
    if (IsNumber(x) && IsNumber(y)) return Truth(ToDouble(x) < ToDouble(y));
    return Truth(x.Compare(y) < 0);
}

CString CExprEvaluator::Greater(const CString& x, const CString& y) {
    return Less(y, x);
}
// Built on Greater, not on Equal, so 1000 <= 1000.0 holds although Equal finds the two texts
// different.
CString CExprEvaluator::LessOrEqual(const CString& x, const CString& y) {
    return Not(Greater(x, y));
}
CString CExprEvaluator::GreaterOrEqual(const CString& x, const CString& y) {
    return Not(Less(x, y));
}
CString CExprEvaluator::Not(const CString& x) {
    return Truth(IsFalse(x));
}
CString CExprEvaluator::And(const CString& x, const CString& y) {
    return Truth(!IsFalse(x) && !IsFalse(y));
}
CString CExprEvaluator::Or(const CString& x, const CString& y) {
    return Truth(!IsFalse(x) || !IsFalse(y));
}
CString CExprEvaluator::Xor(const CString& x, const CString& y) {
    return Truth(IsFalse(x) != IsFalse(y));
}

CString CExprEvaluator::Apply(WORD code, const CString& x, const CString& y) {
    switch (code) {
        case 201:
            return Equal(x, y);
        case 202:
            return NotEqual(x, y);
        case 203:
            return Less(x, y);
        case 204:
            return Greater(x, y);
        case 205:
            return LessOrEqual(x, y);
        case 206:
            return GreaterOrEqual(x, y);
        case 302:
            return And(x, y);
        case 303:
            return Or(x, y);
        case 304:
            return Xor(x, y);
        default:
            return y;
    }
}

// ---- binding points ----------------------------------------------------------------------------

BOOL CExprEvaluator::IsFunction(const CString& /*name*/) {
    return FALSE;
}
CString CExprEvaluator::GetVariableValue(const CString& /*name*/) {
    return CString();
}
CString CExprEvaluator::CallFunction(const CString& /*name*/, const CStringArray& /*arguments*/) {
    return CString();
}

// ---- reading
// ---------------------------------------------------------------------------------------

char16_t CExprEvaluator::At(int index) const {
    return index >= 0 && index < m_nLength ? m_strExpression.GetAt(index) : u'\0';
}

// Searched in this order, the first that fits wins: "<>" and "<=" before "<", words only between
// blanks or brackets.
const CExprEvaluator::Operator* CExprEvaluator::MatchOperator(int index) const {
    static constexpr Operator kTable[] = {
        {1, 1000, u"(", 1, false},   {2, 0, u")", 1, false},      {201, 206, u"=", 1, false},
        {202, 205, u"<>", 2, false}, {205, 202, u"<=", 2, false}, {206, 201, u">=", 2, false},
        {203, 204, u"<", 1, false},  {204, 203, u">", 1, false},  {301, 104, u"not", 3, true},
        {302, 103, u"and", 3, true}, {303, 102, u"or", 2, true},  {304, 101, u"xor", 3, true},
    };
    for (const Operator& op : kTable) {
        if (index < 0 || m_nLength - index < op.length) continue;
        bool same = true;
        for (int i = 0; i < op.length && same; ++i) {
            const char16_t c = At(index + i);
            same = op.word ? FoldAscii(c) == op.text[i] : c == op.text[i];
        }
        if (!same) continue;
        if (op.word) {
            // Keeps andb, nota and the or inside xor from matching as words; symbols need no such
            // test.
            if (index > 0 && !IsBoundary(At(index - 1))) continue;
            if (index + op.length < m_nLength && !IsBoundary(At(index + op.length))) continue;
        }
        return &op;
    }
    return nullptr;
}

// Repeats the precedences of MatchOperator's table for codes taken from the stack; the two must
// stay in step. A bracket mark gets 0.
WORD CExprEvaluator::GetPrecedence(WORD code) {
    switch (code) {
        case 1:
            return 1000;
        case 201:
            return 206;
        case 202:
            return 205;
        case 203:
            return 204;
        case 204:
            return 203;
        case 205:
            return 202;
        case 206:
            return 201;
        case 301:
            return 104;
        case 302:
            return 103;
        case 303:
            return 102;
        case 304:
            return 101;
        default:
            return 0;
    }
}

// The item is stored before the depth is raised. In a = 1 and(b = 2 or c = 3) the and is stored at
// depth 0 while its bracket is read at depth 1, which keeps it waiting until the bracket closes.
void CExprEvaluator::Push(WORD code) {
    m_Stack.push_back(Item{m_strValue, code, m_nDepth});
    // A bracket right here opens a level that the waiting operator must not be applied inside.
    if (At(m_nPos) == u'(') {
        ++m_nDepth;
        ++m_nPos;
    }
}

// The stack must not be empty. The current value is the right operand; for not the saved left
// value is dropped, and a bracket mark just disappears and leaves the value as it is.
void CExprEvaluator::Reduce() {
    Item top = std::move(m_Stack.back());
    m_Stack.pop_back();
    if (top.code == kNot)
        m_strValue = Not(m_strValue);
    else if (top.code != kBracketMark && top.code != kOpen && top.code != kClose)
        m_strValue = Apply(top.code, top.saved, m_strValue);
}

// Applies at most one waiting operator, which gives the grouping from the left. In a = 1 or b = 2
// and c = 3, finishing b = 2 finds and (103) next, below 206, so the or is applied before the and
// is read. An item stored at a smaller depth belongs outside the open bracket and stays.
void CExprEvaluator::ReduceOnceAfter(WORD precedence) {
    if (!m_Stack.empty() && GetNextPrecedence() < precedence && m_Stack.back().depth >= m_nDepth)
        Reduce();
}

CString CExprEvaluator::GetOperand() {
    if (m_nPos >= m_nLength) return kFalse;
    // A minus sign cannot start a number: the operand is 0 and the sign and digits are skipped
    // later as plain characters. Blanks before the sign do not change that.
    int p = m_nPos;
    while (p < m_nLength && expr::IsSpace(At(p))) ++p;
    // The position stays where it is; the main loop then passes over the sign and digits, as they
    // match no operator. So a > -5 compares a with 0.
    if (At(p) == u'-') return kFalse;
    if (At(m_nPos) == u'(') {
        // Of a run of opening brackets all but the last become marks that raise the depth.
        while (At(m_nPos + 1) == u'(') Push(kBracketMark);
        // Without this case the scan below would skip the sign and read 5 in (-5 < a) instead of
        // 0.
        if (At(m_nPos + 1) == u'-') {
            ++m_nPos;
            return kFalse;
        }
    }
    auto isOperandChar = [](char16_t c) {
        return expr::IsLetterOrDigit(c) || c == u'_' || c == u'\'';
    };
    while (m_nPos < m_nLength && !isOperandChar(At(m_nPos))) ++m_nPos;
    // The word not where an operand belongs is the operator: leave it for the main loop, which
    // drops this placeholder and negates what follows.
    if (const Operator* op = MatchOperator(m_nPos); op != nullptr && op->code == kNot)
        return CString();

    const int start = m_nPos;
    if (At(m_nPos) == u'\'') {
        ++m_nPos;
        while (m_nPos < m_nLength && At(m_nPos) != u'\'') ++m_nPos;
        if (m_nPos < m_nLength) ++m_nPos;
    } else {
        while (m_nPos < m_nLength &&
               (expr::IsLetterOrDigit(At(m_nPos)) || At(m_nPos) == u'_' || At(m_nPos) == u'.'))
            ++m_nPos;
    }
    const CString token = m_strExpression.Mid(start, m_nPos - start);

    if (IsQuoted(token)) return Unquote(token);
    if (IsNumber(token)) return token;
    // Asked before IsName, so a function name wins over a field of the same name. The position
    // stands just behind the name, where ReadArguments starts.
    if (!token.IsEmpty() && IsFunction(token)) {  // an empty token is never a function
        CStringArray arguments;
        ReadArguments(arguments);
        return CallFunction(token, arguments);
    }
    if (IsName(token)) return GetVariableValue(token);
    return CString();
}

// count is the bracket depth: the outermost opening bracket is dropped, and only commas at depth 1
// separate arguments. For max((a,b), c) the inner comma is met at depth 2, so the list is (a,b)
// and c.
void CExprEvaluator::ReadArguments(CStringArray& list) {
    int count = 0;
    int start = -1;  // where the current argument starts; -1: none started
    while (m_nPos < m_nLength) {
        const char16_t c = At(m_nPos);
        if (c == u'(') {
            if (count == 0) {
                ++m_nPos;
                count = 1;
                continue;
            }
            ++count;
        } else if (c == u')') {
            if (count == 1) {
                if (start >= 0) list.Add(m_strExpression.Mid(start, m_nPos - start));
                ++m_nPos;
                return;
            }
            if (count > 1) --count;
        }
        // Must come before the comma test: when an argument is missing, start lands on the comma
        // itself and Mid takes a length of 0.
        if (start < 0 && !expr::IsSpace(c)) start = m_nPos;
        if (c == u',' && count == 1) {
            list.Add(m_strExpression.Mid(start, m_nPos - start));
            start = -1;
        }
        ++m_nPos;
    }
    if (start >= 0) throw CBPException(kErrConditionSyntax, m_strExpression);
}

BOOL CExprEvaluator::Evaluate() {
    m_nPos = 0;
    m_nDepth = 0;
    m_strValue.Empty();
    m_Stack.clear();
    if (m_nLength == 0) return TRUE;

    // One entry more than the text has characters, because GetNextPrecedence is also asked when
    // the position stands at the end.
    m_nextPrecedence.assign(static_cast<std::size_t>(m_nLength) + 1, 0);
    // Runs from the right so that an entry can copy its neighbour: in a = 1 indexes 0 to 2 hold
    // 206 and the rest 0. Text inside quotes is scanned as well.
    for (int i = m_nLength - 1; i >= 0; --i) {
        const Operator* op = MatchOperator(i);
        m_nextPrecedence[static_cast<std::size_t>(i)] =
            op != nullptr ? op->precedence : m_nextPrecedence[static_cast<std::size_t>(i) + 1];
    }

    m_strValue = GetOperand();
    while (m_nPos < m_nLength) {
        const Operator* op = MatchOperator(m_nPos);
        if (op == nullptr) {
            ++m_nPos;
            continue;
        }
        // Moved before any precedence is asked, so that the operator does not find itself as the
        // next one.
        m_nPos += op->length;
        switch (op->code) {
            case kOpen:
                break;
            case kClose:
                // May fall below 0, since a skipped opening bracket was not counted; only the
                // difference between depths matters.
                --m_nDepth;
                if (m_Stack.empty()) break;
                if (m_Stack.back().code == kBracketMark) {
                    Reduce();
                    break;
                }
                while (!m_Stack.empty()) {
                    const Item& top = m_Stack.back();
                    // Stops where the operator to the right binds at least as tightly: in a or(b)
                    // and c, the next and has 103 against 102, so the or keeps waiting and b and c
                    // is formed first.
                    if (GetNextPrecedence() >= GetPrecedence(top.code) || top.depth < m_nDepth ||
                        top.code == kBracketMark)
                        break;
                    Reduce();
                }
                break;
            case kNot:
                if (GetNextPrecedence() > kNotPrecedence) {
                    Push(kNot);
                    m_strValue = GetOperand();
                } else {
                    m_strValue = Not(GetOperand());
                    ReduceOnceAfter(kNotPrecedence);
                }
                break;
            default:
                // Equal precedence is not enough to wait, so a and b and c groups from the left.
                // In a = 1 and b = 2, the and (103) waits because = (206) comes next.
                if (GetNextPrecedence() > op->precedence) {
                    Push(op->code);
                    m_strValue = GetOperand();
                } else {
                    const CString y = GetOperand();
                    m_strValue = Apply(op->code, m_strValue, y);
                    ReduceOnceAfter(op->precedence);
                }
                break;
        }
    }
    // Operators still waiting (a chain of them, or an unclosed bracket) take their right operand
    // now rather than being lost together with everything to their left.
    while (!m_Stack.empty()) Reduce();
    return IsFalse(m_strValue) ? FALSE : TRUE;
}

}  // namespace tessaron::server
