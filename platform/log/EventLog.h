// The server's event log: events identified by a 32-bit event id, written to syslog under the
// source name (and echoed to standard error when the program runs in the foreground).
//
// An event carries up to 8 insertion strings and optional raw data. The line written holds the
// event id as a field ("event_id=0x40004E21"), the message text of the id from the text source
// that the program installs (the message catalog), and the raw data. Nothing happens while no
// event source is open, so code that logs can run in tests and tools without a log.
//
// Callers never pass secrets: passwords and connection strings stay out of every event.
//
// Thread safety: every function may be called from any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text/Types.h"

namespace tessaron {

// The text of an event id with its inserts (%1..%n) filled in; empty when the id has no text.
using EventTextSource =
    std::function<std::string(DWORD eventId, const std::vector<std::string>& inserts)>;

// One event as written, handed to an observer (tests, tools).
struct EventRecord {
    DWORD id = 0;
    bool error = false;  // the id's top bit: written with error priority
    std::vector<std::string> strings;
    std::vector<BYTE> raw;
    std::string line;  // the text written to the log, without the source name
};

inline constexpr int kMaxEventStrings = 8;

// Opens the event source (syslog ident). With `foreground` each event is also written to
// standard error. Returns false when the source name is empty.
bool OpenEventSource(std::string_view source, bool foreground);
void CloseEventSource();
bool IsEventSourceOpen();

// Installs the message text source; an empty function leaves only the id and inserts in the line.
void SetEventTextSource(EventTextSource source);

// Reports one event. More than kMaxEventStrings strings are cut to that count. The event is an
// error when the id's top bit is set, else a success notice.
void LogEvent(DWORD eventId, std::span<const BYTE> raw = {},
              std::span<const std::string> strings = {});

// An event whose raw data is a system error number (4 bytes, as the event ids document).
void LogEventWithError(DWORD eventId, int errorNumber);

// A database or component error with the statement it ran: event 0xC0009C4D with the code in
// upper-case hexadecimal, the source, the description and the context with its tabs removed;
// the context is also the raw data. Nothing is logged when the context is empty.
void LogComError(HRESULT code, std::string_view source, std::string_view description,
                 std::string_view context);

// Observer of every event written while a source is open (tests); an empty function removes it.
void SetEventObserverForTesting(std::function<void(const EventRecord&)> observer);

}  // namespace tessaron
