// Feeds arbitrary text to the link-condition evaluator, read both as UTF-8 and as raw UTF-16
// code units (lone surrogates and NULs included), with names bound to varied values and one
// function, so that every path of the reader runs. The only error allowed out is the syntax
// error of an unclosed argument list; anything else, a read outside the text, or a result that
// changes on a second run is a crash here.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/records/BPException.h"
#include "server/runtime/ExprEvaluator.h"

namespace {

class FuzzEvaluator : public tessaron::server::CExprEvaluator {
public:
    using CExprEvaluator::CExprEvaluator;

protected:
    // Names beginning with f are functions; every other name gets a value chosen by its length.
    // The evaluator never asks about an empty token.
    BOOL IsFunction(const CString& name) override {
        if (name.IsEmpty()) std::abort();
        return name.GetAt(0) == u'f' ? TRUE : FALSE;
    }
    CString GetVariableValue(const CString& name) override {
        static const char16_t* const kValues[] = {u"0",   u"1",     u"",   u"12.5",
                                                  u"abc", u"1.2.3", u"-1", u"ABC"};
        return kValues[static_cast<std::size_t>(name.GetLength()) % 8];
    }
    CString CallFunction(const CString& /*name*/, const CStringArray& arguments) override {
        return arguments.GetSize() > 0 ? arguments.GetAt(0) : CString(u"0");
    }
};

void Check(const CString& text) {
    try {
        FuzzEvaluator evaluator(text);
        const BOOL first = evaluator.Evaluate();
        if (first != TRUE && first != FALSE) std::abort();
        if (evaluator.Evaluate() != first) std::abort();
    } catch (const CBPException& e) {
        if (e.GetErrCode() != tessaron::kErrConditionSyntax) std::abort();
    }
    tessaron::server::CExprEvaluator plain(text);
    (void)plain.Evaluate();  // without functions nothing can fail
    (void)tessaron::server::CExprEvaluator::ToDouble(text);
    (void)tessaron::server::CExprEvaluator::Unquote(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Check(CString::FromUtf8(std::string_view(reinterpret_cast<const char*>(data), size)));
    std::u16string units(size / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i)
        units[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    Check(CString(units));
    return 0;
}
