/*
 * Checks the event log through its observer, which copies each written record into the fixture's
 * list. Each test starts with an open source and no text source, then logs and examines the
 * records, so nothing has to be read back from syslog.
 */
#include "platform/log/EventLog.h"

#include <gtest/gtest.h>

#include <vector>

namespace tessaron {
namespace {

class EventLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetEventObserverForTesting([this](const EventRecord& r) { events.push_back(r); });
        OpenEventSource("tessaron-test", false);
    }
    // The log state outlives the fixture, and the observer holds its this pointer. It must be
    // removed here, or a later event would write into a destroyed object.
    void TearDown() override {
        CloseEventSource();
        SetEventObserverForTesting({});
        SetEventTextSource({});
    }
    std::vector<EventRecord> events;
};

TEST_F(EventLogTest, SeverityFollowsTheTopBitAndTheIdIsAField) {
    struct Case {
        DWORD id;
        bool error;
    } const cases[] = {{0x40004E21u, false}, {0x80007531u, true}, {0xC0009C45u, true}};
    for (const Case& c : cases) {
        events.clear();
        LogEvent(c.id);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].error, c.error) << std::hex << c.id;
    }
    // The list is cleared for each case, so it now holds the last one.
    EXPECT_EQ(events[0].line.rfind("event_id=0xC0009C45", 0), 0u);
}

TEST_F(EventLogTest, TextSourceFillsInsertsAndLinesStayOneLine) {
    SetEventTextSource([](DWORD id, const std::vector<std::string>& inserts) {
        // Insert 3 is the context without tabs, the last of the four strings LogComError passes.
        return id == 0xC0009C4Du ? "failed: " + inserts.at(3) : std::string();
    });
    LogComError(static_cast<HRESULT>(0x80040E14u), "db", "dup\nkey", "insert\tinto t\r\nx");
    ASSERT_EQ(events.size(), 1u);
    const EventRecord& e = events[0];
    ASSERT_EQ(e.strings.size(), 4u);
    EXPECT_EQ(e.strings[0], "80040E14");
    EXPECT_EQ(e.strings[3], "insertinto t\r\nx");
    EXPECT_EQ(e.line.find('\n'), std::string::npos);
    EXPECT_NE(e.line.find("failed: insertinto t"), std::string::npos);
    // The context has 16 characters counting the tab, CR and LF, while insert 3 has 15.
    EXPECT_EQ(e.raw.size(), 16u);  // the context, tabs and all

    events.clear();
    LogComError(1, "s", "d", "");  // no context: nothing
    EXPECT_TRUE(events.empty());
}

TEST_F(EventLogTest, InsertsAreCutToEightAndErrorNumbersBecomeRawData) {
    const std::vector<std::string> strings(11, "s");
    LogEvent(0x40004E22u, {}, strings);
    LogEventWithError(0xC0009C45u, 98);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].strings.size(), 8u);
    EXPECT_EQ(events[1].raw, (std::vector<BYTE>{98, 0, 0, 0}));
    // Four raw bytes are shown as a decimal number, not as hex.
    EXPECT_NE(events[1].line.find("data=98"), std::string::npos);
}

TEST_F(EventLogTest, NothingIsWrittenWhileNoSourceIsOpen) {
    CloseEventSource();
    LogEvent(0x40004E21u);
    // The observer is still installed, so the empty list shows that the closed source stopped the
    // event.
    EXPECT_TRUE(events.empty());
    EXPECT_FALSE(OpenEventSource("", false));
}

}  // namespace
}  // namespace tessaron
