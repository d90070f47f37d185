// The work lists, task lists and statistics of the client against a scripted loopback server:
// what each operation sends, how a paged reply lands in the caller's counters and list, and that
// an error or short reply changes nothing.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <variant>
#include <vector>

#include "foundation/client/BPConnection.h"
#include "foundation/client/Exchange.h"
#include "foundation/client/Form.h"
#include "foundation/client/LoopbackServer_test.h"
#include "foundation/client/PerfItem.h"
#include "foundation/client/Task.h"
#include "foundation/client/User.h"
#include "foundation/protocol/RequestCodes.h"

namespace {

using tessaron::testing::ErrorReply;
using tessaron::testing::LoopbackServer;
using tessaron::testing::Reply;
using tessaron::testing::ReplyWith;
using namespace tessaron::client;
using namespace tessaron::protocol;

// Codes of the server's refusals.
constexpr DWORD kErrListOfOtherAccount = 0xC0022060;
constexpr DWORD kErrListFilter = 0xC0022070;
constexpr DWORD kErrNotLoggedIn = 0xC0021000;

// The builders fill just the fields that the tests compare and leave the rest at the record's
// defaults.
CBProc Step(LONG id) {
    CBProc step;
    step.PRC_ID = id;
    return step;
}
CBTask Task(LONG id) {
    CBTask task;
    task.TASK_ID = id;
    return task;
}
CBPerfItem Perf(const char16_t* title, LONG time, LONG count) {
    CBPerfItem item;
    item.Title = title;
    item.UsedTime = time;
    item.Count = count;
    return item;
}
// A paged reply: the counters block, then the records.
template <class... Records>
CPackage Paged(LONG code, LONG page, LONG total, const Records&... records) {
    // The block order matters: the client takes the page and the total from block 0, in that
    // order, and reads records from block 1 on. A call without records gives a valid empty page.
    CPackage reply(code);
    CBlock counters(CBlock::kParamType);
    counters.m_Fields.Add(CField(page));
    counters.m_Fields.Add(CField(total));
    reply.m_Blocks.Add(counters);
    (reply.m_Blocks.AddBPItem(records), ...);
    return reply;
}

// Runs a real client connection against a loopback server in the same process. A test puts the
// next answer into m_reply, makes the call, and then looks at the request that arrived and at what
// the caller got back.
class WorkListsTest : public ::testing::Test {
protected:
    // The server gets a callback into this object. The connection is opened in the constructor's
    // body, after all members exist, because the login request already calls Answer.
    WorkListsTest() : m_server([this](const CPackage& r) { return Answer(r); }) {
        m_connection.Open(u"127.0.0.1", u"alice", u"pw", m_server.Port(), 0);
    }
    // Closes the connection while the server and the scripted reply still exist, since members are
    // destroyed only after this body.
    ~WorkListsTest() override { m_connection.Close(); }

    std::optional<CPackage> Answer(const CPackage& request) {
        // The login is answered before m_reply is looked at, so a scripted reply is never spent on
        // it.
        if (request.m_nCode == kLogin) return ReplyWith(kReplyTrue, CUser(u"alice"));
        // The scripted reply is not used up: it answers each later request until a test sets
        // another.
        if (m_reply) return *m_reply;
        return Reply(kReplyTrue);
    }
    // Gives a copy of the newest request, so it has to be called after the operation under test
    // and before the next one.
    CPackage LastRequest() const { return m_server.Requests().back(); }
    // Block and field count from 0. Nothing is checked here, so tests assert the block count first
    // where a wrong one is likely.
    static CString Text(const CPackage& p, int block, int field) {
        return p.m_Blocks.GetAt(block).m_Fields.GetAt(field).GetString();
    }
    static LONG Int(const CPackage& p, int block, int field) {
        return p.m_Blocks.GetAt(block).m_Fields.GetAt(field).GetInt();
    }

