/*
 * Checks notices from composing to delivery: the fixture fills a test database, composes a notice
 * from a shared event and sends it over SMTP to a local sink, whose received mail is compared. The
 * setting texts carry their code, a language mark and the place-holders, so a mail shows which
 * text was read and which record filled it. Tests adjust the event or the parties before
 * delivering. The last test works on plain objects, without database or sink.
 */
#include "server/runtime/Notices.h"

#include <gtest/gtest.h>

#include "foundation/records/BPException.h"
#include "platform/mail/testing/SmtpSink.h"
#include "platform/net/testing/LoopbackPort.h"
#include "server/directory/TaskServices.h"
#include "server/directory/testing/DirectoryFixture.h"
#include "server/runtime/MailMessage.h"
#include "server/store/TableCache.h"

namespace tessaron::server {

namespace {

using testing::ReceivedMail;

// Every notice text names the place-holders that matter, so each mail shows what filled them.
constexpr const char16_t* kBody =
    u"<%=sysTaskName%>|<%=FORM_T.Note%>|<%=mailShowFormLink%>|<%=mailOpenFormProcLink%>|"
    u"<%=sysCurrentStepName%>|<%=sysFromStepName%>|<%=sysFromActionName%>|"
    u"<%=sysLoginUser.Account%>";

// The test framework builds a new fixture object for each test, so changes to event or settings do
// not reach the next one.
class NoticeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal check, because without a running sink there is no port to send to and the later
        // expectations would mean nothing.
        ASSERT_TRUE(sink.Ok()) << sink.Error();
        // Each user stands for a case: ann and li read different languages, bob has no display
        // name, so his account is shown, and nomail has no address. The form row carries task 42,
        // the event's task, so that FORM_T.Note finds it, and its markup shows the escaping.
        db.Exec(
            u"INSERT INTO SYS_BPS_USERS (USER_Account,USER_DspName,USER_Email,USER_Language) "
            u"VALUES (N'ann',N'Ann Lee',N'ann@corp.test',N'EN'),"
            u"(N'li',N'\u674E\u4E3D',N'li@corp.test',N'ch'),"
            u"(N'bob',N'',N'bob@corp.test',N''),(N'carl',N'Carl',N'carl@corp.test',N''),"
            u"(N'nomail',N'No Mail',N'',N'');\n"
            u"UPDATE SYS_BPS_SYSSETTINGS SET SETTING_VALUE=N'http://wf.example/web' WHERE "
            u"SETTING_CODE=2;\n"
            u"CREATE TABLE FORM_T (TaskID int, Note nvarchar(100));\n"
            u"INSERT INTO FORM_T (TaskID,Note) VALUES (42,N'<b>bold</b> & co')");
        for (int code = 201; code <= 218; ++code) {
            const bool subject = code % 2 == 1;
            for (const char16_t* prefix : {u"", u"\u4E2D"}) {
                CString text = FormatString(u"%s%s%d ", prefix, subject ? u"S" : u"B", code);
                text += subject ? CString(u"<%=sysTaskName%>") : CString(kBody);
                db.Exec(FormatString(
                    u"UPDATE SYS_BPS_SYSSETTINGS SET SETTING_VALUE=N'%s' WHERE SETTING_CODE=%d",
                    EscapeQuotes(text), code + (prefix[0] ? 10000 : 0)));
            }
        }
        // The rows above were written by direct SQL, past the caches, which could otherwise still
        // answer with earlier users and settings.
        MarkAllCachesForReload();

        // The current step (77, Review, li) and the one before it (76, Start, bob) differ in every
        // field set here, so a mix-up shows in the mail. The task and action names contain
        // characters that HTML must escape.
        event.task.TASK_ID = 42;
        event.task.TASK_WfName = u"Trip";
        event.task.TASK_Name = u"Trip <Paris> & more";
        event.task.TASK_Initiator = u"ann";
        event.task.TASK_Priority = 2;
        event.step.PRC_ID = 77;
        event.step.PRC_NodeName = u"Review";
        event.step.PRC_ProcUser = u"li";
        event.fromStep.PRC_ID = 76;
        event.fromStep.PRC_NodeName = u"Start";
        event.fromStep.PRC_ProcUser = u"bob";
        event.action.ACT_ActionName = u"Submit & go";
        event.initiator = User(u"ann");

