// Costs of CString::Format, UTF-8 conversion and variant coercion, so regressions show.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/text/String.h"
#include "platform/variant/ComVariant.h"

namespace {

// Inputs that need building are made before the timed loops, and results go to DoNotOptimize so
// the measured work is not discarded. Both UTF-8 benchmarks take their text from MixedText.
void BM_FormatPath(benchmark::State& state) {
    const CString home(u"/var/lib/tessaron"), folder(u"Attachments");
    for (auto _ : state) benchmark::DoNotOptimize(FormatString(u"%s\\%s", home, folder));
}
BENCHMARK(BM_FormatPath);

void BM_FormatNumbers(benchmark::State& state) {
    for (auto _ : state) {
        CString s;
        s.Format(u"Task_%08d 0x%08lX %.2f %s", 42, 0xC0031008u, 3.14159, u"done");
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK(BM_FormatNumbers);

// Appends whole samples, so the length rounds up to a multiple of six and no surrogate pair is
// split: 16 gives 18 units.
CString MixedText(int units) {
    CString s;
    // Six units encode to 1+1+2+3+4 = 11 UTF-8 bytes; the last two form one surrogate pair.
    const char16_t sample[] = {u'a', u'Z', 0x00E9, 0x4E2D, 0xD83D, 0xDE00};
    while (s.GetLength() < units) s += CString(sample, 6);
    return s;
}

void BM_ToUtf8(benchmark::State& state) {
    const CString s = MixedText(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(s.ToUtf8());
    // Counts UTF-16 input, two bytes per unit: 36 per iteration for Arg(16).
    state.SetBytesProcessed(state.iterations() * s.GetLength() * 2);
}
BENCHMARK(BM_ToUtf8)->Arg(16)->Arg(1024)->Arg(65536);

void BM_FromUtf8(benchmark::State& state) {
    const std::string utf8 = MixedText(static_cast<int>(state.range(0))).ToUtf8();
    for (auto _ : state) benchmark::DoNotOptimize(CString::FromUtf8(utf8));
    // Counts UTF-8 input instead: 33 bytes for Arg(16).
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(utf8.size()));
}
BENCHMARK(BM_FromUtf8)->Arg(16)->Arg(1024)->Arg(65536);

void BM_VariantTextToNumber(benchmark::State& state) {
    const CComVariant text(u"12345.678");
    for (auto _ : state) {
        // A fresh destination keeps each conversion starting from an empty variant.
        CComVariant v;
        benchmark::DoNotOptimize(v.ChangeType(VT_R8, &text));
    }
}
BENCHMARK(BM_VariantTextToNumber);

}  // namespace

BENCHMARK_MAIN();
