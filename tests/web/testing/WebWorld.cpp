/*
 * Builds the surroundings the web tier's tests run in: a server process filled with accounts,
 * workflows and a purchase form, a web tier inside the test or as a child program, and clients
 * that talk to it. A WebServerWorld comes first, because WebTier takes its port from it and the
 * flows are saved over its connections. Browser carries cookies and tokens from one reply to the
 * next request, and BridgeStream borrows those cookies to open the bridge's web socket as a byte
 * stream. Driver starts chromedriver, and Chromium turns its methods into WebDriver calls on the
 * driver's port.
 */
#include "tests/web/testing/WebWorld.h"

#include <cstring>
#include <fstream>
#include <regex>
#include <stdexcept>

#include "foundation/client/Form.h"
#include "foundation/client/Instances.h"
#include "foundation/client/Table.h"
#include "foundation/client/User.h"
#include "foundation/client/UserElement.h"
#include "platform/fs/FileMode.h"
#include "platform/net/testing/LoopbackPort.h"

namespace tessaron::testing {
namespace {

using namespace tessaron::client;

// Every allow flag of a node, no notice mail.
constexpr LONG kNodeFlags = 0x78;

// The type decides how spm1 is read: the flows here pass 0 with an account name, 1 with an empty
// name for the initiator, and 10 with an empty name for everyone. The flag carries rights and
// matters here only for type 10.
CUserElement Element(LONG type, const char16_t* spm1, LONG flag = 0) {
    CUserElement e;
    e.UE_UserType = type;
    e.UE_SPM1 = spm1;
    e.UE_RelType = 0;
    e.UE_Flag = flag;
    return e;
}

// Actions keep the order of the list, so m_Actions[0] is the first one named; SaveFormFlow relies
// on that. An empty receivers list does not leave the node without a receiver: it goes to the
// initiator.
CNode Node(LONG type, const char16_t* name, std::initializer_list<const char16_t*> actions,
           LONG policy, std::initializer_list<const char16_t*> receivers) {
    CNode node(type, CString(name), CRect(0, 0, 80, 40));
    for (const char16_t* a : actions) node.m_Actions.Add(CAction(CString(a), 0, 0, 0));
    node.NODE_Flag = kNodeFlags;
    node.NODE_RecpPolicy = policy;
    if (receivers.size() == 0) node.m_Receptors.Add(Element(1, u""));  // the initiator
    for (const char16_t* r : receivers) node.m_Receptors.Add(Element(0, r));
    return node;
}

// Saves a three-node flow Start, work, End in the category Web, which must exist by then. Links
// refer to nodes and actions by name, so workActions has to repeat the action names given to the
// work node. The flow itself is inserted with its permissions before its definition is saved.
void SaveFlow(const CBPConnection& sa, const char16_t* name, const CNode& work,
              std::initializer_list<const char16_t*> workActions, LONG everyone = 0x7) {
    CWorkflow flow(CString(u"Web"), CString(name));
    CUserElements permissions;
    permissions.Add(Element(10, u"", everyone));  // 0x7: everyone may start, read and trace
    flow.Insert(sa, permissions, 0);
    CNodes nodes;
    nodes.Add(Node(1, u"Start", {u"Submit"}, 1, {}));
    nodes.Add(work);
    nodes.Add(Node(8, u"End", {}, 1, {}));
    CLinks links;
    links.Add(CLink(CString(u"Start"), CString(u"Submit"), work.NODE_NodeName));
    // Whatever action is taken at the work node, the task ends: Approve and Reject of "Leave" both
    // lead to End.
    for (const char16_t* a : workActions)
        links.Add(CLink(work.NODE_NodeName, CString(a), CString(u"End")));
    flow.SaveFlowDefine(sa, nodes, links);
}

}  // namespace

// The order matters: the server must run before sa can connect, and the accounts and the category
// are made before the flows that name them.
WebServerWorld::WebServerWorld(const ServerProcessOptions& options)
    : m_server(std::make_unique<ServerProcess>(options)) {
    CBPConnection& sa = As("sa");
    for (const char* account : {"alice", "bob", "carol", "dave"}) {
        CUser user(CString::FromUtf8(account));
        user.USER_DspName = CString::FromUtf8(std::string(account) + " Display");
        // As() derives the same "<account>-pw" when it connects, so the two places must change
        // together.
        user.USER_PWD = CString::FromUtf8(std::string(account) + "-pw");
        if (std::string(account) == "dave") user.USER_DataAccess = 0x01;  // the users right
        user.Insert(sa, 0);
    }
    CWorkflowCat(CString(u"Web")).Insert(sa, 0);
    SaveFlow(sa, u"Leave", Node(2, u"Review", {u"Approve", u"Reject"}, 1, {u"bob"}),
             {u"Approve", u"Reject"});
    // Two receivers under policy 3, where the other flows have one receiver and policy 1.
    SaveFlow(sa, u"Shared", Node(2, u"Desk", {u"Done"}, 3, {u"bob", u"carol"}), {u"Done"});
    // Everyone gets 0x1 here in place of the default 0x7, so two of the three rights are withheld.
    SaveFlow(sa, u"Private", Node(2, u"Review", {u"Approve"}, 1, {u"bob"}), {u"Approve"}, 0x1);
}

// Opens a connection on the first call for an account and hands out the same one afterwards, so a
// test can call this freely. Accounts other than sa must follow the "<account>-pw" rule; sa has
// the server's own password.
CBPConnection& WebServerWorld::As(const std::string& account) {
    auto it = m_connections.find(account);
    if (it != m_connections.end()) return it->second;
    CBPConnection& c = m_connections[account];
    const std::string password = account == "sa" ? SaPassword() : account + "-pw";
    c.Open(u"127.0.0.1", CString::FromUtf8(account), CString::FromUtf8(password), Port(), 0);
    return c;
}

// Posts the Submit action of the Start node without form fields, as the given account, and returns
// the new task's identifier. It suits the flows without a form; StartPurchase does the same with
// fields.
LONG WebServerWorld::Start(const std::string& account, const char16_t* workflow) {
    CProcs made;
    const CTask task =
        CWorkflow(CString(u"Web"), CString(workflow))
            .Post(As(account), u"Submit", CFormFields(), u"", 0, u"", nullptr, &made);
    return task.TASK_ID;
}

// Looks as sa, so the answer does not depend on who takes part in the task. With several current
// steps the last in the list is returned, and with none, as once the task has ended, -1.
LONG WebServerWorld::CurrentStep(LONG taskId) {
    CTask task;
    task.Open(As("sa"), static_cast<DWORD>(taskId));
    CProcs steps;
    task.GetCurProcs(As("sa"), &steps);
    return steps.GetSize() > 0 ? steps[steps.GetSize() - 1].PRC_ID : -1;
}

// Has the server create the shape, then replaces the stored page with the test's own text. Pass
// newCategory as false for a further shape in a category that is already there, since it would
// otherwise be inserted again.
void WebServerWorld::AddForm(const char16_t* category, const char16_t* shape,
                             const std::string& text, bool newCategory) {
    client::CBPConnection& sa = As("sa");
    // New shapes are made from the server's form model.
    std::ofstream(m_server->Home() / "fmmodel.dat") << "<html>model</html>";
    client::CFormCat formCategory{CString(category)};
    if (newCategory) formCategory.Insert(sa);
    client::CVersion one(1);
    client::CFormShape formShape{CString(shape)};
    client::CForm().New(sa, formCategory, one, formShape);
    // The name must be the one the server gave the shape's file, with the version as four digits:
    // category "Purchase", version 1 and shape "request" make "Purchase__0001__request.asp".
    // Opening the stream empties the file, so nothing of the model page remains.
    std::ofstream(m_server->Home() / "Forms" /
                  (CString(category).ToUtf8() + "__0001__" + CString(shape).ToUtf8() + ".asp"))
        << text;
}

// A flow Start, Review, End whose nodes carry a form, with bob as the reviewer. The code below
// reaches nodes by index, 0 for Start and 1 for Review, so the order of the Add calls must stay.
void WebServerWorld::SaveFormFlow(const char16_t* name, const char16_t* formCat,
                                  const char16_t* shape, LONG everyone, bool authApprove,
                                  bool reviewForm, bool notify) {
    CWorkflow flow(CString(u"Web"), CString(name));
    CUserElements permissions;
    permissions.Add(Element(10, u"", everyone));
    flow.Insert(As("sa"), permissions, 0);
    CNodes nodes;
    nodes.Add(Node(1, u"Start", {u"Submit"}, 1, {}));
    nodes.Add(Node(2, u"Review", {u"Approve"}, 1, {u"bob"}));
    nodes.Add(Node(8, u"End", {}, 1, {}));
    // Review has the single action Approve, so index 0 is that action.
    if (authApprove) nodes[1].m_Actions[0].ACT_Auth = 1;
    // Added to the flags Node() has set: 0x78 becomes 0x7A.
    if (notify) nodes[1].NODE_Flag |= 0x2;  // SendMailToReceptor
    // Start always gets the form; Review gets it only with reviewForm, and End never does.
    for (int i = 0; i < (reviewForm ? 2 : 1); ++i) {
        nodes[i].NODE_FormCatName = CString(formCat);
        nodes[i].NODE_ShapeName = CString(shape);
    }
    CLinks links;
    links.Add(CLink(CString(u"Start"), CString(u"Submit"), CString(u"Review")));
    links.Add(CLink(CString(u"Review"), CString(u"Approve"), CString(u"End")));
    flow.SaveFlowDefine(As("sa"), nodes, links);
}

// ---------------------------------------------------------------------------------------------
namespace {

// The purchase form as the form designer saves it with the control's object: its fields post to
// PurchaseRequests and tell the control of each change.
constexpr char kPurchasePage[] =
    R"html(<html><head><meta charset="utf-8"><title>Purchase</title></head>
<body onload="Pelto1.onload()">
<object id="Pelto1" classid="clsid:FD961F30-8569-4F95-9D3B-D6ACBF46B26C">
<param name="BindTables" value="PurchaseRequests"></object>
<form name="mainform">
<p>Item to buy: <input type="text" name="Item" size="30" formDataTag="PurchaseRequests.Item"
 onchange="Pelto1.onchange()"></p>
<p>Amount: <input type="text" name="Amount" size="12" formDataTag="PurchaseRequests.Amount"
 onchange="Pelto1.onchange()"></p>
</form>
</body></html>
)html";

}  // namespace

