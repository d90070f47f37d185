// Test support of the web tier: a kaServer program with the accounts and workflows the web tests
// use, tessaron-web's routes in-process on a loopback port with a clock the test moves, and a
// browser that keeps its cookies and reads the tokens of the forms it was sent.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/client/BPConnection.h"
#include "foundation/client/Workflow.h"
#include "platform/fs/testing/TempFolder.h"
#include "platform/http/HttpServer.h"
#include "platform/http/testing/HttpTestClient.h"
#include "platform/stream/ByteStream.h"
#include "platform/time/Clock.h"
#include "tests/testing/ServerProcess.h"
#include "web/server/WebApp.h"

namespace tessaron::testing {

// kaServer with users alice, bob, carol and dave (password "<account>-pw", dave holds the users
// right) and the workflows Web\Leave (Start --Submit--> Review for bob --Approve/Reject--> End)
// and Web\Shared (Start --Submit--> Desk shared by bob and carol --Done--> End), which everyone
// may start, read and trace, and Web\Private (as Leave), which everyone may only start.
class WebServerWorld {
public:
    explicit WebServerWorld(const ServerProcessOptions& options = {});

    ServerProcess& Server() { return *m_server; }
    unsigned Port() const { return m_server->Port(); }
    // A client-library connection of the account (its password), opened on first use.
    client::CBPConnection& As(const std::string& account);
    const std::string& SaPassword() const { return m_server->SaPassword(); }
    // Starts a task of Web\<workflow> for the account; its id.
    LONG Start(const std::string& account, const char16_t* workflow);
    // The id of the task's latest current step (the one a page acts on), -1 when it has none.
    LONG CurrentStep(LONG taskId);
    // Makes version 1 of the form `category` (the category too when `newCategory`) with the shape
    // `shape`, whose stored page is `text` (category__0001__shape.asp in the server's Forms).
    void AddForm(const char16_t* category, const char16_t* shape, const std::string& text,
                 bool newCategory = true);
    // Saves Web\<name>: Start --Submit--> Review for bob --Approve--> End, both steps with the
    // form of category `formCat` and shape `shape` (`reviewForm` false: the start step only);
    // every account has the rights `everyone` (0x1 start, 0x2 read, 0x4 trace).
    // `authApprove`: Approve demands the password. `notify`: Review's handler gets a notice mail.
    void SaveFormFlow(const char16_t* name, const char16_t* formCat, const char16_t* shape,
                      LONG everyone, bool authApprove = false, bool reviewForm = true,
                      bool notify = false);

private:
    std::unique_ptr<ServerProcess> m_server;
    std::map<std::string, client::CBPConnection> m_connections;
};

// The purchase request of the pages' tests: the table PurchaseRequests (TaskID, Item, Amount),
// the form Purchase (version 1, shape "request", file kPurchaseForm) that binds it with the
// control's panel, and the workflow Web\Purchase request, whose start step has that form and
// whose Review step (bob's) has none.
inline constexpr char kPurchaseForm[] = "Purchase__0001__request.asp";
// The options of a world with the purchase table (added to `options`).
ServerProcessOptions WithPurchaseTable(ServerProcessOptions options = {});
// The form and the workflow; every account has the rights `everyone` on it.
void AddPurchaseFlow(WebServerWorld& world, LONG everyone);
// A purchase request the account starts through the client library with the form's values; its
// task's id.
LONG StartPurchase(WebServerWorld& world, const std::string& account, const char16_t* item,
                   const char16_t* amount, LONG priority = 0);

// The web tier's clock in tests: today stands at 2024-03-10 12:00 (the reports' periods); the
// steady time is the machine's, moved on by Advance.
class WebTierClock : public RuntimeClock {
public:
    COleDateTime Now() const override { return COleDateTime(2024, 3, 10, 12, 0, 0); }
    SteadyTime Steady() const override {
        return std::chrono::steady_clock::now() + m_offset.load();
    }
    void Advance(std::chrono::seconds by) { m_offset.store(m_offset.load() + by); }

private:
    std::atomic<std::chrono::steady_clock::duration> m_offset{};
};

// The web tier's routes on a loopback port, over the server of a world; kaServer is told the
// tier's public address once it serves.
class WebTier {
public:
    // `configure` may change the tier's options before it starts.
    WebTier(WebServerWorld& world, const std::string& home, const std::string& reportDbcn = {},
            const std::string& pathPrefix = {},
            const std::function<void(web::WebAppOptions&)>& configure = {});
    ~WebTier();

    std::uint16_t Port() const { return m_http->Port(); }
    // Moves the tier's clock (sessions and the login throttle).
    void Advance(std::chrono::seconds by) { m_clock.Advance(by); }
    web::WebApp& App() { return *m_app; }

private:
    WebTierClock m_clock;
    std::unique_ptr<web::WebApp> m_app;
    std::unique_ptr<http::HttpServer> m_http;
};

// tessaron-web as a program of its own, started with a profile; ready once it says where it
// serves. Stopped (SIGTERM) by its process id when the object goes.
class WebProcess {
public:
    // Throws std::runtime_error, with what the program printed, when it ends or says nothing
    // within a minute.
    explicit WebProcess(const std::string& profile);
    WebProcess(const WebProcess&) = delete;
    WebProcess& operator=(const WebProcess&) = delete;

    std::uint16_t Port() const { return m_port; }
    pid_t Pid() const { return m_child.Pid(); }
    const std::string& Address() const { return m_address; }
    // Where its metrics and health checks are served; 0 when it serves none.
    std::uint16_t MetricsPort() const { return m_metricsPort; }
    // Stops the program; its exit code (-1 when it did not exit by itself after SIGTERM).
    int Stop();

