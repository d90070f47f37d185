// The server over loopback, plain and TLS, with a small client.
#include "platform/http/HttpServer.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <stdlib.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "platform/fs/testing/TempFolder.h"
#include "platform/http/testing/HttpTestClient.h"
#include "platform/net/SocketStream.h"

namespace tessaron::http {
namespace {

using testing::HttpTestClient;
using testing::SlowClients;
using testing::TestResponse;
using testing::WebSocketTestClient;

// Sets name, value and path and leaves the other attributes at the struct's defaults. The first
// case of the next test pins those defaults: HttpOnly and SameSite=Lax are written, Secure and
// Max-Age are not.
HttpCookie Cookie(std::string name, std::string value, std::string path = "/") {
    HttpCookie c;
    c.name = std::move(name);
    c.value = std::move(value);
    c.path = std::move(path);
    return c;
}

TEST(HttpCookie, HeaderValueCarriesTheAttributes) {
    struct Case {
        HttpCookie cookie;
        std::string header;
    };
    HttpCookie plain = Cookie("KalumbraWeb", "ab12");
    HttpCookie secure = plain;
    secure.secure = true;
    // Removing a cookie means an empty value together with Max-Age=0. The zero has to appear in
    // the header, so an age of 0 must stay distinct from an age that was not set, which writes
    // nothing.
    HttpCookie removed = plain;
    removed.value.clear();
    removed.maxAgeSeconds = 0;
    // The opposite of the defaults: with httpOnly off and SameSite::Unset both attributes vanish
    // from the header, while a positive age is written as it stands.
    HttpCookie loose = Cookie("t", "1", "/app");
    loose.httpOnly = false;
    loose.sameSite = SameSite::Unset;
    loose.maxAgeSeconds = 60;
    const Case kCases[] = {
        {plain, "KalumbraWeb=ab12; Path=/; HttpOnly; SameSite=Lax"},
        {secure, "KalumbraWeb=ab12; Path=/; Secure; HttpOnly; SameSite=Lax"},
        {removed, "KalumbraWeb=; Path=/; Max-Age=0; HttpOnly; SameSite=Lax"},
        {loose, "t=1; Path=/app; Max-Age=60"},
    };
    for (const Case& c : kCases) EXPECT_EQ(c.cookie.HeaderValue(), c.header);
}

// The checks sit at different points. A cookie can be filled with any text and throws when
// HeaderValue() builds the header, whereas AddHeader() and Redirect() throw at the call itself. A
// CR LF in a value would otherwise begin a header line of its own, and a ";" would begin another
// cookie attribute.
TEST(HttpCookie, TextsThatWouldSplitTheHeaderAreRefused) {
    const HttpCookie kBad[] = {
        Cookie("a b", "1"),
        Cookie("", "1"),
        Cookie("a;b", "1"),
        Cookie("a", "x;Secure"),
        Cookie("a", "x\r\nSet-Cookie: b=2"),
        Cookie("a", "x y"),
        Cookie("a", "\"q\""),
        Cookie("a", "1", "/;Domain=evil"),
    };
    for (const HttpCookie& c : kBad)
        EXPECT_THROW(c.HeaderValue(), std::invalid_argument) << c.name << "=" << c.value;
    HttpResponse r;
    EXPECT_THROW(r.AddHeader("X-A", "1\r\nX-B: 2"), std::invalid_argument);
    // A colon in the name would move the border between name and value, so names are checked as
    // well as values.
    EXPECT_THROW(r.AddHeader("X-A: 1", "2"), std::invalid_argument);
    EXPECT_THROW(r.Redirect("/x\nSet-Cookie: a=1"), std::invalid_argument);
}

// A self-signed certificate and key for 127.0.0.1 in a temporary folder.
class TempCertificate {
public:
    TempCertificate() {
        EVP_PKEY* key = EVP_EC_gen("P-256");
        X509* cert = X509_new();
        // The version field counts from zero, so 2 means an X.509 v3 certificate.
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        // Validity begins a minute in the past, so a certificate used in the second it was made is
        // already valid; it ends an hour ahead.
        X509_gmtime_adj(X509_getm_notBefore(cert), -60);
        X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
        X509_set_pubkey(cert, key);
        // This pointer belongs to the certificate: entries added through it land in the subject
        // directly, and it must not be freed on its own.
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
        // Issuer equal to subject is what makes the certificate self-signed. It has to be set
        // before X509_sign, as the signature covers the names, the dates and the public key; a
        // later change would invalidate it.
        X509_set_issuer_name(cert, name);
        X509_sign(cert, key, EVP_sha256());
        FILE* f = std::fopen(CertFile().c_str(), "w");
        PEM_write_X509(f, cert);
        std::fclose(f);
        f = std::fopen(KeyFile().c_str(), "w");
        // No cipher and no passphrase: the key is written unencrypted, so it can be loaded without
        // a password prompt.
        PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
        std::fclose(f);
        // X509_set_pubkey took its own reference to the key, so the certificate and the key are
        // each released here once.
        X509_free(cert);
        EVP_PKEY_free(key);
    }
    std::string CertFile() const { return (m_folder / "cert.pem").string(); }
    std::string KeyFile() const { return (m_folder / "key.pem").string(); }

private:
    // Both file paths derive from this folder, so a test keeps the object alive at least until the
    // server has started with them.
    tessaron::testing::TempFolder m_folder{"http"};
};

// What the echo route saw of a request.
std::string Describe(const HttpRequest& r) {
    // The query is shown raw here and decoded in the Q[...] pairs below, so one string lets a test
    // compare both forms. An empty list adds nothing: a missing F[...] in an expected text means
    // that no form field arrived.
    std::string out =
        r.method + " " + r.path + " q=" + r.query + " peer=" + r.peer + (r.secure ? " tls" : "");
    for (const UrlPair& p : r.queryPairs) out += " Q[" + p.key + "=" + p.value + "]";
    for (const UrlPair& p : r.form) out += " F[" + p.key + "=" + p.value + "]";
    for (const UrlPair& p : r.cookies) out += " C[" + p.key + "=" + p.value + "]";
    return out;
}

// Tests call StartServer() for the common routes and a matching client. Those that need other
// routes or hooks build m_server themselves, and there m_client stays null, so they create their
// own clients.
class HttpServerTest : public ::testing::Test {
protected:
    // Takes the options by value and overwrites two of them, onError and maxBodyBytes, whatever
    // the caller set; the rest pass through unchanged.
    void StartServer(HttpServerOptions options = {}) {
        options.onError = [this](const std::string& text) {
            // Errors are reported from the server's side while the test reads the list from its
            // own thread, so both take this mutex.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_errors.push_back(text);
        };
        // Small enough that a test can exceed it cheaply: the bodies of 5000 and 0x1400 (5120)
        // bytes used below are both over 4096.
        options.maxBodyBytes = 4096;
        m_server = std::make_unique<HttpServer>(options);
        // The same path is registered for GET and POST, which is also what the Allow header of a
        // 405 is checked against.
        m_server->Route("GET", "/echo",
                        [](const HttpRequest& r, HttpResponse& out) { out.body = Describe(r); });
        m_server->Route("POST", "/echo",
                        [](const HttpRequest& r, HttpResponse& out) { out.body = Describe(r); });
        // The three /files routes overlap on purpose and are registered from the least to the most
        // specific. If the first match won, /files/deep/b would be answered with "files", so the
        // expected "deep" shows that the choice goes by length.
        m_server->RoutePrefix("GET", "/files/", [](const HttpRequest& r, HttpResponse& out) {
            out.body = "files " + r.path;
        });
        m_server->RoutePrefix("GET", "/files/deep/", [](const HttpRequest& r, HttpResponse& out) {
            out.body = "deep " + r.path;
        });
        m_server->Route("GET", "/files/exact",
                        [](const HttpRequest&, HttpResponse& out) { out.body = "exact"; });
        // One reply uses status, content type, an extra header, a cookie and a body together. The
        // cookie copies `secure` from the request, so the same route yields a Secure cookie over
        // TLS and one without it over plain HTTP.
        m_server->Route("GET", "/login", [](const HttpRequest& r, HttpResponse& out) {
            out.status = 429;
            out.contentType = "text/plain";
            out.AddHeader("Retry-After", "7");
            HttpCookie c = Cookie("KalumbraWeb", "0123abcd");
            c.secure = r.secure;
            out.cookies.push_back(c);
            out.body = "wait";
        });
        m_server->Route("GET", "/go", [](const HttpRequest&, HttpResponse& out) {
            out.Redirect("/login?next=%2Fgo");
        });
        // The text of the exception is to reach onError but not the client; the failure test looks
        // for it on both sides.
        m_server->Route("GET", "/throws", [](const HttpRequest&, HttpResponse&) -> void {
            throw std::runtime_error("secret detail");
        });
        // The handler itself returns normally; the failure comes afterwards, when the bad cookie
        // value is turned into a header. It must still end as a 500 with neither the cookie nor
        // this body sent.
        m_server->Route("GET", "/badcookie", [](const HttpRequest&, HttpResponse& out) {
            out.cookies.push_back(Cookie("a", "x;y"));
            out.body = "never";
        });
        m_server->Start();
        m_client =
            std::make_unique<HttpTestClient>("127.0.0.1", m_server->Port(), m_server->IsSecure());
    }

