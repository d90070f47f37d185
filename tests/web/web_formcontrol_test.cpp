// The browser form control's module in headless chromium: a page loads it, attaches the control
// to its panel and calls onload; with no bridge to talk to, the error box (a modal <dialog>)
// waits for the user while the module is suspended. Meanwhile the page's keys and clicks are
// refused and a second call does nothing; the box's OK ends the call and the page works again.
// Skipped where chromium, chromedriver or the module (emscripten) is missing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/fs/testing/TempFolder.h"
#include "platform/http/HttpServer.h"
#include "tests/web/WebWorld.h"

namespace {

namespace fs = std::filesystem;
using namespace tessaron;
using namespace tessaron::testing;

const fs::path kModuleFolder = TESSARON_FORMCONTROL_DIR;

// The page: a field, a click counter, and the control's panel; its title says "ready" once the
// control is attached.
constexpr char kPage[] = R"(<!DOCTYPE html><html><head><meta charset="utf-8"></head><body>
<input id="field"><div id="clicks">0</div><div id="panel"></div>
<script src="/formcontrol/tessaron-formcontrol.js"></script>
<script>
document.getElementById("clicks").addEventListener("click", function () {
  this.textContent = String(Number(this.textContent) + 1);
});
TessaronFormControl().then(function (m) {
  window.tessaronModule = m;
  m.attach("panel", {ProcID: "12", TaskID: "7", language: "EN", account: "bob",
                     bridge: "ws://127.0.0.1:9/bridge"});
  document.title = "ready";
});
</script></body></html>)";

// Waits in the page (no sleep here) until the condition holds, then answers its text.
std::string WaitFor(Chromium& browser, const std::string& condition, const std::string& answer) {
    return browser.Execute(
        "const done = arguments[arguments.length - 1];"
        "const check = () => { if (" +
            condition + ") done(String(" + answer +
            ")); else requestAnimationFrame(check); };"
            "check();",
        true);
}

// A key typed into the field and a click on the counter, as the page's events: whether the key
// was refused (prevented), and the counter afterwards.
std::string KeyAndClick(Chromium& browser) {
    return browser.Execute(
        "const f = document.getElementById('field');"
        "const k = new KeyboardEvent('keydown', {key: 'x', cancelable: true, bubbles: true});"
        "f.dispatchEvent(k);"
        "document.getElementById('clicks').click();"
        "return (k.defaultPrevented ? 'refused' : 'taken') + ' ' + "
        "document.getElementById('clicks').textContent;");
}

TEST(WebFormControl, AWaitingDialogHoldsTheCommandAndTheGuardRefusesThePage) {
    if (!fs::exists(kChromium) || !fs::exists(kDriver))
        GTEST_SKIP() << "chromium and chromium-driver are not installed (scripts/install-deps)";
    if (!fs::exists(kModuleFolder / "tessaron-formcontrol.wasm"))
        GTEST_SKIP() << "the form control's module is not built (emscripten)";

    http::HttpServer server(http::HttpServerOptions{});
    server.Route("GET", "/page", [](const http::HttpRequest&, http::HttpResponse& response) {
        response.body = kPage;
    });
    server.RoutePrefix(
        "GET", "/formcontrol/", [](const http::HttpRequest& request, http::HttpResponse& response) {
            const std::string name = request.path.substr(13);
            std::ifstream in(kModuleFolder / name, std::ios::binary);
            if (name.find('/') != std::string::npos || !in) {
                response.status = 404;
                return;
            }
            response.body.assign(std::istreambuf_iterator<char>(in), {});
            response.contentType = name.ends_with(".wasm") ? "application/wasm" : "text/javascript";
        });
    server.Start();
    TempFolder home("webformcontrol");
    Driver driver;
    Chromium browser(driver.Port(), home.Path() / "chromium");
    browser.Open("http://127.0.0.1:" + std::to_string(server.Port()) + "/page");
    EXPECT_EQ(WaitFor(browser, "document.title === 'ready'", "document.title"), "ready");
    EXPECT_EQ(KeyAndClick(browser), "taken 1") << "before any command";

    browser.Execute("document.getElementById('panel').onload(); return '';");
    const std::string box = WaitFor(browser, "document.querySelector('dialog.tessaron-box')",
                                    "document.querySelector('dialog.tessaron-box').textContent");
    EXPECT_NE(box.find("Corvel Warning"), std::string::npos) << box;
    EXPECT_NE(box.find("Error Code : 0xC003100A"), std::string::npos) << box;
    EXPECT_EQ(browser.Execute("return String(window.tessaronModule.tessaronBusy);"), "1");

    EXPECT_EQ(KeyAndClick(browser), "refused 1") << "while the box waits";
    browser.Execute("document.getElementById('panel').onload(); return '';");
    EXPECT_EQ(
        browser.Execute("return String(document.querySelectorAll('dialog.tessaron-box').length);"),
        "1")
        << "a second command does nothing";

    browser.Execute("document.querySelector('dialog.tessaron-box button').click(); return '';");
    EXPECT_EQ(
        WaitFor(browser, "!document.querySelector('dialog') && !window.tessaronModule.tessaronBusy",
                "'done'"),
        "done");
    EXPECT_EQ(KeyAndClick(browser), "taken 2") << "after the box";
    server.Stop();
}

}  // namespace
