// Feeds arbitrary input to the typed-key checks: a column type, a display format, a text with a
// selection that may lie anywhere, and the characters of a key press or a paste; and to the
// number formatter and the value-list test. Reads outside a text are crashes here.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "web/formcontrol/core/Calculator.h"
#include "web/formcontrol/core/FormElement.h"
#include "web/formcontrol/core/InputChecker.h"

namespace {

const char16_t* const kTypes[] = {u"bit",        u"tinyint",  u"smallint", u"int",   u"money",
                                  u"smallmoney", u"numeric",  u"decimal",  u"float", u"real",
                                  u"char",       u"varchar",  u"text",     u"nchar", u"nvarchar",
                                  u"ntext",      u"datetime", u"image"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 6) return 0;
    const int type = data[0] % static_cast<int>(sizeof kTypes / sizeof kTypes[0]);
    const int maxLength = static_cast<int>(static_cast<std::int8_t>(data[1]));
    // Selection ends anywhere, outside the text too.
    const int start = static_cast<int>(static_cast<std::int8_t>(data[2]));
    const int end = static_cast<int>(static_cast<std::int8_t>(data[3]));
    const std::string_view rest(reinterpret_cast<const char*>(data + 4), size - 4);
    const std::size_t cut1 = rest.find('\0');
    const std::size_t cut2 = cut1 == std::string_view::npos ? cut1 : rest.find('\0', cut1 + 1);
    const CString format = CString::FromUtf8(rest.substr(0, cut1));
    const CString text = cut1 == std::string_view::npos
                             ? CString()
                             : CString::FromUtf8(rest.substr(cut1 + 1, cut2 - cut1 - 1));
    const CString keys =
        cut2 == std::string_view::npos ? CString(u"1") : CString::FromUtf8(rest.substr(cut2 + 1));

    pelto::CInputChecker checker(kTypes[type], maxLength);
    checker.SetFormat(format);
    CString typed = text;
    int s = start;
    int e = end;
    for (int i = 0; i < keys.GetLength() && i < 64; ++i) {
        checker.CheckKey(typed, s, e, keys[i]);
        checker.CheckLength(typed, s, e);
        typed += keys[i];
        s = e = typed.GetLength() + start;
    }
    checker.Check(text);
    checker.FormatNumber(pelto::CFormulaEvaluator::ToNumber(text));
    pelto::CValueList(text).Find(keys);
    return 0;
}
