// The program tessaron-web: its profile, the trusted key file it refuses when others may read it,
// the path prefix of old links, and its stop.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/fs/FileMode.h"
#include "platform/fs/testing/TempFolder.h"
#include "platform/system/testing/ChildProcess.h"
#include "tests/web/testing/WebWorld.h"

namespace {

namespace fs = std::filesystem;
using namespace tessaron::testing;

TEST(WebProgram, ServesUnderItsPrefixWithAKeyOnlyItsOwnerMayRead) {
    WebServerWorld world;
    TempFolder folder("webprogram");
    const fs::path profile = WriteWebProfile(folder.Path(), world.Port(),
                                             "ServerHost=127.0.0.1\nPathPrefix=/Kalumbra\n");
    const fs::path key = folder.Path() / "web.key";
    ASSERT_TRUE(tessaron::SetOwnerAndMode(key, {.mode = 0644}, nullptr));

    std::string output;
    EXPECT_EQ(WebProcess::Run(profile.string(), output), 1);
    EXPECT_NE(output.find("chmod 600"), std::string::npos) << output;
    EXPECT_EQ(output.find(ServerProcess::kTrustedKey), std::string::npos) << output;

    ASSERT_TRUE(tessaron::SetOwnerAndMode(key, {.mode = 0600}, nullptr));
    WebProcess web(profile.string());
    EXPECT_EQ(web.Address(), "http://127.0.0.1:" + std::to_string(web.Port()) + "/Kalumbra/");
    Browser browser(web.Port());
    const auto login = browser.Login("alice", "alice-pw", "", "/Kalumbra");
    EXPECT_EQ(login.status, 303);
    EXPECT_EQ(login.Header("Location"), "/Kalumbra/");
    const auto page = browser.Get("/Kalumbra/default.asp");
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("href=\"/Kalumbra/start\""), std::string::npos);
    EXPECT_EQ(browser.Get("/login").status, 404);
    // The prefix without its slash is the work list too; the site's icon is also at the root,
    // where browsers ask for it, and the images beneath the prefix.
    const auto bare = browser.Get("/Kalumbra");
    EXPECT_EQ(bare.status, 200);
    EXPECT_NE(bare.body.find("href=\"/Kalumbra/start\""), std::string::npos);
    for (const char* file : {"/favicon.ico", "/Kalumbra/favicon.ico", "/Kalumbra/img/up.gif"})
        EXPECT_EQ(browser.Get(file).status, 200) << file;
    EXPECT_EQ(browser.Get("/style.css").status, 404);
    EXPECT_TRUE(fs::is_directory(folder.Path() / "home" / "Forms"));
    EXPECT_EQ(web.Stop(), 0);
}

// Clients that hold connections without finishing a request, and kept-alive ones left idle, hold
// no thread of the program: another browser's pages are answered while they stay.
TEST(WebProgram, SlowSilentAndIdleClientsDoNotHoldUpOtherBrowsers) {
    WebServerWorld world;
    TempFolder folder("webprogramslow");
    const fs::path profile = WriteWebProfile(folder.Path(), world.Port());
    WebProcess web(profile.string());
    tessaron::http::testing::SlowClients slow("127.0.0.1", web.Port(), 40, 80, 200);
    Browser browser(web.Port());
    EXPECT_EQ(browser.Login("alice", "alice-pw").status, 303);
    slow.Trickle();
    for (int i = 0; i < 10; ++i) EXPECT_EQ(browser.Get("/").status, 200);
    EXPECT_EQ(browser.Get("/tasks").status, 200);
    EXPECT_EQ(web.Stop(), 0);
}

// Over TLS the session cookie is marked Secure.
TEST(WebProgram, ServesOverTlsWithSecureCookies) {
    WebServerWorld world;
    TempFolder folder("webtls");
    const fs::path cert = folder.Path() / "cert.pem", pem = folder.Path() / "key.pem";
    if (RunChild({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                  "-subj", "/CN=127.0.0.1", "-keyout", pem.string(), "-out", cert.string()},
                 {.output = ChildOptions::Output::Discard}) != 0)
        GTEST_SKIP() << "openssl cannot make a certificate";
    const fs::path profile =
        WriteWebProfile(folder.Path(), world.Port(),
                        "TlsCertificate=" + cert.string() + "\nTlsKey=" + pem.string() + "\n");
    WebProcess web(profile.string());
    EXPECT_EQ(web.Address().rfind("https://127.0.0.1:", 0), 0u) << web.Address();
    Browser browser(web.Port(), true);
    const auto login = browser.Login("alice", "alice-pw");
    EXPECT_EQ(login.status, 303);
    EXPECT_NE(login.SetCookie("KalumbraWeb").find("; Secure"), std::string::npos)
        << login.SetCookie("KalumbraWeb");
    const auto page = browser.Get("/");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.Header("Strict-Transport-Security"), "max-age=31536000");
}

}  // namespace
