// Feeds arbitrary text to the form-field calculator: as the expression of a page element, and as
// the data sources of a few elements of a small page (grid records included) that the
// recalculation pass then evaluates with their values. Every input must end, with a value or a
// calculator error; anything else (a crash, a hang, another exception) is a finding.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "web/formcontrol/core/Calculator.h"
#include "web/formcontrol/core/MemoryDom.h"

namespace {

using namespace pelto;

MemoryElement* Input(MemoryDocument& doc, MemoryElement* parent, const CString& source,
                     const CString& tag, const CString& value) {
    MemoryElement* e = doc.Create(u"input");
    if (!source.IsEmpty()) e->setAttribute(u"formDataSrc", source);
    if (!tag.IsEmpty()) e->setAttribute(u"formDataTag", tag);
    e->setValue(value);
    parent->appendChild(e);
    return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // The input's three parts (separated by NUL): an expression, and two data sources.
    const std::size_t first = bytes.find('\0');
    const std::size_t second =
        first == std::string_view::npos ? first : bytes.find('\0', first + 1);
    const CString expression = CString::FromUtf8(bytes.substr(0, first));
    const CString sourceA = first == std::string_view::npos
                                ? CString(u"A:B+1")
                                : CString::FromUtf8(bytes.substr(first + 1, second - first - 1));
    const CString sourceB = second == std::string_view::npos
                                ? CString(u"B:sum(L.Q)")
                                : CString::FromUtf8(bytes.substr(second + 1));

    MemoryDocument doc;
    MemoryElement* body = doc.Body();
    MemoryElement* table = doc.Create(u"table");
    body->appendChild(table);
    for (int r = 0; r < 3; ++r) {
        IDomElement* row = table->insertRow(-1);
        auto* cell = static_cast<MemoryElement*>(row->insertCell(-1));
        Input(doc, cell, u"L.Q", u"L.Q", FormatString(u"%d", r + 1));
        Input(doc, cell, u"L.T:L.Q*2", u"L.T", CString());
    }
    Input(doc, body, sourceA, u"A", u"3");
    Input(doc, body, sourceB, u"B", u"4");
    MemoryElement* target = Input(doc, body, u"C:" + expression, u"C", CString());

    const CControlTexts texts;
    auto page = std::make_shared<CPageIndex>(doc);
    const CFormElements bound = CFormElements::Collect(page, TRUE);
    // A small budget: the fuzzer looks for inputs that never end, not for slow ones.
    CCalcContext context(texts, 20000);
    try {
        CFormCalculator calculator(context, bound, CFormElement::Of(page, target), expression,
                                   u"C:" + expression);
        calculator.Calculate();
    } catch (const CBPException&) {
    }
    CCalcContext pass(texts, 20000);
    try {
        CFormCalculator::Recalculate(pass, bound, nullptr);
    } catch (const CBPException&) {
    }
    if (context.deadLoop != 0 || context.nesting != 0 || pass.deadLoop != 0 || pass.nesting != 0)
        __builtin_trap();
    return 0;
}
