// Driving a stored form page in headless chromium as its user does: the task panel once the page
// start built it, the work list the page goes to when it closes, and a browser logged in to the
// web tier (waiting in the page and the control's dialogs are WebWorld.h's).
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "tests/web/testing/WebWorld.h"

namespace tessaron::testing {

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
// profile in `profile` and the browser's language `language` (none: chromium's own); the login
// is done once the work list shows.
inline std::unique_ptr<Chromium> LogInBrowser(const Driver& driver, const std::string& site,
                                              const std::filesystem::path& profile,
                                              const std::string& account,
                                              const std::string& language = {}) {
    auto browser = std::make_unique<Chromium>(driver.Port(), profile, language);
    browser->Open(site + "/login");
    browser->Type("input[name=account]", account);
    browser->Type("input[name=password]", account + "-pw");
    browser->Click("form button[type=submit]");
    // The login answers with the work list: a page opened before it arrives would be left.
    EXPECT_EQ(WorkListPath(*browser), "/");
    return browser;
}

}  // namespace tessaron::testing
