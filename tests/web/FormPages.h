// Driving a stored form page in headless chromium as its user does: waiting in the page, the
// control's boxes and their answers, the task panel once the page start built it, the work list
// the page goes to when it closes, and a browser logged in to the web tier.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "tests/web/WebWorld.h"

namespace tessaron::testing {

// Waits in the page (no sleep here) until the condition holds, then answers its text.
inline std::string WaitFor(Chromium& browser, const std::string& condition,
                           const std::string& answer) {
    return browser.Execute(
        "const done = arguments[arguments.length - 1];"
        "const check = () => { if (" +
            condition + ") done(String(" + answer +
            ")); else requestAnimationFrame(check); };"
            "check();",
        true);
}

// The page's box once it shows: its text.
inline std::string BoxText(Chromium& browser) {
    return WaitFor(browser, "document.querySelector('dialog.tessaron-box')",
                   "document.querySelector('dialog.tessaron-box').textContent");
}

// Answers the box with its button of that caption (after ticking its check box, if asked).
inline void AnswerBox(Chromium& browser, const std::string& caption, bool tick = false) {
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

// The address the page went to once it left the form (the work list): a wait that the
// navigation itself ends is tried again in the new page.
inline std::string WorkListPath(Chromium& browser) {
    std::string path;
    for (int i = 0; i < 20 && path != "/"; ++i)
        path = WaitFor(browser, "location.pathname === '/'", "location.pathname");
    return path;
}

// The panel once the page start built it: the text of the element of that identifier.
inline std::string PanelText(Chromium& browser, int id) {
    const std::string element =
        "document.querySelector('[data-id=\"" + std::to_string(id) + "\"]')";
    const std::string box = "document.querySelector('dialog.tessaron-box')";
    std::string found;
    // The panel is there once the page start has ended (the control is no longer busy). A page
    // start on a loaded machine may outlast one script's time-out: waited again.
    const std::string ready = "(" + element + " && !document.querySelector('[aria-busy=true]'))";
    for (int i = 0; i < 4 && found.empty(); ++i)
        found =
            WaitFor(browser, ready + " || " + box,
                    element + " ? " + element + ".textContent : 'box: ' + " + box + ".textContent");
    if (found.empty())
        found = "none: " + browser.Execute(
                               "return location.href + ' ' + "
                               "document.body.innerHTML.substring(0, 400);");
    return found;
}

// A browser of the account (password "<account>-pw"), logged in to the tier at `site`, with its
// profile in `profile`; the login is done once the work list shows.
inline std::unique_ptr<Chromium> LogInBrowser(const Driver& driver, const std::string& site,
                                              const std::filesystem::path& profile,
                                              const std::string& account) {
    auto browser = std::make_unique<Chromium>(driver.Port(), profile);
    browser->Open(site + "/login");
    browser->Type("input[name=account]", account);
    browser->Type("input[name=password]", account + "-pw");
    browser->Click("form button[type=submit]");
    // The login answers with the work list: a page opened before it arrives would be left.
    EXPECT_EQ(WorkListPath(*browser), "/");
    return browser;
}

}  // namespace tessaron::testing
