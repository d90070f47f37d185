/*
 * Renders metrics as Prometheus exposition text and holds the process-wide switch for counting.
 * TextWriter appends to one string: Family writes the HELP and TYPE lines, while the Sample
 * overloads and Samples turn values into text and pass them to Line, which writes one sample with
 * its labels. A family's header goes before its samples, as in WriteProcessMetrics, which reads
 * the process's own figures from /proc when called.
 */
#include "platform/metrics/Metrics.h"

#include <unistd.h>

#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tessaron::metrics {

namespace {

// Relaxed order is enough for a lone flag that publishes no other data; a thread may see a change
// slightly late.
std::atomic<bool> g_counting{true};

std::string Number(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
    char buffer[64];
    // to_chars ignores the locale and writes the shortest digits that read back as the same
    // double. It adds no terminating zero, so the string is cut at result.ptr.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

// Label values stand in double quotes, and a raw line feed would end the sample line early.
void Escape(std::string& out, std::string_view value) {
    for (char c : value) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\n':
                out += "\\n";
                break;
            default:
                out += c;
        }
    }
}

}  // namespace

void SetCounting(bool on) {
    g_counting.store(on, std::memory_order_relaxed);
}

bool Counting() {
    return g_counting.load(std::memory_order_relaxed);
}

Histogram::Histogram(std::span<const double> bounds) {
    if (bounds.size() > kMaxBuckets) throw std::invalid_argument("too many histogram buckets");
    for (std::size_t i = 0; i < bounds.size(); ++i) {
        // The negated comparison refuses equal neighbours and also a NaN, for which a
        // less-or-equal test would be false.
        if (i > 0 && !(bounds[i] > bounds[i - 1]))
            throw std::invalid_argument("histogram bounds must ascend");
        m_bounds[i] = bounds[i];
    }
    m_size = bounds.size();
}

std::uint64_t Histogram::Count() const {
    std::uint64_t total = 0;
    // Runs to m_size inclusive: 3 bounds have 4 slots, the last for values above the highest
    // bound.
    for (std::size_t i = 0; i <= m_size; ++i) total += CountIn(i);
    return total;
}

void TextWriter::Family(std::string_view name, std::string_view type, std::string_view help) {
    m_text += "# HELP ";
    m_text += name;
    m_text += ' ';
    // Help text escapes backslash and line feed only.
    for (char c : help) {
        if (c == '\\')
            m_text += "\\\\";
        else if (c == '\n')
            m_text += "\\n";
        else
            m_text += c;
    }
    m_text += "\n# TYPE ";
    m_text += name;
    m_text += ' ';
    m_text += type;
    m_text += '\n';
}

// Without labels the braces are left out. The extra label, used for le, comes after the caller's
// own.
void TextWriter::Line(std::string_view name, Labels labels, const Label* extra,
                      std::string_view value) {
    m_text += name;
    if (labels.size() > 0 || extra) {
        m_text += '{';
        bool first = true;
        const auto add = [&](const Label& label) {
            if (!first) m_text += ',';
            first = false;
            m_text += label.first;
            m_text += "=\"";
            Escape(m_text, label.second);
            m_text += '"';
        };
        for (const Label& label : labels) add(label);
        if (extra) add(*extra);
        m_text += '}';
    }
    m_text += ' ';
    m_text += value;
    m_text += '\n';
}

void TextWriter::Sample(std::string_view name, Labels labels, double value) {
    Line(name, labels, nullptr, Number(value));
}

// Integers bypass Number, since a double would round counts above 2 to the power of 53.
void TextWriter::Sample(std::string_view name, Labels labels, std::uint64_t value) {
    Line(name, labels, nullptr, std::to_string(value));
}

void TextWriter::Sample(std::string_view name, Labels labels, std::int64_t value) {
    Line(name, labels, nullptr, std::to_string(value));
}

// The histogram counts per bucket, but the format wants running totals: bounds 0.1 and 0.5 with
// slot counts 2, 3 and 1 give bucket lines of 2, 5 and 6, and a _count of 6.
void TextWriter::Samples(std::string_view name, Labels labels, const Histogram& histogram) {
    const std::string bucket = std::string(name) + "_bucket";
    std::uint64_t cumulative = 0;
    for (std::size_t i = 0; i <= histogram.Buckets(); ++i) {
        cumulative += histogram.CountIn(i);
        const std::string le =
            i < histogram.Buckets() ? Number(histogram.Bound(i)) : std::string("+Inf");
        const Label extra{"le", le};
        Line(bucket, labels, &extra, std::to_string(cumulative));
    }
    Line(std::string(name) + "_sum", labels, nullptr, Number(histogram.Sum()));
    // The count is the +Inf bucket's, so that the two always agree.
    Line(std::string(name) + "_count", labels, nullptr, std::to_string(cumulative));
}

void WriteProcessMetrics(TextWriter& out) {
    namespace fs = std::filesystem;
    const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    const double pageSize = static_cast<double>(sysconf(_SC_PAGESIZE));

    // /proc/self/stat: the fields after the command's closing parenthesis, field 3 first.
    std::ifstream statFile("/proc/self/stat");
    std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
    // The command name may itself hold spaces and parentheses, so fields are counted from the last
    // closing one.
    const std::size_t close = stat.rfind(')');
    if (close != std::string::npos && ticks > 0) {
        std::istringstream fields(stat.substr(close + 2));
        std::string field;
        double utime = 0, stime = 0, start = 0;
        // Fields 14 and 15 are user and system time and 22 is the start after boot, all in clock
        // ticks: 250 + 50 ticks at 100 per second are 3 seconds.
        for (int n = 3; fields >> field; ++n) {
            if (n == 14) utime = std::atof(field.c_str());
            if (n == 15) stime = std::atof(field.c_str());
            if (n == 22) {
                start = std::atof(field.c_str());
                break;
            }
        }
        out.Family("process_cpu_seconds_total", "counter", "User and system CPU time spent.");
        out.Sample("process_cpu_seconds_total", {}, (utime + stime) / ticks);
        // Boot time from /proc/stat's btime.
        std::ifstream procStat("/proc/stat");
        std::string key;
        double bootTime = 0;
        while (procStat >> key) {
            if (key == "btime") {
                procStat >> bootTime;
                break;
            }
        }
        // Zero means no btime was found; the start time is then left out, as ticks since boot
        // alone give no date.
        if (bootTime > 0) {
            out.Family("process_start_time_seconds", "gauge",
                       "Start time of the process since the epoch, in seconds.");
            out.Sample("process_start_time_seconds", {}, bootTime + start / ticks);
        }
    }
    std::ifstream statm("/proc/self/statm");
    double size = 0, resident = 0;
    // The first two fields are in pages: 500 resident pages of 4096 bytes give 2048000.
    if (statm >> size >> resident) {
        out.Family("process_resident_memory_bytes", "gauge", "Resident memory size in bytes.");
        out.Sample("process_resident_memory_bytes", {}, resident * pageSize);
        out.Family("process_virtual_memory_bytes", "gauge", "Virtual memory size in bytes.");
        out.Sample("process_virtual_memory_bytes", {}, size * pageSize);
    }
    std::error_code ec;
    std::int64_t fds = 0;
    // The error-code forms keep a failed open or step from throwing; the loop just stops. The
    // count includes the descriptor the iterator itself holds on the directory.
    for (fs::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec))
        ++fds;
    out.Family("process_open_fds", "gauge", "Open file descriptors.");
    out.Sample("process_open_fds", {}, fds);
}

}  // namespace tessaron::metrics