    std::unique_ptr<HttpServer> m_server;
    std::unique_ptr<HttpTestClient> m_client;
    std::mutex m_mutex;
    std::vector<std::string> m_errors;
};

TEST_F(HttpServerTest, RequestPartsArriveDecodedAndInOrder) {
    StartServer();
    EXPECT_NE(m_server->Port(), 0);
    // %6F is "o", so the route is found by the decoded path. In the pairs "+" becomes a space and
    // %26 becomes "&" without splitting the pair, the repeated key b is kept twice in its place,
    // and "flag" without "=" has an empty value. The two Cookie headers are joined in order, and
    // the quotes around q are dropped.
    TestResponse r =
        m_client->Get("/ech%6F?b=2&a=x+y%26&b=3&flag",
                      {{"Cookie", "KalumbraWeb=abc; other=\"q\""}, {"Cookie", "third=3"}});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.Header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(r.body,
              "GET /echo q=b=2&a=x+y%26&b=3&flag peer=127.0.0.1 Q[b=2] Q[a=x y&] Q[b=3] Q[flag=] "
              "C[KalumbraWeb=abc] C[other=q] C[third=3]");

    // The value a&b=c contains both form separators, so it comes back whole only if it is encoded
    // on sending and split before it is decoded. Query pairs stay in Q and do not mix with the
    // form pairs in F.
    r = m_client->PostForm("/echo?q=1", {{"name", "Zhang San"}, {"memo", "a&b=c"}, {"csrf", "t"}});
    EXPECT_EQ(r.body,
              "POST /echo q=q=1 peer=127.0.0.1 Q[q=1] F[name=Zhang San] F[memo=a&b=c] F[csrf=t]");

    // The line break inside the memo is part of the value; the CR LF just before a boundary
    // belongs to the boundary. The second part has a filename, and such a part is left out of the
    // form fields.
    const std::string multipart =
        "--XyZ\r\nContent-Disposition: form-data; name=\"memo\"\r\n\r\nline1\r\nline2\r\n"
        "--XyZ\r\nContent-Disposition: form-data; name=\"up\"; filename=\"a.txt\"\r\n\r\nfile "
        "body\r\n"
        "--XyZ--\r\n";
    r = m_client->Send("POST", "/echo?q=1", multipart, "multipart/form-data; boundary=XyZ");
    EXPECT_EQ(r.body, "POST /echo q=q=1 peer=127.0.0.1 Q[q=1] F[memo=line1\r\nline2]");
}

TEST_F(HttpServerTest, RoutesPickExactThenLongestPrefixAndRefuseOthers) {
    StartServer();
    struct Case {
        std::string method;
        std::string target;
        int status;
        std::string body;
    };
    // "/files" lacks the final slash of the prefix and so matches nothing. A path without a route
    // gives 404, but a known path with the wrong method gives 405. HEAD is answered by the GET
    // route with the body left out.
    const Case kCases[] = {
        {"GET", "/files/a.txt", 200, "files /files/a.txt"},
        {"GET", "/files/deep/b", 200, "deep /files/deep/b"},
        {"GET", "/files/exact", 200, "exact"},
        {"GET", "/files", 404, "404 Not Found\n"},
        {"GET", "/nowhere", 404, "404 Not Found\n"},
        {"DELETE", "/echo", 405, "405 Method Not Allowed\n"},
        {"HEAD", "/files/exact", 200, ""},
    };
    for (const Case& c : kCases) {
        TestResponse r = m_client->Send(c.method, c.target);
        EXPECT_EQ(r.status, c.status) << c.method << " " << c.target;
        EXPECT_EQ(r.body, c.body) << c.method << " " << c.target;
    }
    // The Allow value names the methods registered for this very path, not those of the whole
    // server.
    EXPECT_EQ(m_client->Send("PUT", "/echo").Header("Allow"), "GET, POST");
}

TEST_F(HttpServerTest, StatusHeadersCookiesAndRedirects) {
    StartServer();
    TestResponse r = m_client->Get("/login");
    EXPECT_EQ(r.status, 429);
    EXPECT_EQ(r.Header("Retry-After"), "7");
    EXPECT_EQ(r.Header("Content-Type"), "text/plain");
    // No Secure attribute here, because the request came over plain HTTP; the TLS test expects it
    // from the same route.
    EXPECT_EQ(r.SetCookie("KalumbraWeb"), "KalumbraWeb=0123abcd; Path=/; HttpOnly; SameSite=Lax");
    EXPECT_EQ(r.body, "wait");

    r = m_client->Get("/go");
    // 303 tells the client to fetch the target with GET. The target is passed on as written, so
    // %2F is neither decoded nor encoded a second time.
    EXPECT_EQ(r.status, 303);
    EXPECT_EQ(r.Header("Location"), "/login?next=%2Fgo");
}

TEST_F(HttpServerTest, FailuresGiveBareErrorsAndTheServerKeepsServing) {
    StartServer();
    TestResponse r = m_client->Get("/throws");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body.find("secret"), std::string::npos);
    r = m_client->Get("/badcookie");
    EXPECT_EQ(r.status, 500);
    EXPECT_TRUE(r.setCookies.empty());
    {
        // Exactly two reports are expected, so the cookie that failed after its handler is
        // reported like a thrown exception. The size is asserted because the next line indexes the
        // list, and entry 0 is the exception since the requests ran one after the other.
        std::lock_guard<std::mutex> lock(m_mutex);
        ASSERT_EQ(m_errors.size(), 2u);
        EXPECT_NE(m_errors[0].find("secret detail"), std::string::npos);
    }