// Must be applied to the options before the world is built from them, because the table is made by
// the server's setup SQL. The options are taken by value, so the caller's copy stays as it was,
// and statements already in the list keep their place before this one.
ServerProcessOptions WithPurchaseTable(ServerProcessOptions options) {
    options.setupSql.push_back(
        "CREATE TABLE PurchaseRequests (TaskID int NOT NULL, Item nvarchar(60), Amount money)");
    return options;
}

// The form is stored before the flow that names it. Only the Start node shows it, as reviewForm is
// false. The world needs the table of WithPurchaseTable for the posted fields.
void AddPurchaseFlow(WebServerWorld& world, LONG everyone) {
    world.AddForm(u"Purchase", u"request", kPurchasePage);
    world.SaveFormFlow(u"Purchase request", u"Purchase", u"request", everyone, false, false);
}

// Starts the flow of AddPurchaseFlow without a browser. The field names are the formDataTag values
// of the purchase page, table and column joined by a dot, so they must follow any change there.
LONG StartPurchase(WebServerWorld& world, const std::string& account, const char16_t* item,
                   const char16_t* amount, LONG priority) {
    client::CFormFields fields;
    fields.Add(client::CFormField(u"PurchaseRequests.Item", item, 1));
    fields.Add(client::CFormField(u"PurchaseRequests.Amount", amount, 1));
    client::CProcs made;
    const client::CTask task =
        client::CWorkflow(CString(u"Web"), CString(u"Purchase request"))
            .Post(world.As(account), u"Submit", fields, u"", priority, u"", nullptr, &made);
    return task.TASK_ID;
}

