/*
 * Checks the calculator at two levels. The first tests run the bare evaluator on literal
 * expressions and field texts; the later ones parse a small HTML page, collect its bound elements
 * and evaluate as one of them, so that variables, sums and nested calculated fields are read from
 * the page. Failures are compared by error code, description and source. The last test runs the
 * recalculation pass through CPelto and reads the results back from the document.
 */
#include "web/formcontrol/core/Calculator.h"

#include <gtest/gtest.h>

#include <cmath>

#include "web/formcontrol/core/Pelto.h"
#include "web/formcontrol/core/testing/HtmlFixture.h"

namespace pelto {
namespace {

using testing::ById;
using testing::ParseHtml;

// Evaluators and contexts keep a reference to the texts, so one object that outlives them serves
// all the tests.
const CControlTexts kTexts;

double Eval(const char16_t* expression) {
    return CFormulaEvaluator(kTexts, expression).Evaluate();
}

// Returns 0 when the action ends without a CBPException, and then leaves both strings as they
// were. An exception of another type passes through and fails the test.
DWORD ErrorOf(const std::function<void()>& action, CString* description = nullptr,
              CString* source = nullptr) {
    try {
        action();
    } catch (const CBPException& e) {
        if (description != nullptr) *description = e.GetDescription();
        if (source != nullptr) *source = e.GetSource();
        return e.GetErrCode();
    }
    return 0;
}

TEST(CalculatorTest, Arithmetic) {
    struct Case {
        const char16_t* expression;
        double expected;
    };
    // Binding shows in the numbers: 2^3^2 is (2^3)^2 = 64, not 2^9, and -2^2 is -(2^2) = -4. The
    // odd inputs fix the lenient cases: a missing last operand adds nothing ("3 + " is 3), an
    // unclosed parenthesis ends with the text, a stray ")" is passed over (1+2)*3 is 1+2*3 = 7),
    // and a token that is neither number nor name, such as 1e5 or _x, counts as 0.
    const Case kCases[] = {
        {u"1+2*3", 7},    {u"2*3^2", 18},      {u"2^3^2", 64},
        {u"10-4-3", 3},   {u"8-(2)-1", 5},     {u"(1+2)*(3+4)", 21},
        {u"2*3!", 12},    {u"-2*3", -6},       {u"-2^2", -4},
        {u"(-2)^2", 4},   {u"2*-3", -6},       {u"10-(-3)", 13},
        {u"7/2", 3.5},    {u"5!", 120},        {u"2.7!", 2},
        {u"0!", 1},       {u"-3!", -6},        {u".5", 0.5},
        {u"1+.25", 1.25}, {u"1.2.3", 1.2},     {u"&", 0},
        {u"", 0},         {u"3 + ", 3},        {u"(1+2", 3},
        {u"1+2)*3", 7},   {u"1e5", 0},         {u"_x+1", 1},
        {u"3 &+ 4", 7},   {u" 2 * ( 3 ) ", 6}, {u"2^-1", 0.5},
    };
    for (const Case& c : kCases)
        EXPECT_DOUBLE_EQ(Eval(c.expression), c.expected) << CString(c.expression).ToUtf8();
    // Division by zero raises no error; it follows double arithmetic and gives infinity, or no
    // number for 0/0.
    EXPECT_TRUE(std::isinf(Eval(u"7/0")));
    EXPECT_TRUE(std::isnan(Eval(u"0/0")));
}

TEST(CalculatorTest, SyntaxErrorsAndBounds) {
    // An operand after an operand with no operator between them is an error, not a silent 3.
    for (const char16_t* expression : {u"3 & 4", u"3 4", u"2(3)", u"(1 2)", u"a b"}) {
        CString description;
        EXPECT_EQ(ErrorOf([&] { Eval(expression); }, &description), kErrCalcSyntax)
            << CString(expression).ToUtf8();
        EXPECT_EQ(description, FormatString(u"Syntax error \"%s\"", expression));
    }
    // Nesting stays bounded: deep parentheses and minus chains end with an error, not a crash.
    EXPECT_EQ(ErrorOf([&] { Eval((CString(u'(', 5000) + u"1").GetString()); }), kErrCalcSyntax);
    // A minus sign takes a level of nesting just as a parenthesis does, so 5000 of them run far
    // past the limit of 200.
    EXPECT_EQ(ErrorOf([&] { Eval((CString(u'-', 5000) + u"1").GetString()); }), kErrCalcSyntax);
    // A hundred levels stay below the limit of 200 and must still evaluate.
    EXPECT_DOUBLE_EQ(Eval((CString(u'(', 100) + u"1" + CString(u')', 100)).GetString()), 1);
    // A factorial stops counting once a double overflows.
    EXPECT_TRUE(std::isinf(Eval(u"99999999999999!")));
    // 170! is the largest factorial a double can hold; 171! is about 1.24e309, above the maximum
    // of about 1.8e308.
    EXPECT_TRUE(std::isinf(Eval(u"171!")));
}

TEST(CalculatorTest, NumbersFromFieldTexts) {
    struct Case {
        const char16_t* text;
        double expected;
    };
    // The longest numeric start of the text counts and the rest is ignored: "1,234" stops at the
    // comma and gives 1, "0x10" stops at the x and gives 0. Unlike a token in an expression, a
    // field text may carry an exponent, but only with digits after it, so "2e" is 2.
    const Case kCases[] = {{u"12", 12}, {u" -3.5x", -3.5}, {u"1,234", 1},  {u"", 0},
                           {u"abc", 0}, {u".5", 0.5},      {u"2e3", 2000}, {u"2e", 2},
                           {u"inf", 0}, {u"0x10", 0}};
    for (const Case& c : kCases)
        EXPECT_DOUBLE_EQ(CFormulaEvaluator::ToNumber(c.text), c.expected)
            << CString(c.text).ToUtf8();
}

// A page's calculator over its bound elements.
class PageCalc {
public:
    explicit PageCalc(const char* html)
        : doc(ParseHtml(html)), page(std::make_shared<CPageIndex>(*doc)) {
        // TRUE leaves out elements with neither a data source nor a tag, so only bound elements
        // can supply variables.
        bound = CFormElements::Collect(page, TRUE);
    }
    double Value(const char16_t* id, const char16_t* expression,
                 long budget = CCalcContext::kDefaultBudget) {
        // A fresh context per call starts the counters at zero and gives each expression its own
        // budget. The counters are checked only after a normal return, since an error leaves by
        // exception before that point.
        CCalcContext context(kTexts, budget);
        const CFormElement e = CFormElement::Of(page, ById(*doc, id));
        CFormCalculator calculator(context, bound, e, expression, e.GetDataSource().m_strText);
        const double value = calculator.Calculate();
        EXPECT_EQ(context.deadLoop, 0);
        EXPECT_EQ(context.nesting, 0);
        EXPECT_EQ(context.depth, 0);
        return value;
    }
    // The order of the members matters: the page index refers to the document and is built from
    // it, and the list is built from the index, so they are created in this order and destroyed in
    // reverse.
    std::unique_ptr<MemoryDocument> doc;
    std::shared_ptr<CPageIndex> page;
    CFormElements bound;
};

TEST(CalculatorTest, VariablesComeFromTheNearestElement) {
    PageCalc p(
        "<input id=qty formDataTag=T.Qty value=3><input id=price formDataTag=T.Price value=2.5>"
        "<input id=total formDataSrc='T.Total:T.Qty*T.Price' formDataFormat=.2>"
        "<input id=copy formDataSrc='T.Copy:T.Total'><input id=pair formDataTag='T.A;T.B' "
        "value='4;5'>"
        "<input id=sn formDataTag=T.No inputType=SN formDataFormat=12>"
        "<table><tr><td><input formDataTag=L.Qty value=1><input id=l1 "
        "formDataSrc='L.X:L.Qty*2'></td></tr>"
        "<tr><td><input formDataTag=L.Qty value=7><input id=l2 "
        "formDataSrc='L.X:L.Qty*2'></td></tr></table>");
    EXPECT_DOUBLE_EQ(p.Value(u"total", u"T.Qty*T.Price"), 7.5);
    // A calculated field is evaluated where it is needed; a redirected one gives its field's value.
    EXPECT_DOUBLE_EQ(p.Value(u"copy", u"T.Total+1"), 8.5);
    // T.Copy is redirected to T.Total, which is itself calculated, so the value comes through two
    // steps: 3 * 2.5 = 7.5.
    EXPECT_DOUBLE_EQ(p.Value(u"copy", u"T.Copy"), 7.5);
    // The second name of the tag takes the second piece of the value "4;5", so T.B is 5.
    EXPECT_DOUBLE_EQ(p.Value(u"pair", u"T.B*10"), 50);
    // A serial number field gives its format text, here 12, in place of its input value.
    EXPECT_DOUBLE_EQ(p.Value(u"sn", u"T.No"), 12);
    // In a grid row the variable comes from the same row.
    EXPECT_DOUBLE_EQ(p.Value(u"l2", u"L.Qty*2"), 14);
    // Row one also holds the first L.Qty of the page, so the check on l2 above is the one that
    // tells the nearest element from the first.
    EXPECT_DOUBLE_EQ(p.Value(u"l1", u"L.Qty*2"), 2);
}

TEST(CalculatorTest, Sums) {
    PageCalc p(
        "<table><tr><td><input formDataTag=L.Qty value=1><input formDataTag=L.Price "
        "value=10></td></tr>"
        "<tr><td><input formDataTag=L.Qty value=2><input formDataTag=L.Price value=20></td></tr>"
        "<tr><td><input formDataTag=L.Qty value=4><input formDataTag=L.Price "
        "value=30></td></tr></table>"
        "<input id=t formDataSrc='T.Sum:sum(L.Qty)'><input id=e formDataSrc='T.None:sum(M.Qty)'>");
    EXPECT_DOUBLE_EQ(p.Value(u"t", u"sum(L.Qty)"), 7);
    // The argument is evaluated once per record, so products are added, not totals multiplied. The
    // function name matches in any case, and blanks around the argument do no harm.
    EXPECT_DOUBLE_EQ(p.Value(u"t", u"SUM( L.Qty * L.Price )+1"), 1 * 10 + 2 * 20 + 4 * 30 + 1);
    // A sum over a field the page does not have is 0, while a plain variable of an unknown name is
    // an error, as the next test shows.
    EXPECT_DOUBLE_EQ(p.Value(u"e", u"sum(M.Qty)"), 0);
}

TEST(CalculatorTest, ErrorsCarryTheControlsMessages) {
    PageCalc p(
        "<input id=t formDataSrc='T.Total:Nope+1'><input id=a formDataSrc='A:B+1'><input id=b "
        "formDataSrc='B:A+1'>"
        "<input id=x formDataTag=X value=1><input id=c formDataSrc='C:X+D'><input id=d "
        "formDataSrc='D:Y+C'>"
        "<input formDataTag=Y value=2><input id=s formDataSrc='S:sum(L.Qty, L.Price)'>");
    struct Case {
        const char16_t* id;
        const char16_t* expression;
        DWORD code;
        const char16_t* description;
    };
    // The two sum errors quote the element's own data source, so "sum()" is still reported with
    // the text of S, while a syntax error quotes the expression being evaluated. A null
    // description means that only the code and the source are compared.
    const Case kCases[] = {
        {u"t", u"Nope+1", kErrCalcSyntax,
         u"Use no defined field \"Nope\" in expression \"T.Total:Nope+1\""},
        // The fiftieth lookup is made by the fiftieth calculator of the chain, B's.
        {u"a", u"B+1", kErrCalcLoop,
         u"\"formDataSrc\" properties may defined dead loop! - \"B:A+1\""},
        {u"c", u"X+D", kErrCalcLoop, nullptr},
        {u"s", u"sum(L.Qty, L.Price)", kErrCalcLoop,
         u"Sum function ditn't take 2 params - \"S:sum(L.Qty, L.Price)\""},
        {u"s", u"sum()", kErrCalcLoop,
         u"Sum function must at least take 1 field - \"S:sum(L.Qty, L.Price)\""},
        {u"s", u"1+sum(L.Qty", kErrCalcSyntax, u"Syntax error \"1+sum(L.Qty\""},
    };
    for (const Case& c : kCases) {
        CString description, source;
        EXPECT_EQ(ErrorOf([&] { p.Value(c.id, c.expression); }, &description, &source), c.code)
            << CString(c.expression).ToUtf8();
        if (c.description != nullptr) {
            EXPECT_EQ(description, CString(c.description));
        }
        EXPECT_EQ(source, CString(u"Tessaron Form Field Calculator"));
    }
}

TEST(CalculatorTest, NestedSumsEndWithinTheBudget) {
    PageCalc p(
        "<input formDataTag=L.Q value=1><input formDataTag=L.Q value=2><input formDataTag=L.Q "
        "value=3>"
        "<input id=t formDataSrc='T:1'>");
    CString nested = u"L.Q";
    // Each level evaluates its argument for three elements, so forty levels would need about 3^40,
    // or 1.2e19, evaluations.
    for (int i = 0; i < 40; ++i) nested = u"sum(" + nested + u")";
    // Three terms per level and forty levels would run for ever; the pass's budget ends it.
    EXPECT_EQ(ErrorOf([&] { p.Value(u"t", nested.GetString(), 10000); }), kErrCalcLoop);
    // Parentheses inside nested sums count together: the machine's stack stays bounded.
    CString deep = u"L.Q";
    // Each sum holds 90 parentheses, below the limit of 200 by itself; the three together make 270
    // and must fail.
    for (int i = 0; i < 3; ++i)
        deep = u"sum(" + CString(u'(', 90) + deep + CString(u')', 90) + u")";
    EXPECT_EQ(ErrorOf([&] { p.Value(u"t", deep.GetString()); }), kErrCalcSyntax);
    // Each term reads L.Q from the element nearest to its own: here all share the body, so the
    // first one (1) stands for each; the inner sum is 3 and the outer one three times that.
    EXPECT_DOUBLE_EQ(p.Value(u"t", u"sum(sum(L.Q))"), 9);
}

TEST(CalculatorTest, RecalculationWritesResultsAndSkipsTheChangedElement) {
    auto doc = ParseHtml(
        "<input id=qty formDataTag=T.Qty value=3><input id=price formDataTag=T.Price value=2.5>"
        "<input id=total formDataSrc='T.Total:T.Qty*T.Price' formDataFormat=.2>"
        "<input id=copy formDataSrc='T.Copy:T.Qty'><label id=label "
        "formDataSrc='T.L:T.Qty*0'></label>");
    testing::MemoryFormServer server;
    testing::RecordingHost host;
    CPelto pelto(server, host, kTexts);
    // With no changed element, every calculated and redirected field is written.
    pelto.Recalculate(*doc, nullptr);
    EXPECT_EQ(ById(*doc, u"total")->Value(), CString(u"7.50"));
    EXPECT_EQ(ById(*doc, u"copy")->Value(), CString(u"3"));
    EXPECT_EQ(ById(*doc, u"label")->Text(), CString(u"0"));
    ById(*doc, u"qty")->setValue(u"4");
    ById(*doc, u"total")->setValue(u"typed");
    // T.Qty is now 4, so the total would become 10.00; passing it as the changed element keeps
    // what was typed, while the copy still follows.
    pelto.Recalculate(*doc, ById(*doc, u"total"));
    EXPECT_EQ(ById(*doc, u"total")->Value(), CString(u"typed"));
    EXPECT_EQ(ById(*doc, u"copy")->Value(), CString(u"4"));
}

}  // namespace
}  // namespace pelto