    // Runs the program with the profile to its end; its exit code and output.
    static int Run(const std::string& profile, std::string& output);

private:
    ChildProcess m_child;
    std::uint16_t m_port = 0;
    std::uint16_t m_metricsPort = 0;
    std::string m_address;
};

// Writes a profile for tessaron-web into `folder`, beside its key file (readable by its owner
// only): a free loopback port, kaServer at `serverPort`, the home beneath the folder, then the
// lines `more` of section TessaronWeb ("Key=Value\n" each). The profile's path.
std::string WriteWebProfile(const std::filesystem::path& folder, unsigned serverPort,
                            const std::string& more = {});

// A browser: one HTTP client whose cookies live across requests.
class Browser {
public:
    explicit Browser(std::uint16_t port, bool tls = false) : m_client("127.0.0.1", port, tls) {}

    http::testing::TestResponse Get(const std::string& target);
    http::testing::TestResponse Post(const std::string& target, const http::UrlPairs& fields);
    // GET /login, then posts the account and password with the form's token.
    http::testing::TestResponse Login(const std::string& account, const std::string& password,
                                      const std::string& next = {}, const std::string& prefix = {});
    // The CSRF token of the last page that had one.
    const std::string& Csrf() const { return m_csrf; }
    std::string Cookie(const std::string& name) const;
    // The Cookie header this browser sends.
    std::vector<http::HttpHeader> Headers() const;
    void SetCookie(const std::string& name, const std::string& value) { m_cookies[name] = value; }

private:
    http::testing::TestResponse Keep(http::testing::TestResponse response);

    http::testing::HttpTestClient m_client;
    std::map<std::string, std::string> m_cookies;
    std::string m_csrf;
    std::string m_loginToken;
};

// A form page's link to the tier's bridge: the wire's bytes over a WebSocket, as the page's
// control sends them, for the client library (CBPConnection's attached stream).
class BridgeStream : public ByteStream {
public:
    // Opens /bridge?t=<ticket> with the browser's cookies and the Origin given; throws
    // std::runtime_error when the upgrade is refused.
    BridgeStream(std::uint16_t port, const Browser& browser, const std::string& ticket,
                 const std::string& origin);
    int SendAll(const BYTE* data, std::size_t size) override;
    std::ptrdiff_t Receive(BYTE* data, std::size_t size, int* error) override;
    void Close() override;

private:
    std::unique_ptr<http::testing::WebSocketTestClient> m_socket;
    std::string m_pending;
};

// The upgrade to the bridge sent by hand: the status line and body of the tier's answer.
std::string RawBridgeUpgrade(std::uint16_t port, const std::string& cookie,
                             const std::string& ticket, const std::string& origin);

// The ticket of a served form page (empty when it has none).
std::string PageTicket(const std::string& html);

// Debian's chromium and chromedriver, which the browser tests drive (skipped without them).
inline constexpr char kChromium[] = "/usr/bin/chromium";
inline constexpr char kDriver[] = "/usr/bin/chromedriver";

// chromedriver on a port of its own, stopped by its process id.
class Driver {
public:
    Driver();
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    std::uint16_t Port() const { return m_port; }

private:
    std::uint16_t m_port = 0;
    std::unique_ptr<ChildProcess> m_child;
};

// A WebDriver session of headless chromium (as root: --no-sandbox), with its profile folder;
// `language` (as "de-DE"): the browser's language, which its pages are asked for.
class Chromium {
public:
    Chromium(std::uint16_t driverPort, const std::filesystem::path& profile,
             const std::string& language = {});
    ~Chromium();
    Chromium(const Chromium&) = delete;
    Chromium& operator=(const Chromium&) = delete;

    void Open(const std::string& url);
    std::string Url();
    // The element the CSS selector finds first, waiting (at most 30 s) while there is none yet;
    // throws when there is none.
    std::string Find(const std::string& css);
    void Type(const std::string& css, const std::string& text);
    void Click(const std::string& css);
    // Runs the script in the page; the text of what it returns (a string result, as the script
    // gives it). `async`: the script ends by calling its last argument with the result, within
    // the session's script time-out (30 s).
    std::string Execute(const std::string& script, bool async = false);
    // Sets the window's size (in headless mode the page's viewport).
    void SetWindowSize(int width, int height);
    // A picture (PNG) of what the window shows.
    std::string Screenshot();

private:
    std::string Path(const std::string& rest) const { return "/session/" + m_session + rest; }
    std::string Call(const std::string& method, const std::string& path, const std::string& body);

    http::testing::HttpTestClient m_client;
    std::string m_session;
};

// Waits in the page (no sleep in the test) until the script's condition holds, then answers the
// text of `answer` (empty when it does not hold within the script time-out).
std::string WaitFor(Chromium& browser, const std::string& condition, const std::string& answer);
// The text of the form control's dialog once it shows.
std::string DialogText(Chromium& browser);
// Answers the control's dialog with its button of that caption (after ticking its check box, if
// asked) and waits until it has gone.
void AnswerDialog(Chromium& browser, const std::string& caption, bool tick = false);

// The value of the first input named `name` in the HTML ("" when none).
std::string InputValue(const std::string& html, const std::string& name);
// How often `needle` occurs in `text`.
size_t Count(const std::string& text, const std::string& needle);

}  // namespace tessaron::testing