// ---------------------------------------------------------------------------------------------
WebTier::WebTier(WebServerWorld& world, const std::string& home, const std::string& reportDbcn,
                 const std::string& pathPrefix,
                 const std::function<void(web::WebAppOptions&)>& configure) {
    web::WebAppOptions options;
    options.config.serverHost = "127.0.0.1";
    options.config.serverPort = world.Port();
    options.config.home = home;
    options.config.reportConnectionString = reportDbcn;
    options.config.pathPrefix = pathPrefix;
    // The server process and the tier must hold the same key; WriteWebProfile gives this one to
    // the child program too.
    options.trustedKey = ServerProcess::kTrustedKey;
    options.formControlFolder = home + "/formcontrol";
    // The app reads the time through a pointer to the tier's own member, so a test can set the
    // time it sees.
    options.clock = &m_clock;
    // Runs after the defaults and before the app is made, so a test can override any of the values
    // above.
    if (configure) configure(options);
    m_app = std::make_unique<web::WebApp>(options);
    http::HttpServerOptions httpOptions;
    // Port 0 lets the system choose a free port, so that tiers can run side by side. The real
    // number is known only after Start, which is why the served address is set after it.
    httpOptions.port = 0;
    m_http = std::make_unique<http::HttpServer>(httpOptions);
    m_app->Register(*m_http);
    m_http->Start();
    m_app->SetServedAddress("http://127.0.0.1:" + std::to_string(m_http->Port()) + pathPrefix +
                            "/");
    m_app->Address().TellServer();  // as the program does once it serves
}

