// formcontrol_browser_bench: the browser form control's load in headless chromium, the way a user
// opens a form page: a kaServer program and the web tier (in-process) on loopback, alice signed
// in, and a stored start form of 200 fields bound to a table of 200 columns, each with its column
// default. One load is the navigation to the page until its ready mark: the control's panel is
// built and the last field shows its bound default (the control has loaded its module, opened its
// bridge, read the user, the workflow and the table's columns, and filled the form). Beside it in
// every round, the same page without the control (the same fields, no object, no bootstrap),
// served by the same route of the tier, until its fields are there.
//
// The ready mark is the page's own clock (performance.now() from the navigation's start) when a
// poll of the page first sees the condition. Rounds interleave the two pages (the order swapped
// every round), first on a quiet machine, then while busy threads keep every core loaded.
// Reported: the module's size (raw and gzip -9), the first load of each page (the browser's cache
// empty), and the minimum and median load of each page over the rounds.
//
//   formcontrol_browser_bench [--loads 20] [--fields 200]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/BusyThreads.h"
#include "bench/Figures.h"
#include "foundation/client/Form.h"
#include "platform/fs/testing/TempFolder.h"
#include "platform/system/Process.h"
#include "tests/web/testing/WebWorld.h"

namespace {

namespace fs = std::filesystem;
using namespace tessaron;
using namespace tessaron::testing;

const fs::path kModuleFolder = TESSARON_FORMCONTROL_DIR;

struct Options {
    int loads = 20;
    int fields = 200;
};

Options Parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const int value = std::max(1, std::atoi(argv[i + 1]));
        if (name == "--loads") o.loads = value;
        if (name == "--fields") o.fields = std::min(value, 1000);
    }
    return o;
}

// The form file: a table of labelled fields bound to Bench.F<i>; with the control (its object and
// the body's onload) or without. Its last script polls for the ready condition and keeps the time.
std::string FormFile(int fields, bool control) {
    std::string page = "<html><head><meta charset=\"utf-8\"><title>Bench</title></head><body";
    if (control) page += " onload=\"Pelto1.onload()\"";
    page += "><form>\n";
    if (control)
        page +=
            "<object id=\"Pelto1\" classid=\"clsid:FD961F30-8569-4F95-9D3B-D6ACBF46B26C\">"
            "<param name=\"BindTables\" value=\"Bench\"></object>\n";
    page += "<table>\n";
    for (int i = 0; i < fields; ++i) {
        const std::string n = std::to_string(i);
        page += "<tr><td>Field " + n + "</td><td><input type=text id=f" + n +
                " formDataTag=Bench.F" + n + "></td></tr>\n";
    }
    const std::string last = "document.getElementById('f" + std::to_string(fields - 1) + "')";
    const std::string ready = control ? last + ".value === 'v" + std::to_string(fields - 1) +
                                            "' && document.querySelector('[data-id=\"512\"]')"
                                      : last;
    page +=
        "</table></form>\n<script>(function () {\n"
        "  const check = () => { if (" +
        ready +
        ") window.benchReadyAt = performance.now(); else setTimeout(check, 1); };\n"
        "  check();\n})();</script></body></html>";
    return page;
}

// The file's size, gzip -9 when asked.
long SizeOf(const fs::path& file, bool gzip) {
    if (!gzip) return static_cast<long>(fs::file_size(file));
    const tessaron::ProcessResult gzipped = tessaron::RunProcess(
        {"gzip", "-9", "-c", file.string()},
        {.error = tessaron::ProcessOptions::Output::Discard, .searchPath = true});
    return gzipped.Succeeded() ? static_cast<long>(gzipped.output.size()) : -1;
}

using tessaron::bench::Median;

