/*
 * Pins down the exact text that TextWriter produces and the arithmetic of counters, gauges and
 * histograms. Values go in through Add, Set and Observe and are read back either directly or
 * through a writer. The counting switch is shared by the whole process, so the test that turns it
 * off must turn it on again for the tests that run after it.
 */
#include "platform/metrics/Metrics.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace tessaron::metrics {
namespace {

TEST(MetricsText, FamiliesSamplesAndEscapedLabels) {
    TextWriter out;
    out.Family("t_requests_total", "counter", "Requests, by \\ kind\nand more.");
    // The explicit integer types choose the overload; a plain 3 would convert equally well to
    // double and to both integer types, and the call would be ambiguous.
    out.Sample("t_requests_total", {{"code", "0x100102"}, {"outcome", "ok"}}, std::uint64_t{3});
    out.Sample("t_requests_total", {{"path", "a\"b\\c\nd"}}, std::uint64_t{1});
    out.Family("t_up", "gauge", "Up.");
    out.Sample("t_up", {}, std::int64_t{-2});
    out.Sample("t_up", {}, 0.5);
    EXPECT_EQ(out.Text(),
              "# HELP t_requests_total Requests, by \\\\ kind\\nand more.\n"
              "# TYPE t_requests_total counter\n"
              "t_requests_total{code=\"0x100102\",outcome=\"ok\"} 3\n"
              "t_requests_total{path=\"a\\\"b\\\\c\\nd\"} 1\n"
              "# HELP t_up Up.\n# TYPE t_up gauge\nt_up -2\nt_up 0.5\n");
}

TEST(MetricsText, HistogramBucketsAreCumulativeAndCountIsTheInfBucket) {
    Histogram h({0.1, 1, 10});
    // A value equal to a bound belongs to that bucket, so 0.05 and 0.1 share the first one. The
    // buckets alone hold 2, 1, 1 and 2, which are written as running totals 2, 3, 4 and 6.
    for (double v : {0.05, 0.1, 0.5, 3.0, 100.0, 200.0}) h.Observe(v);
    TextWriter out;
    out.Samples("t_seconds", {{"kind", "x"}}, h);
    EXPECT_EQ(out.Text(),
              "t_seconds_bucket{kind=\"x\",le=\"0.1\"} 2\n"
              "t_seconds_bucket{kind=\"x\",le=\"1\"} 3\n"
              "t_seconds_bucket{kind=\"x\",le=\"10\"} 4\n"
              "t_seconds_bucket{kind=\"x\",le=\"+Inf\"} 6\n"
              "t_seconds_sum{kind=\"x\"} 303.65\n"
              "t_seconds_count{kind=\"x\"} 6\n");
    EXPECT_EQ(h.Count(), 6u);
}

// Observe stops at the first bound that is not below the value. With bounds 2 and 1, a value of
// 1.5 would stop at the first bucket and then be included in the running total for 1.
TEST(MetricsText, RefusesBoundsThatDoNotAscend) {
    EXPECT_THROW(Histogram({1, 1}), std::invalid_argument);
    EXPECT_THROW(Histogram({2, 1}), std::invalid_argument);
}

TEST(MetricsCounting, SwitchedOffNothingCounts) {
    Counter c;
    Gauge g;
    Histogram h({1});
    SetCounting(false);
    c.Add(5);
    g.Set(7);
    h.Observe(0.5);
    // Restored before the checks; reading a value does not depend on the switch.
    SetCounting(true);
    EXPECT_EQ(c.Value(), 0u);
    EXPECT_EQ(g.Value(), 0);
    EXPECT_EQ(h.Count(), 0u);
    c.Add(5);
    // Gives 5, not 10: what was added while counting was off is dropped, not held back.
    EXPECT_EQ(c.Value(), 5u);
}

TEST(MetricsCounting, ThreadsCountingAtOnceLoseNothing) {
    Counter c;
    Histogram h({0.5});
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                c.Add();
                // Even rounds observe 0.0 and odd ones 1.0, which is above the only bound. Each
                // thread thus puts 5000 in either bucket, and four threads make 20000. The sum is
                // exact because whole numbers of this size have exact doubles.
                h.Observe(i % 2 ? 1.0 : 0.0);
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(c.Value(), 40000u);
    EXPECT_EQ(h.CountIn(0), 20000u);
    EXPECT_EQ(h.CountIn(1), 20000u);
    EXPECT_DOUBLE_EQ(h.Sum(), 20000.0);
}

TEST(MetricsText, ProcessSeriesAreThere) {
    TextWriter out;
    WriteProcessMetrics(out);
    // The line feed before and the space after the name match a sample line without labels; in the
    // HELP and TYPE lines a space comes before the name.
    for (const char* name : {"process_cpu_seconds_total ", "process_resident_memory_bytes ",
                             "process_open_fds ", "process_start_time_seconds "})
        EXPECT_NE(out.Text().find(std::string("\n") + name), std::string::npos) << name;
}

}  // namespace
}  // namespace tessaron::metrics