WebTier::~WebTier() {
    // Stopped here, while m_app still exists: the members are destroyed only after this body, and
    // the routes registered with the server lead into the app.
    m_http->Stop();
}

// ---------------------------------------------------------------------------------------------
std::string WriteWebProfile(const std::filesystem::path& folder, unsigned serverPort,
                            const std::string& more) {
    // The key goes into a file of its own, readable by the owner only, and the profile merely
    // names it.
    const std::filesystem::path key = folder / "web.key";
    ReplaceFileWithOwner(key, std::string(ServerProcess::kTrustedKey) + "\n", {.mode = 0600},
                         nullptr);
    const std::filesystem::path profile = folder / "tessaron.ini";
    // Both listeners use port 0, so a test learns the ports from what WebProcess reads in the
    // program's output. The extra text comes last and still belongs to the [TessaronWeb] section
    // unless it opens another; a MetricsListen in it suppresses the default line.
    std::ofstream(profile) << "[TessaronWeb]\nListen=127.0.0.1:0\nServerPort=" << serverPort
                           << "\nTrustedKeyFile=" << key.string()
                           << "\nHome=" << (folder / "home").string()
                           << "\n"
                           // Tests run side by side: each tier's metrics on a port of its own.
                           << (more.find("MetricsListen=") == std::string::npos
                                   ? "MetricsListen=127.0.0.1:0\n"
                                   : "")
                           << more;
    return profile.string();
}

// ---------------------------------------------------------------------------------------------
std::vector<http::HttpHeader> Browser::Headers() const {
    // Joins the stored cookies into one header, as in "a=1; b=2". With no cookies there is no
    // Cookie header at all, rather than an empty one.
    std::string cookie;
    for (const auto& [name, value] : m_cookies)
        cookie += (cookie.empty() ? "" : "; ") + name + "=" + value;
    if (cookie.empty()) return {};
    return {{"Cookie", cookie}};
}

