/*
 * Checks the condition language mostly by running whole conditions against form fields held in a
 * map. A table of conditions pins down truth, comparison, grouping and odd input; further tests
 * look at the order of field lookups, errors, function arguments and the static operand and value
 * operations. MapFields supplies the form data and FunctionEvaluator adds a function, and both
 * record what they were asked, so that tests can check more than the final answer.
 */
#include "server/runtime/ExprEvaluator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <vector>

#include "foundation/records/BPException.h"

namespace tessaron::server {

namespace {

// Form fields held in memory; records every lookup. A field listed in `failing` throws the
// form store's missing-field error.
class MapFields : public FieldValueSource {
public:
    // "name=value;name=value"
    explicit MapFields(std::u16string_view text) {
        while (!text.empty()) {
            const std::size_t end = std::min(text.find(u';'), text.size());
            const std::u16string_view pair = text.substr(0, end);
            // Only the first equals sign splits, so a value may hold more of them; a pair without
            // one gives its name an empty value.
            const std::size_t eq = pair.find(u'=');
            values[CString(pair.substr(0, eq))] =
                eq == std::u16string_view::npos ? CString() : CString(pair.substr(eq + 1));
            // Drops the pair and its semicolon. After the last pair end + 1 passes the end of the
            // text, which remove_prefix does not allow, hence the minimum.
            text.remove_prefix(std::min(end + 1, text.size()));
        }
    }
    // Notes the name before it can throw, so a failing lookup is recorded too. A name not listed
    // reads as the empty text instead of raising an error.
    CString GetFieldText(const CString& name) override {
        lookups.push_back(name);
        if (name == failing) throw CBPException(0xC0021034u, name);
        const auto it = values.find(name);
        return it == values.end() ? CString() : it->second;
    }
    std::map<CString, CString> values;
    std::vector<CString> lookups;
    CString failing;
};

// The evaluator keeps a reference to the source, so the source is declared first and outlives it.
BOOL Eval(const char16_t* expression, const char16_t* fields) {
    MapFields source(fields);
    CTaskExprEvaluator evaluator(expression, source);
    return evaluator.Evaluate();
}

struct Case {
    const char16_t* expression;
    const char16_t* fields;
    BOOL expected;
    const char* why;
};

// Each row's fields are chosen so that the expected result tells the reading the row names from
// the ones it could be confused with.
const Case kCases[] = {
    // Truth of plain values.
    {u"", u"", TRUE, "the empty condition holds"},
    {u"   \t ", u"", TRUE, "blanks only: the operand is the empty text"},
    {u"f.Memo", u"f.Memo=", TRUE, "an empty field is true"},
    {u"f.Memo", u"f.Memo=0", FALSE, "a field holding 0 is false"},
    {u"f.Memo", u"f.Memo=00", TRUE, "only the text 0 is false"},
    {u"f.Missing", u"", TRUE, "an unknown field reads as empty"},
    {u"@#$%", u"", TRUE, "unknown characters are skipped; nothing is left to read"},
    {u"0", u"", FALSE, "a number operand"},
    {u"'0'", u"", FALSE, "a quoted operand loses its quotes"},

    // Comparisons.
    {u"f.Amount > '1000'", u"f.Amount=1500", TRUE, "both numbers: compared as numbers"},
    {u"f.Amount > '900'", u"f.Amount=1500", TRUE, "numbers, not texts (1500 sorts before 900)"},
    {u"f.Code = 'ABC'", u"f.Code=abc", TRUE, "= ignores case"},
    {u"f.Code <> 'ABC'", u"f.Code=abc", FALSE, "<> ignores case"},
    {u"f.Code > 'B'", u"f.Code=abc", TRUE, "texts by code unit: a sorts after B"},
    {u"f.Code < 'B'", u"f.Code=abc", FALSE, "texts by code unit"},
    {u"f.Amount >= 1000.0", u"f.Amount=1000", TRUE, ">= compares numbers"},
    {u"f.Amount = 1000.0", u"f.Amount=1000", FALSE, "= always compares texts"},
    {u"f.Amount <= 1000.0", u"f.Amount=1000", TRUE, "<= is not greater"},
    {u"f.V < '1.25'", u"f.V=1.2.3", TRUE, "1.2.3 reads as the number 1.2"},
    {u"f.V = '1.2'", u"f.V=1.2.3", FALSE, "but stays the text 1.2.3 for ="},
    {u"'10' > '9'", u"", TRUE, "quoted numbers compare as numbers"},
    {u"f.Name < 'b'", u"f.Name=", TRUE, "the empty text is not a number: it sorts first"},
    {u"f.Amount>1000", u"f.Amount=1500", TRUE, "no blanks needed around symbols"},
    {u"a <> b", u"a=x;b=X", FALSE, "two fields"},
    {u"f.A = 'Ä'", u"f.A=ä", FALSE, "case is folded for A-Z only"},

    // A minus sign cannot start a number: the operand is 0.
    {u"a > -5", u"a=3", TRUE, "3 > 0 (a > 5 would be false)"},
    {u"a > -5", u"a=-1", FALSE, "-1 is a text that sorts before 0 (a > -5 would be true)"},
    {u"a >-5", u"a=3", TRUE, "also without a blank"},
    {u"(-5 < a)", u"a=1", TRUE, "a bracket then a minus: 0 < a"},

    // Logical operators.
    {u"a and b", u"a=1;b=0", FALSE, "and"},
    {u"a AND b", u"a=1;b=1", TRUE, "words ignore case"},
    {u"a or b", u"a=0;b=1", TRUE, "or"},
    {u"a xor b", u"a=1;b=1", FALSE, "xor of two trues"},
    {u"a xor b", u"a=0;b=x", TRUE, "xor of one true"},
    {u"(a = 1)and(b = 2)", u"a=1;b=3", FALSE, "brackets end a word"},
    {u"a = 1 andb = 2", u"a=1;b=2;andb=1", FALSE, "andb is no word: (a = 1) = 2"},

    // Grouping as stored conditions rely on it.
    {u"a = 1 and b = 2 or c = 3 and d = 4", u"a=1;b=2;c=0;d=0", FALSE,
     "((a = 1 and b = 2) or c = 3) and d = 4"},
    {u"a = 1 and b = 2 or c = 3 and d = 4", u"a=0;b=0;c=3;d=4", TRUE,
     "((a = 1 and b = 2) or c = 3) and d = 4"},
    {u"a = 1 or b = 2 and c = 3", u"a=1;b=0;c=0", FALSE, "(a = 1 or b = 2) and c = 3"},
    {u"a or b and c", u"a=1;b=0;c=0", TRUE, "bare operands: a or (b and c)"},
    {u"a = 1 and (b = 2 or c = 3)", u"a=0;b=2;c=3", TRUE,
     "a bracket after a blank is skipped: (a = 1 and b = 2) or c = 3"},
    {u"a = 1 and ((b = 2 or c = 3))", u"a=0;b=2;c=3", TRUE, "so is a run of them after a blank"},
    {u"a = 1 and(b = 2 or c = 3)", u"a=0;b=2;c=3", FALSE,
     "a bracket right after the operator opens a level: a = 1 and (b = 2 or c = 3)"},
    {u"a = 1 and(b = 2 or c = 3)", u"a=1;b=0;c=3", TRUE, "a = 1 and (b = 2 or c = 3)"},
    {u"((a = 1 or b = 1) and c = 1)", u"a=1;b=0;c=0", FALSE, "a run of brackets at the start"},
    {u"x < 'y'", u"x=m", TRUE, "a waiting comparison"},
    {u"x <('y')", u"x=m", TRUE, "takes the stacked value as its left operand"},
    {u"x <('y')", u"x=z", FALSE, "takes the stacked value as its left operand"},
    {u"a = 1) and b = 2", u"a=1;b=0", FALSE,
     "a closing bracket with nothing waiting: and still applies"},
    {u"a = 1) and b = 2", u"a=1;b=2", TRUE, "a closing bracket with nothing waiting"},
    {u"a < '(x' or b", u"a=0;b=0", TRUE,
     "the scan ahead sees the bracket inside the quotes: a < ('(x' or b) = 0 < 1"},

    // Operands at the end and odd operands.
    {u"a =", u"a=0", TRUE, "nothing after the operator: the operand is 0"},
    {u"a =   ", u"a=", TRUE, "only blanks after the operator: the operand is the empty text"},
    {u"a =   ", u"a=0", FALSE, "only blanks after the operator: the operand is the empty text"},
    {u"f(x) = 1", u"f=1;x=5", TRUE,
     "a name before a bracket is a variable; the bracket is skipped"},
    {u"f(= 2)", u"f=2", TRUE, "operators inside the skipped bracket still count: f = 2"},
    {u"_x = ''", u"_x=1", TRUE, "a token starting with _ is no name: empty"},
    {u"1abc = ''", u"", TRUE, "a token of a digit and letters is no number and no name"},
    {u"申请单.金额 > 1000", u"申请单.金额=1500", TRUE, "names in any script"},
    {u"Straße.Größe = 'x'", u"Straße.Größe=X", TRUE, "letters with accents"},
    {u"a\u3000and\u3000b", u"a=1;b=0", FALSE, "the ideographic space is white space"},
    {u"'abc", u"", TRUE, "an unclosed quote runs to the end"},
    {u"a = 'it''s'", u"a=it", TRUE, "a quoted text cannot hold a quote: 'it' then s' is skipped"},

    // not.
    {u"not a", u"a=0", TRUE, "not where an operand belongs negates what follows"},
    {u"not a = 1", u"a=1", FALSE, "not a = 1 is not (a = 1)"},
    {u"not a and b", u"a=0;b=1", TRUE, "(not a) and b"},
    {u"a = 1 and not b = 2", u"a=1;b=3", TRUE, "a = 1 and not (b = 2)"},
    {u"a = 1 and not b = 2", u"a=0;b=3", FALSE, "a = 1 and not (b = 2)"},
    {u"a not b", u"a=0;b=0", TRUE, "not after an operand drops the value so far"},
    {u"nota", u"nota=0", FALSE, "nota is a name"},

    // What still waits at the end is applied, not dropped with its left part.
    {u"a or b and c = 1", u"a=1;b=0;c=0", TRUE, "a or (b and c = 1)"},
    {u"a = 1 and(b = 2", u"a=0;b=2", FALSE, "an unclosed bracket: a = 1 and b = 2"},
};

// The grouping rows show how field values tell two readings apart. With a=1;b=0;c=0, a = 1 or b =
// 2 and c = 3 gives (1 or 0) and 0, which is 0; the usual grouping 1 or (0 and 0) would give 1. In
// the bare a or b and c there is no comparison to finish in between, so the or still waits when
// the and is applied, and the result is 1.
TEST(CExprEvaluator, EvaluatesEveryCase) {
    for (const Case& c : kCases) {
        EXPECT_EQ(Eval(c.expression, c.fields), c.expected)
            << CString(c.expression).ToUtf8() << " with " << CString(c.fields).ToUtf8() << ": "
            << c.why;
    }
}

// The quoted 'x.y' must not be looked up, and t.a is looked up twice because no value is kept. The
// last lookup also shows that or does not stop early: its left side is already 1 when t.a is read
// again.
TEST(CExprEvaluator, ReadsEachFieldWhereItStands) {
    MapFields source(u"t.a=1;t.b=2");
    CTaskExprEvaluator evaluator(u"t.a = 1 and t.b = 2 or 'x.y' = t.a", source);
    EXPECT_EQ(evaluator.Evaluate(), TRUE);
    // Compared before the second run, which adds three more lookups to the same list.
    EXPECT_EQ(source.lookups, (std::vector<CString>{u"t.a", u"t.b", u"t.a"}));
    // A second run gives the same answer from the start.
    EXPECT_EQ(evaluator.Evaluate(), TRUE);
}

// The first lookup succeeds and the second throws in the middle of the run, with the and still
// waiting; the error must reach the caller with its code unchanged.
TEST(CExprEvaluator, LookupErrorsPassOut) {
    MapFields source(u"t.a=1");
    source.failing = u"t.gone";
    CTaskExprEvaluator evaluator(u"t.a = 1 and t.gone = 2", source);
    try {
        evaluator.Evaluate();
        // Without this line a run that throws nothing would pass the test.
        FAIL() << "no error";
    } catch (const CBPException& e) {
        EXPECT_EQ(e.GetErrCode(), 0xC0021034u);
    }
}

// A derived evaluator with one function, max, that answers with its raw argument texts.
class FunctionEvaluator : public CExprEvaluator {
public:
    using CExprEvaluator::CExprEvaluator;
    // One entry per call, in call order, holding the argument texts as ReadArguments cut them.
    std::vector<CStringArray> calls;

protected:
    BOOL IsFunction(const CString& name) override { return name == u"max" ? TRUE : FALSE; }
    // The joined text becomes the operand's value, so the arguments decide the truth of the
    // condition: the single argument 0 gives 0 and is false, while an empty list gives the empty
    // text and is true.
    CString CallFunction(const CString& /*name*/, const CStringArray& arguments) override {
        calls.push_back(arguments);
        CString joined;
        for (int i = 0; i < arguments.GetSize(); ++i)
            joined += (i ? u"|" : u"") + arguments.GetAt(i);
        return joined;
    }
};

std::vector<CString> Args(const CStringArray& a) {
    std::vector<CString> v;
    for (int i = 0; i < a.GetSize(); ++i) v.push_back(a.GetAt(i));
    return v;
}

TEST(CExprEvaluator, ReadsFunctionArgumentsRaw) {
    struct ArgCase {
        const char16_t* expression;
        std::vector<CString> arguments;
        BOOL result;
    };
    // Leading blanks go and trailing ones stay, as in the first row. In (a,b) the comma stands at
    // bracket depth 2 and does not split. The last row ends quietly because nothing follows its
    // comma, unlike max(a in the next test.
    const ArgCase cases[] = {
        {u"max(1, 'a b' ,  x )", {u"1", u"'a b' ", u"x "}, TRUE},
        {u"max((a,b), c)", {u"(a,b)", u"c"}, TRUE},
        {u"max(,)", {u""}, TRUE},  // the comma ends one empty argument; none follows it
        {u"max()", {}, TRUE},
        {u"max (0)", {u"0"}, FALSE},
        {u"max(", {}, TRUE},  // an open list with no argument started ends quietly
        {u"max(a,", {u"a"}, TRUE},
    };
    for (const ArgCase& c : cases) {
        FunctionEvaluator evaluator(c.expression);
        EXPECT_EQ(evaluator.Evaluate(), c.result) << CString(c.expression).ToUtf8();
        // ASSERT, because the next line reads calls[0], which must exist.
        ASSERT_EQ(evaluator.calls.size(), 1u) << CString(c.expression).ToUtf8();
        EXPECT_EQ(Args(evaluator.calls[0]), c.arguments) << CString(c.expression).ToUtf8();
    }
}

// Each text ends with an argument started: a in the first, c in the second after the comma has
// closed b, and x in the third, which starts one although no bracket was opened.
TEST(CExprEvaluator, UnclosedArgumentListIsASyntaxError) {
    for (const char16_t* expression : {u"max(a", u"a = 1 and max(b, c", u"max x"}) {
        FunctionEvaluator evaluator(expression);
        try {
            evaluator.Evaluate();
            ADD_FAILURE() << "no error for " << CString(expression).ToUtf8();
        } catch (const CBPException& e) {
            EXPECT_EQ(e.GetErrCode(), kErrConditionSyntax);
        }
    }
}

// The name a reads as the empty text, and so does '', so the two are equal. Were the name taken as
// its own text, the result would be 0.
TEST(CExprEvaluator, BaseEvaluatorKnowsNoNames) {
    CExprEvaluator evaluator(u"a = ''");
    EXPECT_EQ(evaluator.Evaluate(), TRUE);
    EXPECT_EQ(evaluator.GetExpression(), u"a = ''");
}

// The lone quote is the narrow case: the same character must not be taken off both as the leading
// and as the trailing quote.
TEST(CExprEvaluator, OperandTests) {
    EXPECT_FALSE(CExprEvaluator::IsQuoted(u""));
    EXPECT_TRUE(CExprEvaluator::IsQuoted(u"'"));
    EXPECT_EQ(CExprEvaluator::Unquote(u"'abc'"), u"abc");
    EXPECT_EQ(CExprEvaluator::Unquote(u"'abc"), u"abc");
    EXPECT_EQ(CExprEvaluator::Unquote(u"abc'"), u"abc");
    EXPECT_EQ(CExprEvaluator::Unquote(u"'"), u"");

    struct NumberCase {
        const char16_t* text;
        BOOL isNumber;
        BOOL isName;
        double value;
    };
    // 1e5 is no number because of the e, yet its leading digit still reads as 1. A lone point
    // passes IsNumber but has no digits, so its value is 0. The full-width digit in the last row
    // is outside 0-9 and fails both tests.
    const NumberCase cases[] = {
        {u"", FALSE, FALSE, 0.0},    {u"12", TRUE, FALSE, 12.0},  {u"1.2.3", TRUE, FALSE, 1.2},
        {u".5", TRUE, FALSE, 0.5},   {u".", TRUE, FALSE, 0.0},    {u"1.", TRUE, FALSE, 1.0},
        {u"-1", FALSE, FALSE, 0.0},  {u"1e5", FALSE, FALSE, 1.0}, {u"x1", FALSE, TRUE, 0.0},
        {u"金额", FALSE, TRUE, 0.0}, {u"_a", FALSE, FALSE, 0.0},  {u"\uFF11", FALSE, FALSE, 0.0},
    };
    for (const NumberCase& c : cases) {
        const std::string label = CString(c.text).ToUtf8();
        EXPECT_EQ(CExprEvaluator::IsNumber(c.text), c.isNumber) << label;
        EXPECT_EQ(CExprEvaluator::IsName(c.text), c.isName) << label;
        EXPECT_DOUBLE_EQ(CExprEvaluator::ToDouble(c.text), c.value) << label;
    }
    // Beyond the range of a double: very large numbers compare equal, very small ones read as 0.
    EXPECT_TRUE(std::isinf(CExprEvaluator::ToDouble(CString(u'9', 400))));
    EXPECT_EQ(CExprEvaluator::ToDouble(u"0." + CString(u'0', 400) + u"1"), 0.0);
}

// Operands need not be 1 or 0: x, 2 and the empty text count as true here, since just the text 0
// is false.
TEST(CExprEvaluator, ValueOperations) {
    EXPECT_EQ(CExprEvaluator::Not(u"0"), u"1");
    EXPECT_EQ(CExprEvaluator::Not(u""), u"0");
    EXPECT_EQ(CExprEvaluator::And(u"x", u""), u"1");
    EXPECT_EQ(CExprEvaluator::And(u"x", u"0"), u"0");
    EXPECT_EQ(CExprEvaluator::Or(u"0", u"0"), u"0");
    EXPECT_EQ(CExprEvaluator::Xor(u"0", u"2"), u"1");
    EXPECT_EQ(CExprEvaluator::LessOrEqual(u"b", u"b"), u"1");
    EXPECT_EQ(CExprEvaluator::GreaterOrEqual(u"a", u"b"), u"0");
    // B is 0x42 and a is 0x61, so B sorts first; with case ignored, a would.
    EXPECT_EQ(CExprEvaluator::Less(u"B", u"a"), u"1");
    // Numeric order: as texts, 10 would sort before 9.
    EXPECT_EQ(CExprEvaluator::Greater(u"10", u"9"), u"1");
}

}  // namespace

}  // namespace tessaron::server
