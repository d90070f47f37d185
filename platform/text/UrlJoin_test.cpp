#include "platform/text/UrlJoin.h"

#include <gtest/gtest.h>

namespace tessaron {
namespace {

// Every form of base an administrator or the web tier may give, with every form of path.
TEST(JoinUrl, OneSlashBetweenBaseAndPathAndThePrefixKept) {
    struct Case {
        const char16_t* base;
        const char16_t* path;
        const char16_t* link;
    } const kCases[] = {
        {u"http://h:8080", u"/bin/process/default.asp?pid=1",
         u"http://h:8080/bin/process/default.asp?pid=1"},
        {u"http://h:8080/", u"/bin/process/default.asp?pid=1",
         u"http://h:8080/bin/process/default.asp?pid=1"},
        {u"http://h:8080//", u"/bin/detail/default.asp?tid=2",
         u"http://h:8080/bin/detail/default.asp?tid=2"},
        {u"https://h.example.org/Kalumbra", u"/bin/detail/default.asp?pid=3",
         u"https://h.example.org/Kalumbra/bin/detail/default.asp?pid=3"},
        {u"https://h.example.org/Kalumbra/", u"/bin/detail/default.asp?pid=3",
         u"https://h.example.org/Kalumbra/bin/detail/default.asp?pid=3"},
        {u"https://h.example.org/a/b/", u"bin/x", u"https://h.example.org/a/b/bin/x"},
        {u"  https://h.example.org/Kalumbra/ \t", u"//bin/x",
         u"https://h.example.org/Kalumbra/bin/x"},
        {u"http://h/Kalumbra/", u"", u"http://h/Kalumbra/"},
        {u"http://h", u"/", u"http://h/"},
        // No address: a link from the root of whatever site the reader opens it on.
        {u"", u"/bin/process/default.asp?pid=1", u"/bin/process/default.asp?pid=1"},
        {u"", u"bin/x", u"/bin/x"},
        {u"/", u"/bin/x", u"/bin/x"},
        {u"/Kalumbra/", u"/bin/x", u"/Kalumbra/bin/x"},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(JoinUrl(CString(c.base), CString(c.path)).ToUtf8(), CString(c.link).ToUtf8())
            << CString(c.base).ToUtf8() << " + " << CString(c.path).ToUtf8();
    }
}

}  // namespace
}  // namespace tessaron
