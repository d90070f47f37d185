// Metrics for a monitoring system: counters, gauges and histograms that the serving threads bump
// without ever waiting, and the Prometheus text format (version 0.0.4) they are read out in.
//
// Counting is a relaxed atomic add on a value of its own: no lock, no allocation, nothing a
// reader can hold up. A reader (the metrics endpoint's thread) loads the values as they stand;
// the buckets of a histogram are read one by one, so a scrape that races an observation may see
// it in the count but not yet in the sum, which the format allows.
//
// Counting can be switched off for the whole process (SetCounting(false)): every Add and Observe
// then returns at once. It is on by default; a program turns it off before it serves when its
// profile says so, so that what counting costs can be measured beside a server without it.
//
// Thread safety: Add, Set and Observe from any thread; the values from any other.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace tessaron::metrics {

void SetCounting(bool on);
bool Counting();

class Counter {
public:
    void Add(std::uint64_t n = 1) {
        if (Counting()) m_value.fetch_add(n, std::memory_order_relaxed);
    }
    std::uint64_t Value() const { return m_value.load(std::memory_order_relaxed); }

private:
    std::atomic<std::uint64_t> m_value{0};
};

class Gauge {
public:
    void Set(std::int64_t value) {
        if (Counting()) m_value.store(value, std::memory_order_relaxed);
    }
    void Add(std::int64_t n) {
        if (Counting()) m_value.fetch_add(n, std::memory_order_relaxed);
    }
    std::int64_t Value() const { return m_value.load(std::memory_order_relaxed); }

private:
    std::atomic<std::int64_t> m_value{0};
};

// Counts of observations at or below each upper bound, their number and their sum. The bounds
// are fixed when it is made (ascending, at most kMaxBuckets); +Inf is implied.
class Histogram {
public:
    static constexpr std::size_t kMaxBuckets = 20;

    explicit Histogram(std::span<const double> bounds);
    explicit Histogram(std::initializer_list<double> bounds)
        : Histogram(std::span<const double>(bounds.begin(), bounds.size())) {}

    void Observe(double value) {
        if (!Counting()) return;
        std::size_t i = 0;
        while (i < m_size && value > m_bounds[i]) ++i;
        m_counts[i].fetch_add(1, std::memory_order_relaxed);
        m_sum.fetch_add(value, std::memory_order_relaxed);
    }

    std::size_t Buckets() const { return m_size; }
    double Bound(std::size_t i) const { return m_bounds[i]; }
    // Observations in bucket i alone (i == Buckets(): above the last bound).
    std::uint64_t CountIn(std::size_t i) const {
        return m_counts[i].load(std::memory_order_relaxed);
    }
    double Sum() const { return m_sum.load(std::memory_order_relaxed); }
    std::uint64_t Count() const;

private:
    std::array<double, kMaxBuckets> m_bounds{};
    std::size_t m_size = 0;
    std::array<std::atomic<std::uint64_t>, kMaxBuckets + 1> m_counts{};
    std::atomic<double> m_sum{0.0};
};

// Bounds for durations in seconds, from a tenth of a millisecond to ten seconds.
inline constexpr double kLatencyBounds[] = {0.0001, 0.00025, 0.0005, 0.001, 0.0025, 0.005,
                                            0.01,   0.025,   0.05,   0.1,   0.25,   0.5,
                                            1,      2.5,     5,      10};

using Label = std::pair<std::string_view, std::string_view>;
using Labels = std::initializer_list<Label>;

// Writes the text exposition format. A family's header comes first, then its samples, each
// family once. Label values are escaped (backslash, double quote, line feed); names are the
// caller's constants and must be valid metric names.
class TextWriter {
public:
    // type: "counter", "gauge" or "histogram".
    void Family(std::string_view name, std::string_view type, std::string_view help);
    void Sample(std::string_view name, Labels labels, double value);
    void Sample(std::string_view name, Labels labels, std::uint64_t value);
    void Sample(std::string_view name, Labels labels, std::int64_t value);
    // The _bucket, _sum and _count lines of one histogram of the family `name`.
    void Samples(std::string_view name, Labels labels, const Histogram& histogram);

    const std::string& Text() const { return m_text; }
    std::string Take() { return std::move(m_text); }

private:
    void Line(std::string_view name, Labels labels, const Label* extra, std::string_view value);

    std::string m_text;
};

// The content type of the text format, for the reply's header.
inline constexpr const char* kTextContentType = "text/plain; version=0.0.4; charset=utf-8";

// The process's own series (process_cpu_seconds_total, process_resident_memory_bytes,
// process_open_fds, process_start_time_seconds), read from /proc.
void WriteProcessMetrics(TextWriter& out);

}  // namespace tessaron::metrics