// Get and Post pass their replies through here, which is how the browser's state follows the
// server. Attributes such as Path are dropped, so a cookie is sent to every target.
http::testing::TestResponse Browser::Keep(http::testing::TestResponse response) {
    for (const std::string& set : response.setCookies) {
        const size_t eq = set.find('=');
        const size_t end = set.find(';');
        const std::string name = set.substr(0, eq);
        // For "sid=abc; Path=/" eq is 3 and end is 7, so 7 - 3 - 1 = 3 characters are taken from
        // position 4: "abc". Without a semicolon the value runs to the end.
        const std::string value = set.substr(eq + 1, end == std::string::npos ? end : end - eq - 1);
        // A Max-Age of zero is the server's way to delete a cookie, so it leaves the store instead
        // of being kept with an empty value.
        if (set.find("Max-Age=0") != std::string::npos ||
            set.find("max-age=0") != std::string::npos)
            m_cookies.erase(name);
        else
            m_cookies[name] = value;
    }
    // A page without the field leaves the last token in place, so a test may load other pages
    // between reading a form and posting it.
    const std::string csrf = InputValue(response.body, "csrf");
    if (!csrf.empty()) m_csrf = csrf;
    const std::string token = InputValue(response.body, "token");
    if (!token.empty()) m_loginToken = token;
    return response;
}

http::testing::TestResponse Browser::Get(const std::string& target) {
    return Keep(m_client.Get(target, Headers()));
}

// Sends just the fields given. The kept csrf token is not added, so a test decides whether to
// include it.
http::testing::TestResponse Browser::Post(const std::string& target, const http::UrlPairs& fields) {
    return Keep(m_client.PostForm(target, fields, Headers()));
}

// The login page is fetched first because Keep takes the login token and any cookies from it; the
// post then sends both back.
http::testing::TestResponse Browser::Login(const std::string& account, const std::string& password,
                                           const std::string& next, const std::string& prefix) {
    Get(prefix + "/login");
    return Post(
        prefix + "/login",
        {{"token", m_loginToken}, {"account", account}, {"password", password}, {"next", next}});
}

std::string Browser::Cookie(const std::string& name) const {
    auto it = m_cookies.find(name);
    return it == m_cookies.end() ? std::string() : it->second;
}

// The cookies are copied when the stream is made, so a later login or logout of the browser does
// not change this connection. An empty origin leaves the header out.
BridgeStream::BridgeStream(std::uint16_t port, const Browser& browser, const std::string& ticket,
                           const std::string& origin) {
    std::vector<http::HttpHeader> headers = browser.Headers();
    if (!origin.empty()) headers.push_back({"Origin", origin});
    m_socket = std::make_unique<http::testing::WebSocketTestClient>("127.0.0.1", port,
                                                                    "/bridge?t=" + ticket, headers);
}

// Reports errors as errno values, 0 for success, and lets no exception of the socket out. Each
// call becomes one binary message.
int BridgeStream::SendAll(const BYTE* data, std::size_t size) {
    if (!m_socket) return EBADF;
    try {
        m_socket->SendBinary(std::string(reinterpret_cast<const char*>(data), size));
        return 0;
    } catch (const std::exception&) {
        return EPIPE;
    }
}

// Turns messages into a byte stream: what does not fit the caller's buffer waits in m_pending. A
// message of 10 bytes read with a size of 4 comes back as 4, 4 and 2, and only the next call waits
// for a new message.
std::ptrdiff_t BridgeStream::Receive(BYTE* data, std::size_t size, int* error) {
    if (!m_socket) {
        *error = EBADF;
        return -1;
    }
    if (m_pending.empty()) {
        try {
            m_pending = m_socket->Receive();
        } catch (const std::exception&) {
            return 0;  // the bridge closed the socket
        }
    }
    const size_t n = std::min(size, m_pending.size());
    std::memcpy(data, m_pending.data(), n);
    m_pending.erase(0, n);
    return static_cast<std::ptrdiff_t>(n);
}

// May be called repeatedly. Once the socket is gone, SendAll and Receive answer EBADF.
void BridgeStream::Close() {
    if (!m_socket) return;
    try {
        m_socket->Close();
    } catch (const std::exception&) {
    }
    m_socket.reset();
}

