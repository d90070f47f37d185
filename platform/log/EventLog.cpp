/*
 * Builds one line of text per event and hands it to syslog, and optionally to standard error and
 * an observer. The public logging functions shape their arguments into raw data and strings and
 * pass them to Write, which does the rest. All settings live in one process-wide state behind a
 * mutex. Events are dropped until OpenEventSource has succeeded, while the text source and
 * observer can be set at any time and outlast a close.
 */
#include "platform/log/EventLog.h"

#include <syslog.h>

#include <cstdio>
#include <cstring>
#include <mutex>

namespace tessaron {
namespace {

struct LogState {
    std::mutex mutex;
    bool open = false;
    bool foreground = false;
    std::string source;  // syslog keeps the pointer, so the text lives here
    EventTextSource text;
    std::function<void(const EventRecord&)> observer;
};

LogState& State() {
    // A function-local static is built on first use, thread-safely, so logging also works during
    // static initialisation.
    static LogState state;
    return state;
}

std::string Hex32(DWORD value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%08X", static_cast<unsigned>(value));
    return buffer;
}

// One event is one line: control characters from inserts would split it or forge another.
void AppendClean(std::string& line, std::string_view text) {
    // The cast matters where char is signed: bytes of UTF-8 text from 0x80 up would otherwise be
    // negative and turn into spaces.
    for (char c : text) line += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? ' ' : c;
}

std::string RenderRaw(std::span<const BYTE> raw) {
    // Four bytes are read as a little-endian signed number: 62 00 00 00 gives "98" and ff ff ff ff
    // gives "-1". Other sizes are shown as hex bytes.
    if (raw.size() == 4) {
        std::int32_t value = static_cast<std::int32_t>(raw[0] | (raw[1] << 8) | (raw[2] << 16) |
                                                       (static_cast<DWORD>(raw[3]) << 24));
        return std::to_string(value);
    }
    constexpr std::size_t kShown = 64;
    std::string out;
    char byte[4];
    for (std::size_t i = 0; i < raw.size() && i < kShown; ++i) {
        std::snprintf(byte, sizeof byte, i ? " %02x" : "%02x", raw[i]);
        out += byte;
    }
    if (raw.size() > kShown) out += " ...";
    return out;
}

void Write(DWORD eventId, std::span<const BYTE> raw, std::span<const std::string> strings,
           std::string_view note) {
    LogState& state = State();
    // The lock is held through the text source and observer calls below. Neither may call a
    // function of this log, because the mutex is not recursive.
    std::lock_guard lock(state.mutex);
    if (!state.open) return;

    EventRecord record;
    record.id = eventId;
    record.error = (eventId & 0x80000000u) != 0;
    const std::size_t count = std::min<std::size_t>(strings.size(), kMaxEventStrings);
    record.strings.assign(strings.begin(), strings.begin() + count);
    record.raw.assign(raw.begin(), raw.end());

    // The text source sees the strings after the cut to kMaxEventStrings. If it is unset or
    // returns nothing, the strings are written in quotes instead.
    std::string text = state.text ? state.text(eventId, record.strings) : std::string();
    std::string& line = record.line;
    line = "event_id=" + Hex32(eventId);
    if (!text.empty()) {
        line += ' ';
        AppendClean(line, text);
    } else {
        for (const std::string& s : record.strings) {
            line += " \"";
            AppendClean(line, s);
            line += '"';
        }
    }
    if (!raw.empty()) line += " data=" + RenderRaw(raw);
    if (!note.empty()) {
        line += " (";
        AppendClean(line, note);
        line += ')';
    }

    // The "%s" keeps percent signs in the line from being read as format directives.
    syslog(record.error ? LOG_ERR : LOG_INFO, "%s", line.c_str());
    if (state.foreground) std::fprintf(stderr, "%s: %s\n", state.source.c_str(), line.c_str());
    if (state.observer) state.observer(record);
}

}  // namespace

bool OpenEventSource(std::string_view source, bool foreground) {
    if (source.empty()) return false;
    LogState& state = State();
    std::lock_guard lock(state.mutex);
    // The old log is closed before the name changes, since syslog still points at the characters
    // of state.source.
    if (state.open) closelog();
    state.source.assign(source);
    state.foreground = foreground;
    openlog(state.source.c_str(), LOG_PID | LOG_NDELAY, LOG_DAEMON);
    state.open = true;
    return true;
}

void CloseEventSource() {
    LogState& state = State();
    std::lock_guard lock(state.mutex);
    if (!state.open) return;
    closelog();
    state.open = false;
}

bool IsEventSourceOpen() {
    LogState& state = State();
    std::lock_guard lock(state.mutex);
    return state.open;
}

void SetEventTextSource(EventTextSource source) {
    LogState& state = State();
    std::lock_guard lock(state.mutex);
    state.text = std::move(source);
}

void LogEvent(DWORD eventId, std::span<const BYTE> raw, std::span<const std::string> strings) {
    Write(eventId, raw, strings, {});
}

void LogEventWithError(DWORD eventId, int errorNumber) {
    // The shifts put the low byte first on any host, which is the order RenderRaw reads.
    const DWORD value = static_cast<DWORD>(errorNumber);
    const BYTE raw[4] = {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8),
                         static_cast<BYTE>(value >> 16), static_cast<BYTE>(value >> 24)};
    char buffer[256];
    // The GNU strerror_r returns the text, which may or may not live in the buffer.
    const char* message = strerror_r(errorNumber, buffer, sizeof buffer);
    Write(eventId, raw, {}, message ? message : "");
}

void LogComError(HRESULT code, std::string_view source, std::string_view description,
                 std::string_view context) {
    if (context.empty()) return;
    char hex[16];
    // The code is not padded: 0x80040E14 gives "80040E14", but 1 gives "1".
    std::snprintf(hex, sizeof hex, "%X", static_cast<unsigned>(code));
    std::string cleaned;
    for (char c : context)
        if (c != '\t') cleaned += c;
    const std::string strings[] = {hex, std::string(source), std::string(description), cleaned};
    // The raw data is the context as passed in, with its tabs.
    const auto* bytes = reinterpret_cast<const BYTE*>(context.data());
    Write(0xC0009C4Du, std::span<const BYTE>(bytes, context.size()), strings, {});
}

void SetEventObserverForTesting(std::function<void(const EventRecord&)> observer) {
    LogState& state = State();
    std::lock_guard lock(state.mutex);
    state.observer = std::move(observer);
}

}  // namespace tessaron