        settings.server = u"127.0.0.1";
        settings.port = static_cast<int>(sink.Port());
        // This becomes the envelope sender, whereas the From header is made from the notice's own
        // sender.
        settings.sender = u"workflow@corp.test";
    }

    static CString EscapeQuotes(CString text) {
        // The text is pasted into a quoted SQL literal, where a single quote has to be doubled:
        // it's becomes it''s.
        text.Replace(CString(u"'"), CString(u"''"));
        return text;
    }

    CUser User(const char16_t* account) {
        CUser u;
        u.Open(0, db.Conn(), CString(account));
        return u;
    }
    CUsers Users(std::initializer_list<const char16_t*> accounts) {
        CUsers list;
        for (const char16_t* a : accounts) list.Add(User(a));
        return list;
    }

    // Composes and sends one notice; the mail as the sink got it.
    ReceivedMail Deliver(NoticeKind kind, const NoticeParties& parties) {
        // The sink keeps the mails of earlier deliveries in the same test, so the check is for
        // exactly one more, and the last is the new one.
        const std::size_t before = sink.Received().size();
        CMailMessage m = ComposeNotice(0, db.Conn(), tasks, kind, event, parties);
        EXPECT_TRUE(m.Send(settings));
        const std::vector<ReceivedMail> mails = sink.Received();
        EXPECT_EQ(mails.size(), before + 1);
        // The expectation above does not stop the test, and calling back() on an empty list would
        // be undefined, hence the blank mail.
        return mails.empty() ? ReceivedMail{} : mails.back();
    }

    testing::DirectoryDatabase db;
    SqlTaskServices tasks;
    testing::SmtpSink sink;
    mail::SmtpSettings settings;
    NoticeEvent event;
};

TEST_F(NoticeTest, NewStepInTheRecipientsLanguageWithEscapedValuesAndLinks) {
    // The sender is looked up from the previous step's handler, bob, so no fallback user is
    // needed.
    NoticeParties parties{
        StepNoticeSender(0, db.Conn(), &event.fromStep, nullptr), Users({u"li"}), {}, {}};
    const ReceivedMail got = Deliver(NoticeKind::NewStep, parties);
    EXPECT_EQ(got.mailFrom, "workflow@corp.test");
    EXPECT_EQ(got.rcptTo, std::vector<std::string>{"li@corp.test"});
    EXPECT_EQ(got.Header("From"), "\"bob\"<bob@corp.test>");
    EXPECT_EQ(got.Header("To"), "\u674E\u4E3D<li@corp.test>");
    EXPECT_EQ(got.Header("Subject"), "\u4E2DS201 Trip <Paris> & more");
    EXPECT_EQ(got.Header("Importance"), "high");
    EXPECT_EQ(got.Header("Content-Type"), "text/html; charset=UTF-8");
    // The parts follow the order of kBody. Both links carry pid=77, the id of the new step, and
    // the last place-holder stays as written because this kind passes no login user.
    EXPECT_EQ(got.Body(),
              "\u4E2DB202 Trip &lt;Paris&gt; &amp; more|&lt;b&gt;bold&lt;/b&gt; &amp; co|"
              "<a href=\"http://wf.example/web/bin/detail/default.asp?pid=77\">\u67E5\u770B\u8868"
              "\u5355</a>|<a href=\"http://wf.example/web/bin/process/default.asp?pid=77\">\u5904"
              "\u7406\u8868\u5355</a>|Review|Start|Submit &amp; go|<%=sysLoginUser.Account%>");
}