// One load of the page: milliseconds from the navigation's start to the ready mark (-1 when the
// mark did not come within the script time-out).
double Load(Chromium& browser, const std::string& url) {
    browser.Open(url);
    const std::string at = browser.Execute(
        "const done = arguments[arguments.length - 1];"
        "const wait = () => { if (window.benchReadyAt !== undefined) done(String(window."
        "benchReadyAt)); else setTimeout(wait, 5); };"
        "wait();",
        true);
    return at.empty() ? -1 : std::atof(at.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = Parse(argc, argv);
    const fs::path module = kModuleFolder / "tessaron-formcontrol.wasm";
    const fs::path loader = kModuleFolder / "tessaron-formcontrol.js";
    if (!fs::exists(module) || !fs::exists(kChromium) || !fs::exists(kDriver)) {
        std::fprintf(stderr,
                     "formcontrol_browser_bench: needs the module (emscripten), chromium and "
                     "chromedriver\n");
        return 2;
    }
    std::printf("module %ld bytes raw, %ld gzip -9; loader %ld raw, %ld gzip -9\n",
                SizeOf(module, false), SizeOf(module, true), SizeOf(loader, false),
                SizeOf(loader, true));

    // The table the form binds: a column per field, each with its own default.
    std::string table = "CREATE TABLE Bench (TaskID int NOT NULL";
    for (int i = 0; i < options.fields; ++i)
        table += ", F" + std::to_string(i) + " nvarchar(20) DEFAULT 'v" + std::to_string(i) + "'";
    table += ")";
    ServerProcessOptions serverOptions;
    serverOptions.setupSql = {table};
    WebServerWorld world(serverOptions);
    client::CBPConnection& sa = world.As("sa");
    std::ofstream(world.Server().Home() / "fmmodel.dat") << "<html>model</html>";
    client::CFormCat category(CString(u"Bench"));
    category.Insert(sa);
    client::CVersion one(1);
    for (const char16_t* shape : {u"form", u"plain"}) {
        client::CFormShape formShape{CString(shape)};
        client::CForm().New(sa, category, one, formShape);
    }
    std::ofstream(world.Server().Home() / "Forms" / "Bench__0001__form.asp")
        << FormFile(options.fields, true);
    std::ofstream(world.Server().Home() / "Forms" / "Bench__0001__plain.asp")
        << FormFile(options.fields, false);
    // Web\Bench starts with the control's form, Web\Plain with the same page without it.
    world.SaveFormFlow(u"Bench", u"Bench", u"form", 0x3);
    world.SaveFormFlow(u"Plain", u"Bench", u"plain", 0x3);

    TempFolder home("formcontrolbrowserbench");
    WebTier tier(world, (home.Path() / "home").string(), std::string(), std::string(),
                 [](web::WebAppOptions& o) {
                     o.formControlFolder = kModuleFolder.string();
                     // A page left while its bridge still closes must not meet the cap.
                     o.config.maxBridgesPerSession = 64;
                 });
    const std::string site = "http://127.0.0.1:" + std::to_string(tier.Port());
    const std::string withControl = site + "/forms/Bench__0001__form.asp?wfcat=Web&wfname=Bench";
    const std::string without = site + "/forms/Bench__0001__plain.asp?wfcat=Web&wfname=Plain";

    Driver driver;
    Chromium browser(driver.Port(), home.Path() / "chromium");
    browser.Open(site + "/login");
    browser.Type("input[name=account]", "alice");
    browser.Type("input[name=password]", "alice-pw");
    browser.Click("form button[type=submit]");
    // The login answers with the work list; a page opened before it arrives would be left.
    browser.Execute(
        "const done = arguments[arguments.length - 1];"
        "const wait = () => { if (location.pathname === '/') done('in'); "
        "else setTimeout(wait, 5); };"
        "wait();",
        true);

    // A first load of each, with the browser's cache empty, also warms the tier's copy of the
    // forms; the rounds then find the module in the browser's cache, as a user's next page does.
    const double firstControl = Load(browser, withControl);
    const double firstWithout = Load(browser, without);
    if (firstControl < 0 || firstWithout < 0) {
        std::fprintf(stderr, "formcontrol_browser_bench: a page did not reach its ready mark\n");
        return 1;
    }
    std::printf("first load, empty cache: control %.1f ms, without %.1f ms\n", firstControl,
                firstWithout);
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    std::printf("%d loads of each page, %d bound fields; load: %d busy threads\n", options.loads,
                options.fields, cores);
    std::printf("%-8s %-28s %-28s %-14s\n", "machine", "control min/median ms",
                "without min/median ms", "median ratio");
    for (const bool loaded : {false, true}) {
        std::vector<double> control, plain, ratio;
        for (int round = 0; round < options.loads; ++round) {
            std::unique_ptr<bench::BusyThreads> busy;
            if (loaded) busy = std::make_unique<bench::BusyThreads>(cores);
            double a = 0, b = 0;
            if (round % 2 == 0) {
                a = Load(browser, withControl);
                b = Load(browser, without);
            } else {
                b = Load(browser, without);
                a = Load(browser, withControl);
            }
            if (a < 0 || b < 0) {
                std::fprintf(stderr, "formcontrol_browser_bench: a load did not finish\n");
                return 1;
            }
            control.push_back(a);
            plain.push_back(b);
            ratio.push_back(a / std::max(b, 0.001));
        }
        std::printf("%-8s %8.1f / %-17.1f %8.1f / %-17.1f %-14.1f\n", loaded ? "loaded" : "quiet",
                    *std::min_element(control.begin(), control.end()), Median(control),
                    *std::min_element(plain.begin(), plain.end()), Median(plain), Median(ratio));
    }
    return 0;
}