// Writes the upgrade request by hand, so a test can send any cookie or origin and see the raw
// reply, refusals included. Unlike BridgeStream it sends both headers even when they are empty.
std::string RawBridgeUpgrade(std::uint16_t port, const std::string& cookie,
                             const std::string& ticket, const std::string& origin) {
    http::testing::HttpTestClient client("127.0.0.1", port);
    const std::string host = "127.0.0.1:" + std::to_string(port);
    return client.SendRaw("GET /bridge?t=" + ticket + " HTTP/1.1\r\nHost: " + host +
                          "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                          "Sec-WebSocket-Version: 13\r\nOrigin: " +
                          origin + "\r\nCookie: " + cookie + "\r\n\r\n");
}

// Takes the text between "/bridge?t=" and the next double quote, at its first place in the page;
// empty when the page has no such address.
std::string PageTicket(const std::string& html) {
    const std::string key = "/bridge?t=";
    const size_t at = html.find(key);
    if (at == std::string::npos) return std::string();
    const size_t start = at + key.size();
    return html.substr(start, html.find('"', start) - start);
}

// Finds the field only where value follows name directly, separated by one space. The text is
// returned as it stands in the page, with entities not decoded, and a missing field and an empty
// value both give an empty string.
std::string InputValue(const std::string& html, const std::string& name) {
    const std::string key = "name=\"" + name + "\" value=\"";
    const size_t at = html.find(key);
    if (at == std::string::npos) return std::string();
    const size_t start = at + key.size();
    const size_t end = html.find('"', start);
    return end == std::string::npos ? std::string() : html.substr(start, end - start);
}

// Overlapping places count too, as the search resumes one character further: "aa" occurs twice in
// "aaa".
size_t Count(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

// ---------------------------------------------------------------------------------------------
namespace {

// WebProcess waits for this text and reads the address right behind it, so it must match what the
// program prints.
constexpr const char* kServingMark = "tessaron-web serving on ";

// Without INVOCATION_ID the program takes itself to run in the foreground.
const ChildOptions kForeground{.environment = {"INVOCATION_ID"}};

}  // namespace

// Returns only once the program says it serves, so its ports can be used at once. A program that
// does not get there within 60 seconds is stopped, and its output goes into the exception.
WebProcess::WebProcess(const std::string& profile)
    : m_child(std::vector<std::string>{TESSARON_WEB, "--profile", profile}, kForeground) {
    if (!m_child.ReadUntil(kServingMark, std::chrono::seconds(60))) {
        m_child.Stop();
        throw std::runtime_error("tessaron-web did not start:\n" + m_child.Output());
    }
    const std::string text = m_child.Output();
    m_address = text.substr(text.find(kServingMark) + std::strlen(kServingMark));
    m_address = m_address.substr(0, m_address.find('\n'));
    // The port follows the last colon, so colons earlier in the address do no harm; atoi stops at
    // the first character that is not a digit.
    const size_t colon = m_address.rfind(':');
    m_port = static_cast<std::uint16_t>(std::atoi(m_address.c_str() + colon + 1));
    constexpr const char* kMetricsMark = " metrics on 127.0.0.1:";
    if (const size_t metrics = text.find(kMetricsMark); metrics != std::string::npos)
        m_metricsPort = static_cast<std::uint16_t>(
            std::atoi(text.c_str() + metrics + std::strlen(kMetricsMark)));
    // Comes after the parsing. From here on the output is still read, so a full pipe cannot block
    // the program.
    m_child.DrainInBackground();
}

int WebProcess::Stop() {
    return m_child.Stop();
}

// For runs that are expected to end by themselves. The output is read to its end before waiting,
// since a child blocked on a full pipe would never exit. It is appended to what the caller's
// string already holds.
int WebProcess::Run(const std::string& profile, std::string& output) {
    ChildProcess child({TESSARON_WEB, "--profile", profile}, kForeground);
    child.ReadAll();
    output += child.Output();
    return child.Wait();
}

// ---------------------------------------------------------------------------------------------
// Driver and Chromium

namespace {

// Finds the first field of that name at any depth, and only if its value is a string:
// {"value":true} gives an empty string, as does a missing field. The value ends at the next double
// quote and escapes are not decoded.
std::string JsonField(const std::string& json, const std::string& name) {
    std::smatch m;
    if (std::regex_search(json, m, std::regex("\"" + name + "\"\\s*:\\s*\"([^\"]*)\"")))
        return m[1];
    return std::string();
}

// A JSON string literal of the text.
std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        // A raw line break is not allowed inside a JSON string, and the scripts passed to Execute
        // may span lines.
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out + "\"";
}

}  // namespace

