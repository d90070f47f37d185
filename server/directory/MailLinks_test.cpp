#include "server/directory/MailLinks.h"

#include <gtest/gtest.h>

namespace tessaron::server {
namespace {

std::string Utf8(const CString& s) {
    return s.ToUtf8();
}

// Which place-holder makes which link from which of step and task; the base URL cannot leave the
// attribute.
TEST(MailLinks, PlaceHoldersAndWhatTheyNeed) {
    CBTask task;
    task.TASK_ID = 9;
    CBProc step;
    step.PRC_ID = 12;
    struct Case {
        const char16_t* name;
        bool withTask, withStep;
        const char16_t* link;  // null: not handled
    } const cases[] = {
        {u"mailOpenFormProcLink", true, true,
         u"<a href=\"http://wf/x?a=1&amp;b=&quot;/bin/process/default.asp?pid=12\">Open</a>"},
        {u"MAILSHOWFORMLINK", true, true,
         u"<a href=\"http://wf/x?a=1&amp;b=&quot;/bin/detail/default.asp?pid=12\">Show</a>"},
        {u"mailShowFormLink", true, false,
         u"<a href=\"http://wf/x?a=1&amp;b=&quot;/bin/detail/default.asp?tid=9\">Show</a>"},
        {u"mailOpenFormProcLink", true, false, nullptr},
        {u"mailShowFormLink", false, false, nullptr},
        {u"sysTaskName", true, true, nullptr},
    };
    for (const Case& c : cases) {
        CString out = u"untouched";
        const BOOL handled =
            FormatMailLinkText(c.name, u"http://wf/x?a=1&b=\"", u"Open", u"Show",
                               c.withTask ? &task : nullptr, c.withStep ? &step : nullptr, out);
        EXPECT_EQ(handled, c.link ? TRUE : FALSE) << Utf8(c.name);
        EXPECT_EQ(Utf8(out), Utf8(c.link ? CString(c.link) : CString(u"untouched")));
    }
}

// The base URL as the web tier or an administrator gives it: with or without a closing "/",
// with a path prefix, or none at all. The link has one "/" before the page in every case.
TEST(MailLinks, EveryBaseGivesOneSlashBeforeThePage) {
    CBProc step;
    step.PRC_ID = 5;
    struct Case {
        const char16_t* base;
        const char16_t* href;
    } const kCases[] = {
        {u"http://127.0.0.1:8080/", u"http://127.0.0.1:8080/bin/process/default.asp?pid=5"},
        {u"http://127.0.0.1:8080", u"http://127.0.0.1:8080/bin/process/default.asp?pid=5"},
        {u"https://wf.example.org/Kalumbra/",
         u"https://wf.example.org/Kalumbra/bin/process/default.asp?pid=5"},
        {u"https://wf.example.org/Kalumbra",
         u"https://wf.example.org/Kalumbra/bin/process/default.asp?pid=5"},
        {u"", u"/bin/process/default.asp?pid=5"},
    };
    for (const Case& c : kCases) {
        CString out;
        ASSERT_TRUE(FormatMailLinkText(u"mailOpenFormProcLink", c.base, u"Open", u"Show", nullptr,
                                       &step, out));
        EXPECT_EQ(Utf8(out), "<a href=\"" + Utf8(c.href) + "\">Open</a>") << Utf8(c.base);
    }
}

}  // namespace
}  // namespace tessaron::server
