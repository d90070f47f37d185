// The client's statistics lists against a scripted loopback server: the parameters each loader
// sends, that a reply replaces the list, that an error or malformed reply changes nothing, and
// the largest average time a page scales its bars by.
#include "foundation/client/PerfItem.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <variant>
#include <vector>

#include "foundation/client/BPConnection.h"
#include "foundation/client/Exchange.h"
#include "foundation/client/User.h"
#include "foundation/client/testing/ScriptedClientTest.h"
#include "foundation/client/testing/ScriptedServer.h"
#include "foundation/protocol/RequestCodes.h"

namespace {

using namespace tessaron::client;
using namespace tessaron::protocol;
using tessaron::testing::ErrorReply;
using tessaron::testing::Reply;
using tessaron::testing::ReplyWith;
using tessaron::testing::ScriptedServer;

// Builds a row as the base record, the form in which the scripted server sends it; the client
// reads it back as its own row class.
CBPerfItem Perf(const char16_t* title, LONG time, LONG count) {
    CBPerfItem item;
    item.Title = title;
    item.UsedTime = time;
    item.Count = count;
    return item;
}

class PerfItemsTest : public tessaron::testing::ScriptedClientTest {
protected:
    PerfItemsTest() : ScriptedClientTest(u"alice") {}

    // The login needs a user record in its reply. Any other request gets the reply that the test
    // has set, or plain success when none is set.
    std::optional<CPackage> Answer(const CPackage& request) override {
        if (request.m_nCode == kLogin) return ReplyWith(kReplyTrue, CUser(u"alice"));
        return m_reply ? *m_reply : Reply(kReplyTrue);
    }

    // Set this before the call under test. It is not used up, so it answers each later request
    // until the test assigns another.
    std::optional<CPackage> m_reply;
};

TEST_F(PerfItemsTest, LoadersSendTheirParametersAndReplaceTheList) {
    struct Case {
        std::function<void(CPerfItems&)> call;
        LONG code;
        // Expected parameters in sending order; the type held by each entry decides whether the
        // field is compared as a number or as text.
        std::vector<std::variant<LONG, CString>> params;
    };
    // In the first two cases the numbers all differ (6, 2, 0 and 0, 3, 1), so swapped parameters
    // would show. The third sends -1 for the months, which must go out unchanged.
    const Case cases[] = {
        {[&](CPerfItems& l) { l.OpenRoot(m_connection, 6, 2, 0); },
         request::kPerfItemsOpenRoot,
         {LONG(6), LONG(2), LONG(0)}},
        {[&](CPerfItems& l) { l.OpenFlow(m_connection, u"Cat\\Flow", 0, 3, 1); },
         request::kPerfItemsOpenFlow,
         {CString(u"Cat\\Flow"), LONG(0), LONG(3), LONG(1)}},
        {[&](CPerfItems& l) { l.OpenNode(m_connection, u"Cat\\Flow", u"Review", -1, 1, 1); },
         request::kPerfItemsOpenNode,
         {CString(u"Cat\\Flow"), CString(u"Review"), LONG(-1), LONG(1), LONG(1)}},
    };
    for (const Case& c : cases) {
        // A list that already holds rows holds only the reply's afterwards.
        CPerfItems items;
        // Three blank rows go in and the reply brings two, so a size of two afterwards proves
        // replacement; appending would give five.
        for (int i = 0; i < 3; ++i) items.Add(CPerfItem());
        m_reply = ReplyWith(reply::kPerfItems, Perf(u"Cat\\Flow", 60, 2), Perf(u"Other", 12, 1));
        c.call(items);
        const CPackage sent = LastRequest();
        EXPECT_EQ(sent.m_nCode, c.code);
        // All parameters travel as fields of a single block, not as one block each.
        ASSERT_EQ(sent.m_Blocks.GetSize(), 1);
        const CBlock& params = sent.m_Blocks[0];
        EXPECT_EQ(params.m_nType, CBlock::kParamType);
        // Has to stop the test on a mismatch, because the loop below reads as many fields as are
        // expected.
        ASSERT_EQ(params.m_Fields.GetSize(), static_cast<int>(c.params.size()));
        for (std::size_t i = 0; i < c.params.size(); ++i) {
            const CField field = params.m_Fields.GetAt(static_cast<int>(i));
            // get_if gives null when the expected entry is text, which selects the string
            // comparison.
            if (const LONG* n = std::get_if<LONG>(&c.params[i]))
                EXPECT_EQ(field.GetInt(), *n) << std::hex << c.code << " field " << i;
            else
                EXPECT_EQ(field.GetString(), std::get<CString>(c.params[i])) << i;
        }
        ASSERT_EQ(items.GetSize(), 2);
        EXPECT_EQ(items[0].Title, CString(u"Cat\\Flow"));
        EXPECT_EQ(items[0].UsedTime, 60);
        EXPECT_EQ(items[0].Count, 2);
        EXPECT_EQ(items[1].Count, 1);

        // An error reply, or a reply holding another record, leaves the list as it was.
        for (const CPackage& bad :
             {ErrorReply(0xC0021000, u"refused"),
              ReplyWith(reply::kPerfItems, Perf(u"x", 1, 1), CUser(u"bob"))}) {
            // The second bad reply starts with a valid row and only then holds a user. Both old
            // rows must survive it, so a loader has to check the whole reply before it stores the
            // first row.
            m_reply = bad;
            EXPECT_THROW(c.call(items), CBPException);
            ASSERT_EQ(items.GetSize(), 2);
            EXPECT_EQ(items[1].Title, CString(u"Other"));
        }
        // An empty reply empties the list.
        m_reply = Reply(reply::kPerfItems);
        c.call(items);
        EXPECT_EQ(items.GetSize(), 0);
    }
}

// Negative times never win against the starting value: -3 alone gives 1, and -3 with 2 gives 2.
TEST(PerfItems, MaxTimeStartsFromOne) {
    struct Case {
        std::vector<LONG> times;
        LONG max;
    } const cases[] = {{{12, 45, 7}, 45}, {{0, 0}, 1}, {{}, 1}, {{-3}, 1}, {{-3, 2}, 2}};
    for (const Case& c : cases) {
        CPerfItems items;
        for (LONG t : c.times) {
            CPerfItem item;
            item.UsedTime = t;
            items.Add(item);
        }
        EXPECT_EQ(items.MaxTime(), c.max);
    }
}

}  // namespace