// The port is picked before the child starts because it goes on the command line; m_port must
// therefore be set before m_child is made.
Driver::Driver() : m_port(static_cast<std::uint16_t>(FreeLoopbackPort())) {
    m_child = std::make_unique<ChildProcess>(
        std::vector<std::string>{kDriver, "--port=" + std::to_string(m_port)});
    // Ready once it says so.
    if (!m_child->ReadUntil("started successfully", std::chrono::seconds(60))) {
        m_child->Stop();
        throw std::runtime_error("chromedriver did not start: " + m_child->Output());
    }
    m_child->DrainInBackground();
}

Chromium::Chromium(std::uint16_t driverPort, const std::filesystem::path& profile,
                   const std::string& language)
    : m_client("127.0.0.1", driverPort) {
    // These are the elements of a JSON array, already quoted, which the session request below
    // wraps in brackets. Each browser has its own profile folder, so cookies are not shared
    // between them.
    std::string args =
        "\"--headless\",\"--no-sandbox\",\"--disable-gpu\",\"--disable-quic\",\"--no-first-"
        "run\","
        "\"--disable-background-networking\",\"--disable-component-update\",\"--disable-sync\","
        "\"--user-data-dir=" +
        profile.string() + "\"";
    if (!language.empty())
        args += ",\"--lang=" + language + "\",\"--accept-lang=" + language + "\"";
    const std::string reply = Call("POST", "/session",
                                   "{\"capabilities\":{\"alwaysMatch\":{\"browserName\":\"chrome\","
                                   "\"goog:chromeOptions\":{\"binary\":\"" +
                                       std::string(kChromium) + "\",\"args\":[" + args + "]}}}}");
    m_session = JsonField(reply, "sessionId");
    // Throwing here leaves no session behind to delete, and the driver's reply tells why the
    // browser did not start.
    if (m_session.empty()) throw std::runtime_error("no WebDriver session: " + reply);
    // Find waits for its element while a page is still loading (a click's page on a busy
    // machine), rather than the test guessing a time.
    Call("POST", Path("/timeouts"), "{\"implicit\":30000}");
}

Chromium::~Chromium() {
    if (!m_session.empty()) Call("DELETE", "/session/" + m_session, "");
}

void Chromium::Open(const std::string& url) {
    Call("POST", Path("/url"), "{\"url\":\"" + url + "\"}");
}

std::string Chromium::Url() {
    return JsonField(Call("GET", Path("/url"), ""), "value");
}

// The selector is put into the JSON as written, so it must hold no double quote or backslash:
// input[name=account] works. The reply's long field name is the fixed key WebDriver uses for an
// element reference. Type and Click look the element up anew on each call, so no reference
// outlives a page change.
std::string Chromium::Find(const std::string& css) {
    const std::string reply =
        Call("POST", Path("/element"), "{\"using\":\"css selector\",\"value\":\"" + css + "\"}");
    const std::string id = JsonField(reply, "element-6066-11e4-a52e-4f735466cecf");
    if (id.empty()) throw std::runtime_error("no element " + css + ": " + reply);
    return id;
}

void Chromium::Type(const std::string& css, const std::string& text) {
    Call("POST", Path("/element/" + Find(css) + "/value"), "{\"text\":\"" + text + "\"}");
}

void Chromium::Click(const std::string& css) {
    Call("POST", Path("/element/" + Find(css) + "/click"), "{}");
}