    // Declared before the server so that it is constructed before Answer can read it and destroyed
    // after the server is gone.
    std::optional<CPackage> m_reply;
    LoopbackServer m_server;
    CBPConnection m_connection;
    CUser m_user{u"alice"};
};

TEST_F(WorkListsTest, StepListsSendTheUserAndReplaceTheList) {
    // The lambda hides which method is called, so one loop covers the three lists and each row
    // adds only its expected code.
    struct Case {
        const char* name;
        std::function<void(CProcs&)> call;
        LONG code;
    };
    const Case cases[] = {
        {"GetMyProcs", [&](CProcs& s) { m_user.GetMyProcs(m_connection, s); },
         request::kUserGetMyProcs},
        {"GetShareProcs", [&](CProcs& s) { m_user.GetShareProcs(m_connection, s); },
         request::kUserGetShareProcs},
        {"GetMyProcsRecede", [&](CProcs& s) { m_user.GetMyProcsRecede(m_connection, s); },
         request::kUserGetMyProcsRecede},
    };
    for (const Case& c : cases) {
        CProcs steps;
        // A leftover step shows replacement: with appending, the list would hold three steps
        // instead of two.
        steps.Add(CProc(Step(99)));
        m_reply = ReplyWith(reply::kProcs, Step(1), Step(2));
        c.call(steps);
        const CPackage sent = LastRequest();
        EXPECT_EQ(sent.m_nCode, c.code) << c.name;
        // One block means the user record alone, without a parameter block in front of it.
        ASSERT_EQ(sent.m_Blocks.GetSize(), 1) << c.name;
        EXPECT_EQ(sent.m_Blocks[0].m_nType, CBUser::kBlockType) << c.name;
        ASSERT_EQ(steps.GetSize(), 2) << c.name;
        EXPECT_EQ(steps[0].PRC_ID, 1) << c.name;
        EXPECT_EQ(steps[1].PRC_ID, 2) << c.name;

        // The two steps of the good reply must survive the refusal, so the list may not be emptied
        // before the reply is checked.
        m_reply = ErrorReply(kErrListOfOtherAccount, u"refused");
        EXPECT_THROW(c.call(steps), CBPException) << c.name;
        EXPECT_EQ(steps.GetSize(), 2) << c.name;
    }
}

TEST_F(WorkListsTest, PagedLoadsTakeThePageTheServerDelivered) {
    // Asked for page 3; the server says page 2 of 25 rows.
    LONG page = 3, pageSize = 10, total = 0;
    CProcs steps;
    steps.Add(CProc(Step(99)));
    // The delivered page differs from the page asked for, which separates a client that takes the
    // reply's page from one that keeps its own.
    m_reply = Paged(reply::kProcs, 2, 25, Step(11), Step(12));
    m_user.GetProcs(m_connection, u"Cat\\Flow", u"Review", u"bob", 6, u"PRC_ID", page, pageSize,
                    total, steps);
    CPackage sent = LastRequest();
    EXPECT_EQ(sent.m_nCode, request::kUserGetProcs);
    ASSERT_EQ(sent.m_Blocks.GetSize(), 2);
    EXPECT_EQ(sent.m_Blocks[0].m_nType, CBlock::kParamType);
    EXPECT_EQ(Text(sent, 0, 0), CString(u"Cat\\Flow"));
    EXPECT_EQ(Text(sent, 0, 1), CString(u"Review"));
    EXPECT_EQ(Text(sent, 0, 2), CString(u"bob"));
    EXPECT_EQ(Int(sent, 0, 3), 6);
    EXPECT_EQ(Text(sent, 0, 4), CString(u"PRC_ID"));
    // The request still carries page 3; the 2 checked below can therefore only come from the
    // reply.
    EXPECT_EQ(Int(sent, 0, 5), 3);
    EXPECT_EQ(Int(sent, 0, 6), 10);
    EXPECT_EQ(page, 2);
    EXPECT_EQ(pageSize, 10);
    EXPECT_EQ(total, 25);
    ASSERT_EQ(steps.GetSize(), 2);
    EXPECT_EQ(steps[0].PRC_ID, 11);
    // The paging must reach the list as well as the caller's variables, since a reader of the list
    // may not have those.
    EXPECT_EQ(steps.m_nCurrentPage, 2);
    EXPECT_EQ(steps.m_nItemsPerPage, 10);
    EXPECT_EQ(steps.m_nTotalItems, 25);

    using TaskCall = std::function<void(LONG&, LONG&, LONG&, CTasks&)>;
    // The two task lists share their parameters and differ in request and reply code, so each row
    // names both codes.
    struct TaskCase {
        LONG code, replyCode;
        TaskCall call;
    };
    const TaskCase taskCalls[] = {
        {request::kUserGetMyRequests, reply::kMyRequests,
         [&](LONG& p, LONG& s, LONG& t, CTasks& l) {
             m_user.GetMyRequests(m_connection, u"TASK_Priority=2", u"TASK_ID", p, s, t, l);
         }},
        {request::kUserGetAccessibleTasks, reply::kAccessibleTasks,
         [&](LONG& p, LONG& s, LONG& t, CTasks& l) {
             m_user.GetAccessibleTasks(m_connection, u"TASK_Priority=2", u"TASK_ID", p, s, t, l);
         }},
    };
    for (const auto& [code, replyCode, call] : taskCalls) {
        CTasks tasks;
        // A list that was never loaded has page -1, so a later 1 proves that the load set it.
        EXPECT_EQ(tasks.m_nCurrentPage, -1);
        // The total starts at a value that no reply here gives, so an untouched counter would
        // show.
        page = 0, pageSize = 0, total = -5;
        m_reply = Paged(replyCode, 1, 1, Task(7));
        call(page, pageSize, total, tasks);
        sent = LastRequest();
        EXPECT_EQ(sent.m_nCode, code);
        ASSERT_EQ(sent.m_Blocks.GetSize(), 2);
        EXPECT_EQ(Text(sent, 0, 0), CString(u"TASK_Priority=2"));
        EXPECT_EQ(Text(sent, 0, 1), CString(u"TASK_ID"));
        // Page 0 and size 0 go out as they are; the client does not correct them before sending.
        EXPECT_EQ(Int(sent, 0, 2), 0);
        EXPECT_EQ(Int(sent, 0, 3), 0);
        EXPECT_EQ(sent.m_Blocks[1].m_nType, CBUser::kBlockType);
        EXPECT_EQ(page, 1);
        EXPECT_EQ(total, 1);
        ASSERT_EQ(tasks.GetSize(), 1);
        EXPECT_EQ(tasks[0].TASK_ID, 7);
        EXPECT_EQ(tasks.m_nTotalItems, 1);

        // An error reply, or a reply without its counters, changes neither the list nor the
        // caller's counters.
        for (const CPackage& bad : {ErrorReply(kErrListFilter, u"refused"), CPackage(replyCode)}) {
            // The first bad reply is a refusal. The second has the expected code but no blocks, so
            // only reading its counters can reveal the problem.
            m_reply = bad;
            // 4 and 9 differ from the 1 and 1 of the good reply, so even a repeated write of the
            // old values would be noticed.
            page = 4, total = 9;
            EXPECT_THROW(call(page, pageSize, total, tasks), CBPException);
            EXPECT_EQ(page, 4);
            EXPECT_EQ(total, 9);
            ASSERT_EQ(tasks.GetSize(), 1);
            // Still the page of the good load, so the failed one did not touch the list's paging
            // either.
            EXPECT_EQ(tasks.m_nCurrentPage, 1);
        }
    }
}

TEST_F(WorkListsTest, AccessibleFormsSendTheTaskAndReplace) {
    CForms forms;
    // The old form has another category, so the comparison of Cat at the end tells the two apart.
    forms.Add(CForm(u"Old__0001__a.asp"));
    m_reply = ReplyWith(reply::kForms, CForm(u"Leave__0002__Apply.asp"));
    m_user.GetAccessibleForms(m_connection, 42, forms);
    const CPackage sent = LastRequest();
    EXPECT_EQ(sent.m_nCode, request::kUserGetAccessibleForms);
    // The task id is the first parameter; the user record follows in its own block.
    EXPECT_EQ(Int(sent, 0, 0), 42);
    EXPECT_EQ(sent.m_Blocks[1].m_nType, CBUser::kBlockType);
    ASSERT_EQ(forms.GetSize(), 1);
    EXPECT_EQ(forms[0].Cat, CString(u"Leave"));
}

TEST_F(WorkListsTest, StatisticsSendTheirParametersAndReplace) {
    struct Case {
        std::function<void(CPerfItems&)> call;
        LONG code;
        // Parameters mix numbers and texts, and the variant keeps their kinds, so each one is
        // compared through the matching field reader.
        std::vector<std::variant<LONG, CString>> params;
    };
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
        CPerfItems items;
        // Three old items against two in the reply: appending would give five, and overwriting in
        // place would leave three.
        items.Add(CPerfItem());
        items.Add(CPerfItem());
        items.Add(CPerfItem());
        m_reply = ReplyWith(reply::kPerfItems, Perf(u"Cat\\Flow", 60, 2), Perf(u"Other", 12, 1));
        c.call(items);
        const CPackage sent = LastRequest();
        EXPECT_EQ(sent.m_nCode, c.code);
        ASSERT_EQ(sent.m_Blocks.GetSize(), 1);
        // Stops the test when the count differs, because the loop below indexes the fields by the
        // expected parameters.
        ASSERT_EQ(sent.m_Blocks[0].m_Fields.GetSize(), static_cast<int>(c.params.size()));
        for (std::size_t i = 0; i < c.params.size(); ++i) {
            const int at = static_cast<int>(i);
            // get_if gives null when the entry holds a text, which sends the comparison to the
            // other branch.
            if (const LONG* n = std::get_if<LONG>(&c.params[i]))
                EXPECT_EQ(Int(sent, 0, at), *n) << std::hex << c.code << " field " << i;
            else
                EXPECT_EQ(Text(sent, 0, at), std::get<CString>(c.params[i])) << i;
        }
        ASSERT_EQ(items.GetSize(), 2);
        EXPECT_EQ(items[0].Title, CString(u"Cat\\Flow"));
        EXPECT_EQ(items[0].UsedTime, 60);
        EXPECT_EQ(items[1].Count, 1);

        m_reply = ErrorReply(kErrNotLoggedIn, u"refused");
        EXPECT_THROW(c.call(items), CBPException);
        // Two items remain after the refusal, as for the step lists: a failed load keeps the
        // former content.
        EXPECT_EQ(items.GetSize(), 2);
    }
}

// The maximum never falls below 1: an empty list, {0, 0} and {-3} all give 1, while {-3, 2} gives
// 2. A caller can therefore divide by it without a test for zero.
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
