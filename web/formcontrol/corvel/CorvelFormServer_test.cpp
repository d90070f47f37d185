// The engine's server access over the client library, against a scripted server that answers
// from tables held in memory: the request layouts, and a page loaded through the wire.
#include "web/formcontrol/corvel/CorvelFormServer.h"

#include <gtest/gtest.h>

#include <list>
#include <mutex>
#include <thread>

#include "foundation/client/LoopbackServer_test.h"
#include "foundation/protocol/RequestCodes.h"
#include "web/formcontrol/core/Pelto.h"
#include "web/formcontrol/core/testing/HtmlFixture.h"

namespace pelto {
namespace {

using tessaron::client::CBPConnection;
using namespace tessaron::protocol;

using testing::ById;
using testing::MemoryFormServer;
using testing::RecordingHost;

// Serves every connection on a thread of its own (the engine holds the load's connection while a
// select list opens another), answering each request from a MemoryFormServer.
class ScriptedServer {
public:
    explicit ScriptedServer(MemoryFormServer& tables) : m_tables(tables) {
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        // Zeroed, so the port is 0 and bind takes a free one; getsockname below reads back which.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(m_listen, 8);
        socklen_t len = sizeof addr;
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        // Started in the constructor's body, when the members the thread uses, even those declared
        // after m_accept, are already constructed.
        m_accept = std::thread([this] {
            for (;;) {
                const int fd = ::accept(m_listen, nullptr, nullptr);
                // accept fails once the destructor has shut the listening socket down, and that
                // ends the loop.
                if (fd < 0) return;
                std::lock_guard<std::mutex> lock(m_mutex);
                m_fds.push_back(fd);
                m_workers.emplace_back([this, fd] { Serve(fd); });
            }
        });
    }
    // The order matters. Shutting the listener down ends the accept loop, and joining that thread
    // makes sure that no descriptor or worker is added afterwards. Shutting the connections down
    // then wakes workers that wait in Recv, so that their joins return. The joins run without the
    // lock, since a worker may still need it in Answer.
    ~ScriptedServer() {
        ::shutdown(m_listen, SHUT_RDWR);
        m_accept.join();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (int fd : m_fds) ::shutdown(fd, SHUT_RDWR);
        }
        for (std::thread& t : m_workers) t.join();
        ::close(m_listen);
    }
    unsigned Port() const { return m_port; }
    // Returns a copy made under the lock, so a test can read it while workers still record
    // requests.
    std::vector<CPackage> Requests() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests;
    }

private:
    // Runs on a worker thread. Requests of one connection are answered one after another, and an
    // exception from Recv or Send ends the loop and with it the thread.
    void Serve(int fd) {
        tessaron::testing::FdStream stream(fd);
        try {
            for (;;) {
                CPackage request;
                request.Recv(stream);
                CPackage reply = Answer(request);
                reply.Send(stream);
            }
        } catch (const CBPException&) {
            // The client closed the link.
        }
    }