TEST_F(NoticeTest, EachStepNoticeKindUsesItsOwnTexts) {
    struct Case {
        NoticeKind kind;
        int subject;
    } const cases[] = {
        {NoticeKind::NewStep, 201}, {NoticeKind::SharedStep, 213},     {NoticeKind::Forwarded, 207},
        {NoticeKind::Receded, 209}, {NoticeKind::BackFromRecede, 211}, {NoticeKind::Restarted, 201},
    };
    event.task.TASK_Priority = 1;  // high priority still goes with normal importance
    // Six kinds times two recipients: ann gets the plain texts, li the prefixed ones. Restarted
    // expects 201, the same as NewStep.
    for (const Case& c : cases) {
        for (const char16_t* recipient : {u"ann", u"li"}) {
            const ReceivedMail got = Deliver(c.kind, {User(u"bob"), Users({recipient}), {}, {}});
            const std::string language = recipient[0] == u'l' ? "\u4E2D" : "";
            EXPECT_EQ(got.Header("Subject"),
                      language + "S" + std::to_string(c.subject) + " Trip <Paris> & more");
            // Searching backwards from position 0 can match only at the very start, so this tests
            // a prefix. The body code is the subject code plus one: S209 goes with B210.
            EXPECT_EQ(got.Body().rfind(language + "B" + std::to_string(c.subject + 1) + " ", 0), 0u)
                << got.Body();
            EXPECT_NE(got.Body().find("|Review|Start|Submit &amp; go|"), std::string::npos);
            EXPECT_EQ(got.Header("Importance"), "normal");
        }
    }
}

TEST_F(NoticeTest, TaskEndedByItsOutcomeWithTheTaskLink) {
    // Outcome 1 is the approved one and switches the subject to 203; outcome 2 keeps the table's
    // 205.
    for (LONG outcome : {1, 2}) {
        event.task.TASK_ApproveReject = outcome;
        const ReceivedMail got =
            Deliver(NoticeKind::TaskEnded, {User(u"bob"), Users({u"ann"}), {}, {}});
        const std::string code = outcome == 1 ? "203" : "205";
        EXPECT_EQ(got.Header("Subject"), "S" + code + " Trip <Paris> & more");
        // No step: the form link names the task, the processing link stays unresolved.
        EXPECT_NE(got.Body().find("<a href=\"http://wf.example/web/bin/detail/default.asp?tid=42\">"
                                  "Show the form</a>|<%=mailOpenFormProcLink%>|"
                                  "<%=sysCurrentStepName%>|Start|Submit &amp; go|"),
                  std::string::npos)
            << got.Body();
    }
}

TEST_F(NoticeTest, ReminderInTheHandlersLanguageWithLinksInTheFirstRecipients) {
    // The handler li is in To and ann in Cc, so the two language rules give different results: the
    // subject has li's prefix, but the link text is ann's, since Cc comes after To in choosing the
    // first recipient.
    const ReceivedMail got =
        Deliver(NoticeKind::Reminder, {User(u"sa"), Users({u"li"}), Users({u"ann"}), {}});
    // The sender has no address, which shows as null in the header only; the envelope still uses
    // the configured sender.
    EXPECT_EQ(got.Header("From"), "\"Super administrator\"<null>");
    EXPECT_EQ(got.mailFrom, "workflow@corp.test");
    EXPECT_EQ(got.rcptTo, (std::vector<std::string>{"li@corp.test", "ann@corp.test"}));
    EXPECT_EQ(got.Header("Subject"), "\u4E2DS215 Trip <Paris> & more");
    EXPECT_NE(got.Body().find(">Show the form</a>|"), std::string::npos) << got.Body();
    // A reminder passes the same step as current and as previous step, hence Review twice. It
    // passes no action, so that place-holder stays, and its login user is the initiator, ann.
    EXPECT_NE(got.Body().find("|Review|Review|<%=sysFromActionName%>|ann"), std::string::npos)
        << got.Body();
}

