// Records per second through the package format: a reply of 1000 step records packed into its
// image, and the image taken in and read back into records.
#include <benchmark/benchmark.h>

#include <vector>

#include "foundation/protocol/RequestCodes.h"
#include "foundation/records/Package.h"
#include "foundation/records/Records.h"

namespace {

constexpr int kRecords = 1000;

std::vector<CBProc> MakeSteps() {
    std::vector<CBProc> steps(kRecords);
    for (int i = 0; i < kRecords; ++i) {
        CBProc& p = steps[static_cast<std::size_t>(i)];
        p.PRC_ID = i;
        // Ten consecutive records share a task: records 0 to 9 go to task 0 and record 999 to task
        // 99, which makes 100 tasks.
        p.PRC_TaskID = i / 10;
        p.PRC_Type = 2;
        p.PRC_NodeName = FormatString(u"Approve step %d", i);
        p.PRC_SelActName = u"Approve";
        p.PRC_ProcUser = u"CORP\\someone";
        p.PRC_RecvTime = COleDateTime(45000.0 + i);
        p.PRC_Note = u"Looks fine to me.";
        p.PRC_FormFile = u"Leave__0003__approve.asp";
    }
    return steps;
}

void BM_PackRecords(benchmark::State& state) {
    // Built once outside the loop, so that formatting the strings is not part of the time
    // measured.
    const std::vector<CBProc> steps = MakeSteps();
    for (auto _ : state) {
        // A new package in each pass, so that each image holds the same 1000 records.
        CPackage package(tessaron::protocol::reply::kProcs);
        package.m_Blocks.AddBPItems(steps);
        std::vector<BYTE> image = package.AllocGlobal();
        benchmark::DoNotOptimize(image.data());
    }
    // One iteration handles 1000 records, so the rate reported counts records and not packages.
    state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_PackRecords);

void BM_UnpackRecords(benchmark::State& state) {
    CPackage package(tessaron::protocol::reply::kProcs);
    package.m_Blocks.AddBPItems(MakeSteps());
    const std::vector<BYTE> image = package.AllocGlobal();
    for (auto _ : state) {
        const CPackage back(image);
        // One record per block: the block count sizes the vector, so the indexing below stays in
        // range.
        std::vector<CBProc> steps(static_cast<std::size_t>(back.m_Blocks.GetSize()));
        for (int i = 0; i < back.m_Blocks.GetSize(); ++i)
            steps[static_cast<std::size_t>(i)].LoadFromBlock(back.m_Blocks[i]);
        benchmark::DoNotOptimize(steps.data());
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
    // The size of a single image, not a sum over the iterations.
    state.counters["image_bytes"] = static_cast<double>(image.size());
}
BENCHMARK(BM_UnpackRecords);

}  // namespace

BENCHMARK_MAIN();