    // Holds the lock for the whole answer, so one worker at a time uses the tables, and requests
    // of several connections are recorded in the order in which they are answered.
    CPackage Answer(const CPackage& request) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requests.push_back(request);
        auto field = [&](int block, int index) {
            return request.m_Blocks[block].m_Fields.GetAt(index);
        };
        // The first argument only names the type to decode and its value is ignored:
        // record(CBTable(), 1) loads block 1 as a table.
        auto record = [&](auto kind, int block) {
            decltype(kind) r;
            r.LoadFromBlock(request.m_Blocks[block]);
            return r;
        };
        try {
            std::unique_ptr<IFormServer> tables = m_tables.Open();
            // Used by the variable and column cases; the form field cases build a package with a
            // code of their own.
            CPackage reply(reply::kColumns);
            switch (request.m_nCode) {
                case request::kSysVariablesOpen: {
                    CSysVariables variables;
                    tables->OpenSysVariables(field(0, 0).GetString(), variables);
                    for (const CSysVariable& v : variables) reply.m_Blocks.AddBPItem(v);
                    return reply;
                }
                case request::kTableGetColumns: {
                    CColumns columns;
                    tables->GetColumns(record(CBTable(), 0).Name, columns);
                    for (const CColumn& c : columns) reply.m_Blocks.AddBPItem(c);
                    return reply;
                }
                case request::kTableGetFieldsOfTask:
                case request::kTableGetFields: {
                    // The two layouts differ: with a task, block 0 holds its id and block 1 the
                    // table; without one, the table is block 0.
                    const bool ofTask = request.m_nCode == request::kTableGetFieldsOfTask;
                    CFormFields fields;
                    if (ofTask) {
                        tables->GetFields(record(CBTable(), 1).Name,
                                          static_cast<DWORD>(field(0, 0).GetInt()), fields);
                    } else {
                        tables->GetAllFields(record(CBTable(), 0).Name, fields);
                    }
                    CPackage rows(reply::kFormFields);
                    for (const CFormField& f : fields) rows.m_Blocks.AddBPItem(f);
                    return rows;
                }
                // The answer lies in the reply code alone; the package carries no blocks.
                case request::kTaskIsFormInputed:
                    return CPackage(tables->IsFormInputed(record(CBTask(), 0), record(CBForm(), 1),
                                                          record(CBProc(), 2))
                                        ? kReplyTrue
                                        : kReplyFalse);
                default:
                    // An ordinary error reply, so a request the tests do not foresee fails at the
                    // client instead of leaving it waiting.
                    return tessaron::testing::ErrorReply(0xC002FFFF, u"not scripted");
            }
        } catch (const CBPException& e) {
            // An error of the tables crosses the wire with its code and description, which lets
            // ServerErrorsReachTheHost compare the code at the far end.
            return tessaron::testing::ErrorReply(e.GetErrCode(), e.GetDescription());
        }
    }

    // Borrowed: the fixture declares its tables before the server, so they outlive the worker
    // threads.
    MemoryFormServer& m_tables;
    int m_listen = -1;
    unsigned m_port = 0;
    std::thread m_accept;
    std::list<std::thread> m_workers;
    std::vector<int> m_fds;
    std::mutex m_mutex;
    std::vector<CPackage> m_requests;
};

// The order of the members is part of the set-up. The server is built on the tables, and the
// connector's factory uses the server's port and the list of opened connections. Destruction runs
// the other way round, so the server joins its threads before the tables go.
class CorvelFormServerTest : public ::testing::Test {
protected:
    CorvelFormServerTest()
        : server(tables), connector([this] {
              // Opens the bare link without a login, because the scripted server answers requests
              // without one.
              CBPConnection c(5, 5);
              c._ZOpen(u"127.0.0.1", server.Port());
              opened.push_back(c);
              return c;
          }) {
        // The tables are filled before a client connects, so no worker reads them meanwhile.
        tables.AddVariable(u"sysLoginUser.Account", u"ann");
        tables.AddColumn(u"Orders", u"TaskID", u"int");
        tables.AddColumn(u"Orders", u"Name", u"nvarchar", 20, CComVariant(u"N/A"));
        tables.AddColumn(u"Lines", u"TaskID", u"int");
        tables.AddColumn(u"Lines", u"Qty", u"int");
        tables.AddColumn(u"Cities", u"Code", u"nvarchar", 8);
        tables.AddColumn(u"Cities", u"Name", u"nvarchar", 20);
        tables.AddRow(u"Orders", 7, {CComVariant(7), CComVariant(u"Stored")});
        // Two rows for task 7, with quantities 3 and 5: the request test looks for the 5, the page
        // test for the sum.
        for (int q : {3, 5}) tables.AddRow(u"Lines", 7, {CComVariant(7), CComVariant(q)});
        tables.AddRow(u"Cities", -1, {CComVariant(u"SH"), CComVariant(u"Shanghai")});
        // Makes IsFormInputed answer true, which the request test checks and which leaves the
        // page's user field empty.
        tables.inputed = TRUE;
    }

    MemoryFormServer tables;
    ScriptedServer server;
    std::vector<CBPConnection> opened;  // copies share the link: they show whether it was closed
    CCorvelConnector connector;
    RecordingHost host;
    CControlTexts texts;
};