TEST_F(NoticeTest, NotificationNodeAndScheduledStart) {
    event.node.NODE_SPM1 = u"Note on <%=sysTaskName%>";
    event.node.NODE_TPM1 = u"<p><%=FORM_T.Note%></p>";
    // ANN and ann are one account when case is ignored, so the envelope below holds four addresses
    // and not five.
    CUsers to = Users({u"ann", u"li", u"ANN"});
    DropRepeatedUsers(to);
    ReceivedMail got = Deliver(NoticeKind::NotificationNode,
                               {User(u"ann"), to, Users({u"bob"}), Users({u"carl"})});
    EXPECT_EQ(got.rcptTo, (std::vector<std::string>{"ann@corp.test", "li@corp.test",
                                                    "bob@corp.test", "carl@corp.test"}));
    EXPECT_EQ(got.Header("Subject"), "Note on Trip <Paris> & more");
    EXPECT_EQ(got.Body(), "<p>&lt;b&gt;bold&lt;/b&gt; &amp; co</p>");
    // The Bcc recipient is in the envelope, as checked above, but must not appear anywhere in the
    // transmitted text, where other recipients could read it.
    EXPECT_EQ(got.raw.find("carl@"), std::string::npos);

    got = Deliver(NoticeKind::ScheduledStart, {User(u"sa"), Users({u"ann"}), {}, {}});
    EXPECT_EQ(got.Header("Subject"), "S217 Trip <Paris> & more");
    // A scheduled start has a step but no previous one, so only the first of the two names is
    // filled.
    EXPECT_NE(got.Body().find("|Review|<%=sysFromStepName%>|"), std::string::npos) << got.Body();
}

TEST_F(NoticeTest, NothingIsSentWithoutAnAddressOrAServer) {
    CMailMessage m = ComposeNotice(0, db.Conn(), tasks, NoticeKind::NewStep, event,
                                   {User(u"bob"), Users({u"nomail"}), {}, {}});
    EXPECT_FALSE(m.Send(settings));
    // With an address present, the default settings, which name no server, are now the only reason
    // for FALSE.
    m.m_To = Users({u"ann"});
    EXPECT_FALSE(m.Send(mail::SmtpSettings{}));
    EXPECT_TRUE(sink.Received().empty());

    mail::SmtpSettings refused = settings;
    // Nothing listens on this port, so the attempt itself fails, and Send must throw instead of
    // returning FALSE.
    refused.port = static_cast<int>(testing::FreeLoopbackPort());
    try {
        m.Send(refused);
        ADD_FAILURE() << "sent";
    } catch (const CBPException& e) {
        EXPECT_EQ(e.GetErrCode(), kErrMailSend);
    }
}

TEST(MailMessage, FirstRecipientAndAddresses) {
    CUser a(CString(u"a")), b(CString(u"b")), c(CString(u"c"));
    // The cases run through combinations of empty and filled lists. {a, b} in To gives a, the
    // first within its list, while a filled Cc or Bcc takes over from To.
    struct Case {
        std::vector<CUser> to, cc, bcc;
        const char16_t* first;
    } const cases[] = {
        {{}, {}, {}, u""},   {{a, b}, {}, {}, u"a"}, {{a}, {b}, {}, u"b"},
        {{}, {c}, {}, u"c"}, {{a}, {}, {c}, u"c"},   {{a}, {b}, {c}, u"c"},
    };
    for (const Case& k : cases) {
        CMailMessage m;
        for (const CUser& u : k.to) m.m_To.Add(u);
        for (const CUser& u : k.cc) m.m_Cc.Add(u);
        for (const CUser& u : k.bcc) m.m_Bcc.Add(u);
        EXPECT_EQ(m.GetFirstRecipient().USER_Account, CString(k.first));
    }
    CBUser user;
    user.USER_Account = u"ann";
    EXPECT_EQ(GetSenderAddress(user), CString(u"\"ann\"<null>"));
    user.USER_DspName = u"Ann Lee";
    user.USER_Email = u"ann@corp.test";
    EXPECT_EQ(GetSenderAddress(user), CString(u"\"Ann Lee\"<ann@corp.test>"));
}

}  // namespace

}  // namespace tessaron::server