    r = m_client->Send("POST", "/echo", std::string(5000, 'x'),
                       "application/x-www-form-urlencoded");
    EXPECT_EQ(r.status, 413);

    struct Raw {
        std::string request;
        std::string statusLine;
    };
    // The refusals must come from the content, not from a body cut short: the last request
    // declares 9 bytes and sends 9 (3 for --B, 2 for the line break, 4 for zzzz), but its part has
    // no complete header. In the paths %2E is a dot and %5C a backslash; "a..b" is allowed because
    // its dots are not a whole path segment.
    const Raw kRaw[] = {
        // A body that claims more than the limit is refused before it is read.
        {"POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 999999\r\nConnection: close\r\n\r\n",
         "HTTP/1.1 413"},
        // Chunked bodies are bounded too.
        {"POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nConnection: "
         "close\r\n\r\n" +
             std::string("1400\r\n") + std::string(0x1400, 'a') + "\r\n0\r\n\r\n",
         "HTTP/1.1 413"},
        {"GET /a%00b HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", "HTTP/1.1 400"},
        {"GET relative HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", "HTTP/1.1 400"},
        // No path climbs out of the folder of a prefix route, however it is written.
        {"GET /files/../secret HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", "HTTP/1.1 400"},
        {"GET /files/%2E%2E%2Fsecret HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
         "HTTP/1.1 400"},
        {"GET /files/a%5C..%5Cb HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", "HTTP/1.1 400"},
        {"GET /files/.. HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", "HTTP/1.1 400"},
        {"GET /files/a..b HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", "HTTP/1.1 200"},
        {"POST /echo HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; "
         "boundary=B\r\nContent-Length: 9\r\n"
         "Connection: close\r\n\r\n--B\r\nzzzz",
         "HTTP/1.1 400"},
    };
    for (const Raw& c : kRaw) {
        std::string reply = m_client->SendRaw(c.request);
        EXPECT_EQ(reply.substr(0, c.statusLine.size()), c.statusLine) << c.request.substr(0, 60);
    }
    // The ordinary client must still be served after all the refused requests.
    EXPECT_EQ(m_client->Get("/files/exact").body, "exact");
}

TEST_F(HttpServerTest, TlsServesAndMarksRequestsSecure) {
    TempCertificate cert;
    HttpServerOptions options;
    options.certificateFile = cert.CertFile();
    options.privateKeyFile = cert.KeyFile();
    StartServer(options);
    EXPECT_TRUE(m_server->IsSecure());
    // StartServer() gave the client the server's TLS mode, so this request is encrypted, and the
    // "tls" mark in the reply comes from the request's secure flag.
    TestResponse r = m_client->Get("/echo?a=1");
    EXPECT_EQ(r.body, "GET /echo q=a=1 peer=127.0.0.1 tls Q[a=1]");
    EXPECT_EQ(m_client->Get("/login").SetCookie("KalumbraWeb"),
              "KalumbraWeb=0123abcd; Path=/; Secure; HttpOnly; SameSite=Lax");
    // A plain request to the TLS port gets no HTTP answer.
    EXPECT_EQ(m_client->SendRaw("GET /echo HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 5)
                  .find("200 OK"),
              std::string::npos);
}

TEST_F(HttpServerTest, SlowAndIdleClientsHoldNoThreadAndEndAtTheirDeadlines) {
    HttpServerOptions options;
    // Two handler threads and one I/O thread face 320 connections below, so a server that gave a
    // waiting connection a thread of its own could not answer the page requests.
    options.threads = 2;
    options.ioThreads = 1;
    options.headTimeout = std::chrono::seconds(2);
    options.idleTimeout = std::chrono::seconds(1);
    StartServer(options);
    // 40 connections that trickle a request head, 80 silent ones and 200 idle ones, numbered in
    // that order.
    SlowClients slow("127.0.0.1", m_server->Port(), 40, 80, 200);
    slow.Trickle();
    // These answers have to come while the slow connections are still held, so they run before the
    // deadlines are checked.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(m_client->Get("/files/exact").body, "exact");
    // A slowloris that keeps sending still meets the head deadline; the silent and the idle end.
    EXPECT_TRUE(slow.ClosedByServer(0));
    // Indexes 0 to 39 are the trickling connections, so 40 is the first silent one; the last index
    // is an idle one.
    EXPECT_TRUE(slow.ClosedByServer(40));
    EXPECT_TRUE(slow.ClosedByServer(slow.Size() - 1));
}

TEST_F(HttpServerTest, AmbiguousFramingGets400AndTheConnectionCloses) {
    StartServer();
    // A complete request placed behind each bad one. If the server guessed a body length and went
    // on reading, it would answer this too, and a second status line would show in the reply.
    const std::string smuggled = "GET /files/exact HTTP/1.1\r\nHost: x\r\n\r\n";
    // In the first two cases the body "0", CR LF, CR LF is 5 bytes, so Content-Length and chunked
    // framing end at the same place and the refusal must rest on both headers being present, in
    // either order. The others are two different lengths, a chunk size that is not hexadecimal,
    // and a header name with a space in it.
    const std::string kRequests[] = {
        "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nTransfer-Encoding: "
        "chunked\r\n\r\n0\r\n\r\n" +
            smuggled,
        "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nContent-Length: "
        "5\r\n\r\n0\r\n\r\n" +
            smuggled,
        "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n"
        "abcdef" +
            smuggled,
        "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n" + smuggled,
        "GET /echo HTTP/1.1\r\nHost: x\r\nBad Header: y\r\n\r\n" + smuggled,
    };
    for (const std::string& request : kRequests) {
        const std::string reply = m_client->SendRaw(request);
        EXPECT_EQ(reply.substr(0, 12), "HTTP/1.1 400") << request.substr(0, 80);
        // The search starts at 1 to skip the status line at position 0; any further hit would be
        // an answer to the request behind.
        EXPECT_EQ(reply.find("HTTP/1.1", 1), std::string::npos) << "a second reply: " << reply;
        EXPECT_NE(reply.find("Connection: close"), std::string::npos);
    }
}

TEST_F(HttpServerTest, ConnectionsBeyondTheCapsGet503) {
    HttpServerOptions options;
    options.maxConnectionsPerAddress = 3;
    StartServer(options);
    SlowClients silent("127.0.0.1", m_server->Port(), 0, 3, 0);
    const std::string reply = m_client->SendRaw("GET /files/exact HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(reply.substr(0, 12), "HTTP/1.1 503");
    EXPECT_NE(reply.find("Retry-After"), std::string::npos);
}

// Until the server serves `count` connections (those just opened are accepted in turn).
void AwaitOpenConnections(const HttpServer& server, size_t count) {
    // The wait is bounded so that a wrong count fails the test instead of hanging it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (server.OpenConnections() != count && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    // Checks the count itself, as the loop may also have ended by its deadline. ASSERT leaves just
    // this helper: the calling test records the failure and goes on.
    ASSERT_EQ(server.OpenConnections(), count);
}

std::string Address(int host) {
    return "127.0.0." + std::to_string(host);
}

// The server's whole answer to a request for /files/exact from the address `source`.
std::string AskFrom(std::uint16_t port, const std::string& source) {
    // A new client for each call, so the request comes on a new connection and meets the
    // connection caps. The source address has to be chosen before anything is sent.
    HttpTestClient client("127.0.0.1", port);
    client.ConnectFrom(source);
    return client.SendRaw("GET /files/exact HTTP/1.1\r\nHost: x\r\n\r\n");
}

// Ten addresses fill every place with connections that send nothing or part of a head: a browser
// from an eleventh address still gets in, because the oldest waiting connection of an address
// that holds more makes room; one more from an address that holds as many as any other is
// refused with 503 and Retry-After.
TEST_F(HttpServerTest, ANewAddressGetsInWhenOthersFillTheCap) {
    HttpServerOptions options;
    options.maxConnections = 20;
    StartServer(options);
    std::vector<std::unique_ptr<SlowClients>> crowd;
    // Hosts 2 to 11 are ten addresses with two connections each, one trickling and one silent,
    // which makes exactly the 20 allowed.
    for (int host = 2; host < 12; ++host)
        crowd.push_back(
            std::make_unique<SlowClients>("127.0.0.1", m_server->Port(), 1, 1, 0, Address(host)));
    AwaitOpenConnections(*m_server, 20);

    // Address 2 already holds two connections and no other address holds more, so nobody has to
    // give way and the new connection is refused.
    const std::string refused = AskFrom(m_server->Port(), Address(2));
    EXPECT_EQ(refused.substr(0, 12), "HTTP/1.1 503") << refused;
    EXPECT_NE(refused.find("Retry-After: "), std::string::npos);

    // A newcomer that keeps its place, and another that asks for a page: both get in.
    SlowClients newcomer("127.0.0.1", m_server->Port(), 0, 1, 0, Address(12));
    AwaitOpenConnections(*m_server, 20);
    HttpTestClient browser("127.0.0.1", m_server->Port());
    // Address 13 is new as well, and there are still addresses with two connections to take a
    // place from.
    browser.ConnectFrom(Address(13));
    EXPECT_EQ(browser.Get("/files/exact").body, "exact");
}

// One address refused again and again does not take the 503 of others: refusals have a few
// reply slots per address, and those beyond are answered at once without their request read.
TEST_F(HttpServerTest, RefusalsOfOneAddressLeaveOthersTheir503) {
    HttpServerOptions options;
    options.maxConnectionsPerAddress = 2;
    StartServer(options);
    // Of these 102 connections two get a place and the other 100 are refused.
    SlowClients flood("127.0.0.1", m_server->Port(), 0, 2 + 100, 0, Address(2));
    SlowClients held("127.0.0.1", m_server->Port(), 0, 2, 0, Address(3));
    // Two places for each of the two addresses make 4; the refused connections are not counted as
    // open.
    AwaitOpenConnections(*m_server, 4);
    // Address 3 is at its own cap, so a 503 is due. What matters is that it arrives although the
    // refusals of address 2 are still about.
    const std::string reply = AskFrom(m_server->Port(), Address(3));
    EXPECT_EQ(reply.substr(0, 12), "HTTP/1.1 503") << reply;
    EXPECT_NE(reply.find("Retry-After: "), std::string::npos);
}

// At the cap, every refused connection reads its 503 with Retry-After, never a reset: one that
// sends a body the server never reads gets its 503 whole, and one that finds every refusal slot
// taken (by silent refused connections) is answered at once.
TEST_F(HttpServerTest, EveryConnectionRefusedAtTheCapReadsIts503) {
    HttpServerOptions options;
    options.maxConnectionsPerAddress = 1;
    StartServer(options);
    // With a cap of 1 this silent connection takes the address's only place, so every later one
    // from there is refused for as long as it is held.
    SlowClients held("127.0.0.1", m_server->Port(), 0, 1, 0, Address(4));
    AwaitOpenConnections(*m_server, 1);
    // Sends on a new connection from the same address. An exception becomes text, so a reset
    // connection shows up as a failed comparison that names its cause, and the remaining attempts
    // still run.
    auto send = [&](const std::string& request) {
        HttpTestClient client("127.0.0.1", m_server->Port());
        client.ConnectFrom(Address(4));
        try {
            return client.SendRaw(request);
        } catch (const std::exception& e) {
            return std::string("not sent: ") + e.what();
        }
    };
    auto post = [](size_t bytes) {
        return "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(bytes) +
               "\r\n\r\n" + std::string(bytes, 'x');
    };
    for (int i = 0; i < 3; ++i) {
        // A body of 1 MiB is likely still on its way when the refusal is written. Closing a TCP
        // socket with unread data can send a reset that destroys a reply the client has not read
        // yet, so this passes only if the server closes with care.
        const std::string reply = send(post(1 << 20));
        EXPECT_EQ(reply.substr(0, 12), "HTTP/1.1 503") << reply.substr(0, 200);
        EXPECT_NE(reply.find("Retry-After: "), std::string::npos);
    }
    // The one place is taken, so all 20 are refused, and by staying silent they occupy the refusal
    // slots while the requests below come in.
    SlowClients flood("127.0.0.1", m_server->Port(), 0, 20, 0, Address(4));
    for (int i = 0; i < 5; ++i) {
        // Once without and once with a body. The 1000 bytes are far below a megabyte, so this case
        // is about the occupied slots rather than the size of the body.
        for (const std::string& request :
             {std::string("GET /files/exact HTTP/1.1\r\nHost: x\r\n\r\n"), post(1000)}) {
            const std::string reply = send(request);
            EXPECT_EQ(reply.substr(0, 12), "HTTP/1.1 503") << i << ": " << reply.substr(0, 200);
            EXPECT_NE(reply.find("Retry-After: "), std::string::npos);
        }
    }
}

// A link joined from an address that ends with "/" has a doubled "/": a browser is sent to the
// clean address (never to another site), and other methods are served as if it were clean.
TEST_F(HttpServerTest, DoubledSlashesNameTheCleanPath) {
    StartServer();
    // An empty location stands for no redirect. A Location that began with "//" would name another
    // host to a browser, so "///evil.example" must shrink to one slash. In "/%2F/echo" the
    // doubling appears only after decoding, and the request is served at /echo instead of being
    // redirected. POST is served directly too, since many clients repeat a POST as GET after a 301
    // and lose the body.
    struct Case {
        const char* method;
        const char* target;
        int status;
        const char* location;  // of a redirect
        const char* body;      // how the body begins otherwise
    } const kCases[] = {
        {"GET", "//echo?x=1", 301, "/echo?x=1", ""},
        {"GET", "/files//deep///a", 301, "/files/deep/a", ""},
        {"HEAD", "/files//exact", 301, "/files/exact", ""},
        {"GET", "///evil.example/x?y=2", 301, "/evil.example/x?y=2", ""},
        {"GET", "/%2F/echo", 200, "", "GET /echo q="},
        {"POST", "//echo", 200, "", "POST /echo q="},
    };
    for (const Case& c : kCases) {
        // Only POST carries a body and a content type; the other methods send both empty.
        const TestResponse r = m_client->Send(
            c.method, c.target, c.method == std::string("POST") ? "a=1" : "",
            c.method == std::string("POST") ? "application/x-www-form-urlencoded" : "");
        EXPECT_EQ(r.status, c.status) << c.method << " " << c.target;
        EXPECT_EQ(r.Header("Location"), c.location) << c.target;
        // Compares just the beginning, so the empty text given for redirects accepts any body.
        EXPECT_EQ(r.body.substr(0, std::string(c.body).size()), c.body)
            << c.target << ": " << r.body;
    }
}

TEST_F(HttpServerTest, RequestsOfOneOrderKeyRunOneAtATimeAndOthersPass) {
    std::mutex mutex;
    std::condition_variable changed;
    int running = 0, most = 0;
    bool release = false;
    // Built by hand because the order key and the blocking route are special to this test; both
    // are set before Start().
    m_server = std::make_unique<HttpServer>(HttpServerOptions{});
    // The cookie k serves as the key: requests with the same value must run one after the other.
    m_server->SetOrderKey([](const HttpRequest& r) { return r.Cookie("k"); });
    m_server->Route("GET", "/hold", [&](const HttpRequest&, HttpResponse& out) {
        std::unique_lock<std::mutex> lock(mutex);
        // Counts the handlers that are inside at once and keeps the highest count. The wait below
        // gives up the mutex, so a second handler that was let in would get here and raise `most`
        // to 2.
        most = std::max(most, ++running);
        changed.notify_all();
        // The same condition variable signals both arrival and release, so each waiter tests its
        // own condition and ignores the other's wake-ups.
        changed.wait(lock, [&] { return release; });
        --running;
        out.body = "held";
    });
    m_server->Route("GET", "/now", [](const HttpRequest&, HttpResponse& out) { out.body = "now"; });
    m_server->Start();
    HttpTestClient client("127.0.0.1", m_server->Port());
    std::vector<std::thread> held;
    // Two requests with the same key, each on its own thread because Get() blocks until the
    // handler is released.
    for (int i = 0; i < 2; ++i)
        held.emplace_back([&] {
            EXPECT_EQ(client.Get("/hold", {{"Cookie", "k=a"}}).body, "held");
        });
    {
        // The other requests must be sent while a handler is surely inside, not just under way.
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return running == 1; });
    }
    // Another key is served while the first waits; the same key's second request is queued.
    EXPECT_EQ(client.Get("/now", {{"Cookie", "k=b"}}).body, "now");
    // A request without the cookie is not held up behind key "a" either.
    EXPECT_EQ(client.Get("/now").body, "now");
    {
        // The flag stays true, so the handler that runs second passes its wait at once and needs
        // no signal of its own.
        std::lock_guard<std::mutex> lock(mutex);
        release = true;
        changed.notify_all();
    }
    for (std::thread& t : held) t.join();
    // Read after the joins, when both requests have been answered and `most` no longer changes.
    EXPECT_EQ(most, 1);
}

TEST_F(HttpServerTest, WebSocketRoutesAcceptEchoAndRefuse) {
    // Atomic because onClose is called from the server's side while the test thread reads the
    // count.
    std::atomic<int> closed{0};
    m_server = std::make_unique<HttpServer>(HttpServerOptions{});
    m_server->RouteWebSocket("/ws",
                             [&](const HttpRequest& r, const std::shared_ptr<WebSocketPeer>& peer,
                                 WebSocketHandlers& handlers) {
                                 // Returning false refuses the handshake. No handler has been set
                                 // by then, so a refused socket does not add to `closed`.
                                 if (r.Cookie("s") != "ok") return false;
                                 // The handlers hold the peer weakly so that they do not keep it
                                 // alive themselves; a message that comes when the peer is gone
                                 // finds lock() empty and is dropped.
                                 std::weak_ptr<WebSocketPeer> weak = peer;
                                 handlers.onMessage = [weak](const std::string& text) {
                                     if (auto p = weak.lock()) p->Send("echo:" + text);
                                 };
                                 handlers.onBinary = [weak](const std::string& bytes) {
                                     // 0xFF cannot occur in UTF-8, so the added byte shows both
                                     // that the route handled the message and that binary data is
                                     // not checked or changed as text.
                                     if (auto p = weak.lock()) p->SendBinary(bytes + '\xff');
                                 };
                                 handlers.onClose = [&closed] { ++closed; };
                                 return true;
                             });
    m_server->Start();
    {
        WebSocketTestClient ws("127.0.0.1", m_server->Port(), "/ws", {{"Cookie", "s=ok"}});
        // All three messages go out before the first reply is read, so the replies also prove that
        // text and binary messages keep their common order.
        ws.Send("one");
        // The length is given because the first byte is NUL, which would otherwise end the string
        // at once.
        const std::string bytes("\x00\x80\xfe\x01", 4);  // no text: NUL and bytes beyond UTF-8
        ws.SendBinary(bytes);
        ws.Send("two");
        // Starts as true, so the first EXPECT_FALSE holds only if Receive() really writes the
        // flag.
        bool binary = true;
        EXPECT_EQ(ws.Receive(&binary), "echo:one");
        EXPECT_FALSE(binary);
        EXPECT_EQ(ws.Receive(&binary), bytes + '\xff');
        EXPECT_TRUE(binary);
        EXPECT_EQ(ws.Receive(&binary), "echo:two");
        EXPECT_FALSE(binary);
        ws.Close();
    }
    // Two different refusals: here the route exists but turns the client down for want of its
    // cookie; below the cookie is right but the path has no route.
    EXPECT_THROW(WebSocketTestClient("127.0.0.1", m_server->Port(), "/ws"), std::runtime_error);
    EXPECT_THROW(WebSocketTestClient("127.0.0.1", m_server->Port(), "/none", {{"Cookie", "s=ok"}}),
                 std::runtime_error);
    m_server->Stop();
    // Exactly one: the accepted socket reported its end once, and neither refused handshake had
    // set an onClose.
    EXPECT_EQ(closed, 1);
}

// A socket that stays silent beyond its route's idle time is closed by the server (and the route
// hears of it); a refusal says why in plain text.
TEST_F(HttpServerTest, WebSocketsHaveAnIdleDeadlineAndRefusalsSayWhy) {
    std::atomic<int> closed{0};
    m_server = std::make_unique<HttpServer>(HttpServerOptions{});
    m_server->RouteWebSocket("/ws", [&](const HttpRequest& r, const std::shared_ptr<WebSocketPeer>&,
                                        WebSocketHandlers& handlers) {
        if (r.Query("let") != "1") {
            // The text has to be set before returning false; it becomes the body of the 403
            // answer, with a line break added.
            handlers.refusal = "Not today.";
            return false;
        }
        // The deadline is set per socket while it is being accepted, so a route can choose it by
        // request.
        handlers.idleTimeout = std::chrono::seconds(1);
        handlers.onClose = [&closed] { ++closed; };
        return true;
    });
    m_server->Start();
    WebSocketTestClient ws("127.0.0.1", m_server->Port(), "/ws?let=1");
    // Neither side sends anything, so Receive() can end only through the server's close, which the
    // client reports as an exception.
    EXPECT_THROW(ws.Receive(), std::runtime_error);
    // The client still holds its socket: only the server's deadline ended it.
    for (int i = 0; i < 500 && closed == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The loop above allows up to 500 times 10 ms, 5 seconds, since the client can see the end of
    // the socket slightly before onClose has run.
    EXPECT_EQ(closed, 1);
    HttpTestClient client("127.0.0.1", m_server->Port());
    // A hand-written handshake, because the WebSocket client reports a refusal as an exception,
    // while here the status and the body matter. The target lacks let=1, which leads to the
    // refusal.
    const std::string answer = client.SendRaw(
        "GET /ws HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    EXPECT_EQ(answer.rfind("HTTP/1.1 403", 0), 0u) << answer;
    // The blank line in the search text marks the end of the headers, so the reason must be the
    // very start of the body.
    EXPECT_NE(answer.find("\r\n\r\nNot today.\n"), std::string::npos) << answer;
    m_server->Stop();
}

// A route's own TCP connection, taken over from a package stream, served by the I/O threads:
// bytes go both ways, a read under way ends when the stream is closed (and the peer sees the
// close), and a server that does not run closes what it is given.
TEST_F(HttpServerTest, AdoptedStreamsRelayOnTheIoThreadsAndCloseCleanly) {
    StartServer();
    int mine = -1, peer = -1;
    ASSERT_EQ(MakeLoopbackSocketPair(&mine, &peer), 0);
    SocketStream theirs(peer, true);
    // Without a time limit, bytes that never arrive would block the test for good.
    ASSERT_EQ(theirs.SetReceiveTimeout(10000), 0);
    SocketStream stream(mine, true);
    // Ownership of the socket moves to the relay; `stream` is left empty and no longer closes it.
    auto relay = m_server->AdoptStream(stream);
    ASSERT_TRUE(relay);
    EXPECT_EQ(stream.Socket(), -1);  // the stream no longer holds it
    // Returns at most `size` bytes from the peer's end. A closed connection, an error and a
    // timeout all come back as an empty string.
    const auto receive = [&theirs](std::size_t size) {
        std::string bytes(size, '\0');
        int error = 0;
        const auto n = theirs.Receive(reinterpret_cast<BYTE*>(bytes.data()), size, &error);
        bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return bytes;
    };

    // The callbacks below capture this promise and the relay by reference, so the test must wait
    // for the answer before either goes out of scope.
    std::promise<std::string> answer;
    const auto caller = std::this_thread::get_id();
    // Work on the relay is posted to its I/O thread rather than done on the calling thread, which
    // the first check in the task confirms.
    relay->Post([&] {
        EXPECT_NE(std::this_thread::get_id(), caller);
        // The read is started from the write's callback, so it begins only once "ping" has been
        // written.
        relay->Write("ping", [&](bool written) {
            EXPECT_TRUE(written);
            relay->Read(
                [&](bool read, std::string bytes) { answer.set_value(read ? bytes : "failed"); });
        });
    });
    // 16 is an upper limit: the four bytes of "ping" are returned without waiting for more.
    EXPECT_EQ(receive(16), "ping");
    ASSERT_EQ(theirs.SendAll(reinterpret_cast<const BYTE*>("pong"), 4), 0);
    auto pong = answer.get_future();
    // Waits with a limit before get(), which would block without end if the callback were never
    // called.
    ASSERT_EQ(pong.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(pong.get(), "pong");

    std::promise<bool> ended;
    // Nothing more has been sent since "pong", so the read is still pending when Close() runs in
    // the same task. It must complete with false; a callback that was silently dropped would leave
    // `ended` unset and fail the wait below.
    relay->Post([&] {
        relay->Read([&](bool read, std::string) { ended.set_value(read); });
        relay->Close();
    });
    auto closed = ended.get_future();
    ASSERT_EQ(closed.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_FALSE(closed.get());
    EXPECT_EQ(receive(1), "");
    // The test lets go of its relay before the server and its I/O threads stop.
    relay.reset();

    m_server->Stop();
    ASSERT_EQ(MakeLoopbackSocketPair(&mine, &peer), 0);
    SocketStream late(mine, true);
    SocketStream lateTheirs(peer, true);
    ASSERT_EQ(lateTheirs.SetReceiveTimeout(10000), 0);
    // A stopped server returns null but still takes the socket: `late` is emptied all the same, so
    // the caller must not expect to use the stream afterwards.
    EXPECT_EQ(m_server->AdoptStream(late), nullptr);
    EXPECT_EQ(late.Socket(), -1);
    BYTE byte = 0;
    int error = 0;
    // Exactly 0 is the orderly end of the stream, which shows that the socket was closed and not
    // merely left open until the time limit.
    EXPECT_EQ(lateTheirs.Receive(&byte, 1, &error), 0);
}

TEST(HttpServer, StartFailsClearlyOnAMissingKeyOrABoundPort) {
    HttpServerOptions options;
    options.certificateFile = "/nonexistent/cert.pem";
    options.privateKeyFile = "/nonexistent/key.pem";
    // Constructing with missing files succeeds; the files matter at Start(), which is where the
    // caller has to expect the exception.
    HttpServer tls(options);
    EXPECT_THROW(tls.Start(), std::runtime_error);

    HttpServer first(HttpServerOptions{});
    // This server keeps running to the end of the test, so its port is still bound when the second
    // one tries to start on it.
    first.Start();
    HttpServerOptions same;
    same.port = first.Port();
    HttpServer second(same);
    EXPECT_THROW(second.Start(), std::runtime_error);
}

}  // namespace
}  // namespace tessaron::http
