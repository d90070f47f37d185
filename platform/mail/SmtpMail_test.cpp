/*
 * Checks how mails are composed and sent, from the text of a single header up to whole deliveries.
 * The first tests call the formatting functions directly and compare strings. The delivery tests
 * send through SendMail to an SmtpSink on the loopback address and then compare what the sink
 * recorded: the envelope, the decoded headers and the body. SendMail blocks until the server has
 * answered, so these tests read the sink straight after it without waiting. Failed sends are told
 * apart by the code in MailError, and the last test covers reading settings from a profile.
 */
#include "platform/mail/SmtpMail.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "platform/fs/testing/TempFolder.h"
#include "platform/inet/testing/LoopbackPeers.h"
#include "platform/mail/testing/SmtpSink.h"
#include "platform/net/testing/LoopbackPort.h"

namespace tessaron::mail {
namespace {

using testing::ReceivedMail;
using testing::SmtpSink;

// Plain settings for a server on the loopback address, without login or certificate file, which a
// test adds where it needs them. The time-outs are shorter than the defaults (5 s to connect, 20 s
// in total), so that a hanging peer fails a test sooner.
SmtpSettings SettingsFor(unsigned port) {
    SmtpSettings s;
    s.server = u"127.0.0.1";
    s.port = static_cast<int>(port);
    s.sender = u"workflow@example.com";
    s.connectTimeoutMs = 5000;
    s.timeoutMs = 20000;
    return s;
}

MailAddress Addr(const char16_t* name, const char16_t* address) {
    return {name, address};
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Each row pairs an address with its exact header text. Control characters go before the name is
// quoted, so "Ann", CR, LF, "Bcc: x@y" becomes the single quoted name "AnnBcc: x@y". The two
// Chinese characters are six UTF-8 bytes, which give the eight base64 characters 546L6Iqz without
// padding.
TEST(SmtpMail, FormatsAddresses) {
    struct Case {
        MailAddress address;
        const char* formatted;
    } const cases[] = {
        {Addr(u"Ann Lee", u"ann@example.com"), "\"Ann Lee\"<ann@example.com>"},
        {Addr(u"", u"ann@example.com"), "<ann@example.com>"},
        {Addr(u"say \"hi\" \\o/", u"a@b"), "\"say \\\"hi\\\" \\\\o/\"<a@b>"},
        {Addr(u"Ann\r\nBcc: x@y", u"a@b\r\n"), "\"AnnBcc: x@y\"<a@b>"},
        {Addr(u"\u738B\u82B3", u"w@b"), "=?UTF-8?B?546L6Iqz?=<w@b>"},
        // A value holding more than one address gives the header its first one only.
        {Addr(u"M", u"m@d.test>, <cc3@evil.test"), "\"M\"<m@d.test>"},
        {Addr(u"", u"<m@d.test>,cc3@evil.test"), "<m@d.test>"},
        {Addr(u"", u"m@d.test (x) cc@e.test"), "<m@d.test>"},
    };
    for (const Case& c : cases) EXPECT_EQ(FormatAddress(c.address), c.formatted);
}

// The accepted rows show that a plus sign, sub-domains and a non-ASCII local part are allowed. The
// refused ones cover a missing local part or domain, a second @, a trailing dot, and every form
// that could smuggle in another address or a display name.
TEST(SmtpMail, OneMailAddressIsExactlyOne) {
    struct Case {
        const char16_t* text;
        bool one;
    } const cases[] = {
        {u"ann@example.com", true},
        {u"a.b+tag@sub.example.com", true},
        {u"\u738B@example.cn", true},
        {u"", false},
        {u"ann", false},
        {u"@example.com", false},
        {u"ann@", false},
        {u"a@b@c", false},
        {u"ann@example.com.", false},
        {u"m@d.test>, <cc3@evil.test", false},
        {u"Ann <ann@example.com>", false},
        {u"a@b,c@d", false},
        {u"a@b;c@d", false},
        {u"a@b\r\nBcc: c@d", false},
        {u"group: a@b;", false},
        {u"a b@c", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsOneMailAddress(CString(c.text)), c.one) << CString(c.text).ToUtf8();
}

// The input is chosen to strain the line rules: an 80-character Chinese name and a 2000-character
// subject must be split over lines, and the body mixes LF, CR and CRLF line ends.
TEST(SmtpMail, ComposesOnlyCrLfLinesOfBoundedLength) {
    MailMessage m;
    m.from = Addr(u"Ann", u"ann@example.com");
    m.to = {Addr(CString(u'\u5F20', 80).GetString(), u"z@example.com")};
    m.subject = CString(u'x', 2000);
    m.body = u"line one\nline two\rline three\r\n";
    const std::string mime = ComposeMime(m, 0, "id@host");
    // Looks for a bare CR or a bare LF anywhere in the composed text. The body is base64 here, so
    // its own line ends are not visible to this loop; the check on the decoded body below covers
    // them.
    for (std::size_t i = 0; i < mime.size(); ++i) {
        if (mime[i] == '\n') {
            ASSERT_TRUE(i > 0 && mime[i - 1] == '\r') << i;
        }
        if (mime[i] == '\r') {
            ASSERT_TRUE(i + 1 < mime.size() && mime[i + 1] == '\n') << i;
        }
    }
    // 998 is the most characters RFC 5322 allows in a line, not counting the CRLF.
    std::size_t start = 0;
    for (std::size_t eol; (eol = mime.find("\r\n", start)) != std::string::npos; start = eol + 2)
        EXPECT_LE(eol - start, 998u);
    testing::ReceivedMail parsed;
    parsed.raw = mime;
    // Header joins folded lines but keeps their leading white space, and drops it only between
    // encoded words. Exactly 2000 x therefore come back only if the long subject was split into
    // encoded words and not folded as plain text.
    EXPECT_EQ(parsed.Header("Subject"), std::string(2000, 'x'));
    EXPECT_EQ(parsed.Body(), "line one\r\nline two\r\nline three\r\n");
    EXPECT_EQ(parsed.Header("Date"), "Thu, 01 Jan 1970 00:00:00 +0000");
}

class SmtpSinkTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test sends to a sink
    // that did not start.
    void SetUp() override { ASSERT_TRUE(sink.Ok()) << sink.Error(); }
    SmtpSink sink;
};

TEST_F(SmtpSinkTest, DeliversToEveryRecipientWithBccOnlyInTheEnvelope) {
    MailMessage m;
    m.from = Addr(u"Ann Lee", u"ann@example.com");
    m.to = {Addr(u"Bob", u"bob@example.com"), Addr(u"Nomail", u"")};
    m.cc = {Addr(u"\u738B\u82B3", u"wang@example.com")};
    m.bcc = {Addr(u"Dan", u"dan@example.com"), Addr(u"Bob again", u"BOB@example.com")};
    m.subject = u"\u5BA1\u6279 Approval needed";
    m.body = u"<p>\u60A8\u597D</p>";
    m.html = true;
    m.highImportance = true;
    SendMail(SettingsFor(sink.Port()), m);

    const std::vector<ReceivedMail> mails = sink.Received();
    ASSERT_EQ(mails.size(), 1u);
    const ReceivedMail& got = mails[0];
    // The configured sender goes into the envelope, while the From header keeps the author's own
    // address.
    EXPECT_EQ(got.mailFrom, "workflow@example.com");
    EXPECT_EQ(got.rcptTo,
              (std::vector<std::string>{"bob@example.com", "wang@example.com", "dan@example.com"}));
    EXPECT_EQ(got.Header("From"), "\"Ann Lee\"<ann@example.com>");
    EXPECT_EQ(got.Header("To"), "\"Bob\"<bob@example.com>");
    // Header decodes encoded words, so the expected name is the readable text and not its
    // =?UTF-8?B?...?= form.
    EXPECT_EQ(got.Header("Cc"), "\u738B\u82B3<wang@example.com>");
    EXPECT_FALSE(got.HasHeader("Bcc"));
    EXPECT_FALSE(Contains(got.raw, "dan@example.com"));
    EXPECT_EQ(got.Header("Subject"), "\u5BA1\u6279 Approval needed");
    EXPECT_EQ(got.Header("Importance"), "high");
    EXPECT_EQ(got.Header("Content-Type"), "text/html; charset=UTF-8");
    EXPECT_EQ(got.Body(), "<p>\u60A8\u597D</p>");
    EXPECT_FALSE(got.tls);
}

TEST_F(SmtpSinkTest, LineBreaksInValuesAddNoHeaderAndNoRecipient) {
    MailMessage m;
    m.from = Addr(u"Eve\r\nX-Injected: 1", u"eve@example.com\nX-Other: 2");
    m.to = {Addr(u"Bob\r\nBcc: evil@example.com", u"bob@example.com")};
    m.subject = u"Hello\r\nBcc: evil@example.com\r\n\r\nbody";
    m.body = u"text";
    SendMail(SettingsFor(sink.Port()), m);

    const std::vector<ReceivedMail> mails = sink.Received();
    ASSERT_EQ(mails.size(), 1u);
    for (const std::string& name : mails[0].HeaderNames()) {
        EXPECT_NE(name, "Bcc");
        EXPECT_NE(name, "X-Injected");
        EXPECT_NE(name, "X-Other");
    }
    // The line breaks are removed and nothing is put in their place, so the pieces of the subject
    // run together and stay in one header.
    EXPECT_EQ(mails[0].Header("Subject"), "HelloBcc: evil@example.combody");
    EXPECT_EQ(mails[0].rcptTo, std::vector<std::string>{"bob@example.com"});
    EXPECT_EQ(mails[0].Body(), "text");

    // An address cannot add a command to the dialogue either: what is left of it is refused.
    m.to = {Addr(u"Bob", u"bob@example.com\r\nRCPT TO:<evil@example.com>")};
    EXPECT_THROW(SendMail(SettingsFor(sink.Port()), m), MailError);
    // Still the one mail from the first send; the refused one left nothing in the sink.
    EXPECT_EQ(sink.Received().size(), 1u);
}

// The rows follow the order in which the envelope sender is chosen: the configured sender, then
// the From address, then kaServer@<host>. The text "null" has no @ and so does not count as an
// address, which leads to the last choice.
TEST_F(SmtpSinkTest, PlainTextWithNormalImportanceAndTheEnvelopeSenderAlwaysSet) {
    struct Case {
        const char16_t* configured;
        const char16_t* fromAddress;
        std::string envelope;  // empty: kaServer@<host>
    } const cases[] = {
        {u"workflow@example.com", u"ann@example.com", "workflow@example.com"},
        {u"", u"ann@example.com", "ann@example.com"},
        {u"", u"null", ""},
    };
    for (const Case& c : cases) {
        SmtpSettings s = SettingsFor(sink.Port());
        s.sender = c.configured;
        MailMessage m;
        m.from = Addr(u"Ann", c.fromAddress);
        m.to = {Addr(u"Bob", u"bob@example.com")};
        m.subject = u"Plain";
        m.body = u"one\ntwo";
        SendMail(s, m);
        // The sink is shared by all rows and its list grows with each send, so the newest mail is
        // the last element.
        const ReceivedMail got = sink.Received().back();
        if (c.envelope.empty())
            EXPECT_EQ(got.mailFrom.rfind("kaServer@", 0), 0u) << got.mailFrom;
        else
            EXPECT_EQ(got.mailFrom, c.envelope);
        EXPECT_EQ(got.Header("Importance"), "normal");
        EXPECT_EQ(got.Header("Content-Type"), "text/plain; charset=UTF-8");
        EXPECT_EQ(got.Body(), "one\r\ntwo");
    }
}

// Covers login with the right password, with a wrong one, and against a server without TLS.
// Setting a user is what makes TLS compulsory; the other delivery tests set none and send in plain
// text.
TEST(SmtpMail, LogsInOnlyOverTls) {
    SmtpSink tlsSink(SmtpSink::Options{true, "mailer", "pa55word"});
    ASSERT_TRUE(tlsSink.Ok()) << tlsSink.Error();
    MailMessage m;
    m.from = Addr(u"Ann", u"ann@example.com");
    m.to = {Addr(u"Bob", u"bob@example.com")};
    m.subject = u"Over TLS";
    m.body = u"secret agenda";

    SmtpSettings s = SettingsFor(tlsSink.Port());
    s.user = u"mailer";
    s.password = u"pa55word";
    s.caFile = CString::FromUtf8(tlsSink.CertFile());
    SendMail(s, m);
    ASSERT_EQ(tlsSink.Received().size(), 1u);
    EXPECT_EQ(tlsSink.Received()[0].login, "mailer");
    EXPECT_TRUE(tlsSink.Received()[0].tls);

    // A wrong password is refused and nothing is delivered.
    s.password = u"wrong";
    EXPECT_THROW(SendMail(s, m), MailError);
    EXPECT_EQ(tlsSink.Received().size(), 1u);

    // A server that offers no TLS never sees the password: the mail fails before the login.
    SmtpSink plain;
    ASSERT_TRUE(plain.Ok()) << plain.Error();
    // Starts from fresh settings, which also drops the certificate file and the port of the TLS
    // sink.
    s = SettingsFor(plain.Port());
    s.user = u"mailer";
    s.password = u"pa55word";
    try {
        SendMail(s, m);
        ADD_FAILURE() << "sent without TLS";
    } catch (const MailError& e) {
        // libcurl's code for a required TLS level that could not be reached; a rejected login
        // would give a different code.
        EXPECT_EQ(e.Code(), CURLE_USE_SSL_FAILED) << e.what();
        EXPECT_FALSE(Contains(e.what(), "pa55word"));
    }
    EXPECT_TRUE(plain.Received().empty());
}

TEST(SmtpMail, FailuresRaiseMailError) {
    MailMessage m;
    m.from = Addr(u"Ann", u"ann@example.com");
    m.to = {Addr(u"Bob", u"bob@example.com")};
    m.subject = u"x";

    testing::HttpServer silent(200, true);  // accepts and never greets
    ASSERT_TRUE(silent.Ok());
    SmtpSettings slow = SettingsFor(silent.Port());
    // Far below the 5 s allowed for connecting. The connection itself succeeds, so it is the limit
    // for the whole mail that runs out while waiting for the greeting.
    slow.timeoutMs = 300;

    SmtpSettings unset;
    SmtpSettings http = SettingsFor(25);
    http.server = u"http://127.0.0.1";
    SmtpSettings refused = SettingsFor(testing::FreeLoopbackPort());

    // Sent with the settings of the port where nobody listens. The expected code is -1 and not
    // CURLE_COULDNT_CONNECT, which pins that recipients are checked before a connection is tried.
    MailMessage nobody = m;
    nobody.to = {Addr(u"No address", u"")};

    // The rows point at the settings and messages above, so those must stay alive until the loop
    // has ended.
    struct Case {
        const char* what;
        const SmtpSettings* settings;
        const MailMessage* message;
        int code;
    } const cases[] = {
        {"no server", &unset, &m, -1},
        {"not an smtp address", &http, &m, -1},
        {"no recipient address", &refused, &nobody, -1},
        {"nobody listens", &refused, &m, CURLE_COULDNT_CONNECT},
        {"no greeting in time", &slow, &m, CURLE_OPERATION_TIMEDOUT},
    };
    for (const Case& c : cases) {
        try {
            SendMail(*c.settings, *c.message);
            ADD_FAILURE() << c.what;
        } catch (const MailError& e) {
            EXPECT_EQ(e.Code(), c.code) << c.what << ": " << e.what();
            EXPECT_FALSE(e.Text().IsEmpty()) << c.what;
        }
    }
}

// Times are stored in seconds and read as milliseconds: 30 becomes 30000. The spaces around the
// server name must be gone after reading.
TEST(SmtpMail, ReadsItsSettingsFromTheProfile) {
    testing::TempFolder folder;
    Profile profile(CString::FromUtf8((folder / "tessaron.ini").string()));
    ASSERT_TRUE(profile.WriteString(u"TessaronMail", u"Server", u" smtps://mail.example.com "));
    ASSERT_TRUE(profile.WriteInt(u"TessaronMail", u"Port", 2465));
    ASSERT_TRUE(profile.WriteString(u"TessaronMail", u"Sender", u"wf@example.com"));
    ASSERT_TRUE(profile.WriteString(u"TessaronMail", u"User", u"mailer"));
    ASSERT_TRUE(profile.WriteString(u"TessaronMail", u"Password", u"pw"));
    ASSERT_TRUE(profile.WriteInt(u"TessaronMail", u"ConnectTimeout", 0));
    ASSERT_TRUE(profile.WriteInt(u"TessaronMail", u"Timeout", 30));
    const SmtpSettings s = SmtpSettings::FromProfile(profile);
    EXPECT_TRUE(s.IsConfigured());
    EXPECT_EQ(s.server, u"smtps://mail.example.com");
    EXPECT_EQ(s.port, 2465);
    EXPECT_EQ(s.sender, u"wf@example.com");
    EXPECT_EQ(s.user, u"mailer");
    EXPECT_EQ(s.password, u"pw");
    // A stored 0 is raised to 100 ms. libcurl takes a connect time-out of 0 as its own default of
    // 300 seconds, not as no waiting.
    EXPECT_EQ(s.connectTimeoutMs, 100);  // at least a tenth of a second
    EXPECT_EQ(s.timeoutMs, 30000);
    // A profile file that does not exist gives an empty server, which counts as not configured and
    // is no error.
    EXPECT_FALSE(
        SmtpSettings::FromProfile(Profile(CString::FromUtf8((folder / "none.ini").string())))
            .IsConfigured());
}

}  // namespace
}  // namespace tessaron::mail