// Makes one call for each of the five requests the scripted server knows, checks what came back,
// and then checks the recorded packages block by block.
TEST_F(CorvelFormServerTest, RequestsCarryTheBlocksTheServerReads) {
    std::unique_ptr<IFormServer> s = connector.Open();
    CSysVariables variables;
    s->OpenSysVariables(u"ann", variables);
    ASSERT_EQ(variables.GetSize(), 1);
    EXPECT_EQ(variables[0].Value, CString(u"ann"));
    CColumns columns;
    s->GetColumns(u"Orders", columns);
    ASSERT_EQ(columns.GetSize(), 2);
    EXPECT_EQ(columns[1].GetMaxLength(), 20);
    EXPECT_TRUE(columns[1].HasDefault());
    CFormFields fields;
    s->GetFields(u"Lines", 7, fields);
    // Two rows of two columns arrive as four fields, row after row, so index 3 is Qty of the
    // second row.
    ASSERT_EQ(fields.GetSize(), 4);
    EXPECT_EQ(fields[3].Name, CString(u"Lines.Qty"));
    EXPECT_EQ(fields[3].Value, CComVariant(5));
    s->GetAllFields(u"Cities", fields);
    // The same collection is used again: 2 rather than 6 shows that the four former fields were
    // removed.
    EXPECT_EQ(fields.GetSize(), 2);
    CBTask task;
    task.TASK_ID = 7;
    CBProc step;
    step.PRC_NodeName = u"Approve";
    EXPECT_TRUE(s->IsFormInputed(task, CBForm(u"Order__0002__approve.asp"), step));

    const std::vector<CPackage> requests = server.Requests();
    ASSERT_EQ(requests.size(), 5u);
    struct Layout {
        LONG code;
        std::vector<LONG> blocks;
    };
    const Layout kLayouts[] = {
        {request::kSysVariablesOpen, {CBlock::kParamType}},
        {request::kTableGetColumns, {0x300701}},
        {request::kTableGetFieldsOfTask, {CBlock::kParamType, 0x300701}},
        {request::kTableGetFields, {0x300701}},
        {request::kTaskIsFormInputed, {0x300E01, 0x300504, CBProc::kBlockType}}};
    // kLayouts lists the requests in the order of the calls above. The size check before it keeps
    // the index inside the table.
    for (std::size_t i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].m_nCode, kLayouts[i].code);
        ASSERT_EQ(static_cast<std::size_t>(requests[i].m_Blocks.GetSize()),
                  kLayouts[i].blocks.size());
        for (std::size_t b = 0; b < kLayouts[i].blocks.size(); ++b)
            EXPECT_EQ(requests[i].m_Blocks[static_cast<int>(b)].m_nType, kLayouts[i].blocks[b])
                << std::hex << kLayouts[i].code;
    }
    EXPECT_EQ(requests[2].m_Blocks[0].m_Fields.GetAt(0).GetInt(), 7);
    CBForm form;
    form.LoadFromBlock(requests[4].m_Blocks[1]);
    // The 0002 between the double underscores of the file name has arrived as the form's version.
    EXPECT_EQ(form.Version, 2);
}

// Loads a page in mode 2 for task 7, so stored rows fill it: the Orders row gives the name, the
// two Lines rows the sum 3 + 5 = 8, and the single Cities row the one option of the select list.
TEST_F(CorvelFormServerTest, APageLoadsThroughTheClientLibrary) {
    auto doc = testing::ParseHtml(
        "<input id=user formDataSrc=sysLoginUser.Account><input id=name formDataTag=Orders.Name>"
        "<select id=city formDataTag=Orders.City selectBindTable=Cities selectValueColumn=Code "
        "selectDisplayColumn=Name></select>"
        "<table FORMGRID formBindTable=Lines gridHeadRows=1><tr><td>Qty</td></tr>"
        "<tr><td><input formDataTag=Lines.Qty formDataSrc=Lines.Qty></td></tr>"
        "<tr><td><input id=sum formDataSrc='Orders.Sum:sum(Lines.Qty)'></td></tr></table>");
    CPelto pelto(connector, host, texts);
    CPageStart start;
    start.mode = 2;
    start.account = u"ann";
    start.task.TASK_ID = 7;
    ASSERT_TRUE(pelto.Load(*doc, start)) << host.errors[0].what();
    EXPECT_EQ(ById(*doc, u"name")->Value(), CString(u"Stored"));
    EXPECT_EQ(ById(*doc, u"user")->Value(), CString());  // the step stored the form
    EXPECT_EQ(ById(*doc, u"sum")->Value(), CString(u"8"));
    EXPECT_EQ(ById(*doc, u"city")->options().size(), 1u);
    // The load's connection and the select list's own, both closed.
    ASSERT_EQ(opened.size(), 2u);
    for (const CBPConnection& c : opened) EXPECT_FALSE(c.IsConnected());
}

// The page names a table the fixture does not add. The error raised by the tables must make Load
// fail and reach the host once, with its code unchanged.
TEST_F(CorvelFormServerTest, ServerErrorsReachTheHost) {
    auto doc = testing::ParseHtml("<input formDataTag=Missing.X>");
    CPelto pelto(connector, host, texts);
    EXPECT_FALSE(pelto.Load(*doc, CPageStart()));
    ASSERT_EQ(host.errors.size(), 1u);
    EXPECT_EQ(host.errors[0].GetErrCode(), 0xC002100Fu);
}

}  // namespace
}  // namespace pelto