// Only a string result comes through; a script that returns a number or null gives an empty
// string. So does a WebDriver error, whose value is an object: WorkListPath and PanelText take
// that as the sign to wait again. With async the script ends by calling its last argument.
std::string Chromium::Execute(const std::string& script, bool async) {
    const std::string reply = Call("POST", Path(async ? "/execute/async" : "/execute/sync"),
                                   "{\"script\":" + JsonString(script) + ",\"args\":[]}");
    return JsonField(reply, "value");
}

void Chromium::SetWindowSize(int width, int height) {
    Call("POST", Path("/window/rect"),
         "{\"width\":" + std::to_string(width) + ",\"height\":" + std::to_string(height) + "}");
}

std::string Chromium::Screenshot() {
    // The reply is large: its one string value is cut out by hand, not by a regular expression.
    const std::string reply = Call("GET", Path("/screenshot"), "");
    const std::string key = "\"value\":\"";
    const size_t start = reply.find(key);
    // Stays npos when the key was not found, so one test below covers both a missing start and a
    // missing end.
    const size_t end = start == std::string::npos ? start : reply.find('"', start + key.size());
    if (end == std::string::npos)
        throw std::runtime_error("no screenshot: " + reply.substr(0, 200));
    std::string png;
    unsigned bits = 0;
    int count = 0;
    for (size_t i = start + key.size(); i < end; ++i) {
        const char ch = reply[i];
        if (ch == '\\') {
            ++i;  // an escaped character of the JSON text: none of the picture's
            continue;
        }
        int value = -1;
        if (ch >= 'A' && ch <= 'Z') value = ch - 'A';
        if (ch >= 'a' && ch <= 'z') value = ch - 'a' + 26;
        if (ch >= '0' && ch <= '9') value = ch - '0' + 52;
        if (ch == '+') value = 62;
        if (ch == '/') value = 63;
        if (value < 0) continue;  // padding
        // Each base64 character adds 6 bits, and a byte is taken off the top once 8 are there. For
        // "TWFu", T is 19 and W is 22: 19 * 64 + 22 = 1238 with 12 bits, and 1238 >> 4 is 77, the
        // letter M, leaving 4 bits for the next byte. Older bits stay in the variable, hence the
        // mask.
        bits = (bits << 6) | static_cast<unsigned>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            png += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return png;
}

// Both arguments are JavaScript expressions, checked in the page once per animation frame. The
// answer is wrapped in String() because Execute passes on strings only. An empty result can also
// mean that the script timed out or the page was left.
std::string WaitFor(Chromium& browser, const std::string& condition, const std::string& answer) {
    return browser.Execute(
        "const done = arguments[arguments.length - 1];"
        "const check = () => { if (" +
            condition + ") done(String(" + answer +
            ")); else requestAnimationFrame(check); };"
            "check();",
        true);
}

std::string DialogText(Chromium& browser) {
    return WaitFor(browser, "document.querySelector('dialog.tessaron-box')",
                   "document.querySelector('dialog.tessaron-box').textContent");
}

// The box must already be open, as after DialogText. It is marked before the click so that the
// wait below is for this box to go, not for another one the answer may bring up. The tick is set
// before the button is pressed; false leaves the checkbox as it is. The caption must equal the
// button's whole text.
void AnswerDialog(Chromium& browser, const std::string& caption, bool tick) {
    browser.Execute(
        "const d = document.querySelector('dialog.tessaron-box');"
        "d.setAttribute('data-answered', '1');"
        "const c = d.querySelector('input[type=checkbox]'); if (c && " +
        std::string(tick ? "true" : "false") +
        ") c.checked = true;"
        "for (const b of d.querySelectorAll('button')) if (b.textContent === '" +
        caption +
        "') { b.click(); break; }"
        "return '';");
    WaitFor(browser, "!document.querySelector('dialog[data-answered]')", "''");
}

// The HTTP status is not looked at: a failed command returns its error text like any other reply,
// and callers that care, such as Find, check for the field they need.
std::string Chromium::Call(const std::string& method, const std::string& path,
                           const std::string& body) {
    return m_client.Send(method, path, body, body.empty() ? "" : "application/json").body;
}

}  // namespace tessaron::testing
