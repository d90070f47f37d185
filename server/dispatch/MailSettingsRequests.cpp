#include "server/dispatch/MailSettingsRequests.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "foundation/protocol/ErrorCodes.h"
#include "foundation/protocol/RequestCodes.h"
#include "foundation/records/BPException.h"
#include "platform/config/Profile.h"
#include "platform/log/EventLog.h"
#include "platform/mail/SmtpMail.h"
#include "server/directory/SysSettings.h"
#include "server/directory/User.h"
#include "server/dispatch/SessionDispatcher.h"
#include "server/runtime/WorkflowRuntime.h"

namespace tessaron::server {

namespace {

using request::Int;
using request::Text;

constexpr int kPublicAddressSetting = 2;
// A host name, an account or a password: no mail server takes longer ones.
constexpr int kLongestValue = 255;
// A notice text travels in one block with room to spare.
constexpr int kLongestNoticeText = 8000;
// The test mail's transfer stays well inside the time a parked request may wait.
constexpr long kTestConnectMs = 10000;
constexpr long kTestTotalMs = 20000;

WorkflowRuntime& Runtime(RequestCall& call) {
    WorkflowRuntime* runtime = call.tasks ? call.tasks->Workflows() : nullptr;
    if (runtime == nullptr) throw CBPException(kErrNotServed, static_cast<DWORD>(call.code));
    return *runtime;
}

[[noreturn]] void Invalid(const CString& setting) {
    throw CBPException(kErrMailSettingInvalid, setting);
}

bool HasControl(const CString& text) {
    for (char16_t c : text.Str())
        if (c < 0x20 || c == 0x7F) return true;
    return false;
}

// A plain value of at most kLongestValue characters without control characters.
CString PlainValue(const RequestCall& call, int index, const char16_t* name, bool trim) {
    CString value = Text(call, 0, index);
    if (trim) value.Trim();
    if (value.GetLength() > kLongestValue || HasControl(value)) Invalid(name);
    return value;
}

// A host name, or an smtp:// or smtps:// address; empty: no mail server.
bool IsMailServer(const CString& server) {
    if (server.IsEmpty()) return true;
    if (server.Find(u' ') >= 0 || server.Find(u'\t') >= 0) return false;
    const int scheme = server.Find(u"://");
    if (scheme < 0) return true;
    const CString name = server.Left(scheme);
    return (name.CompareNoCase(u"smtp") == 0 || name.CompareNoCase(u"smtps") == 0) &&
           server.GetLength() > scheme + 3;
}

// The settings of the request's first block, checked; the stored password when the block keeps
// it. CaFile and the time-outs stay as the server has them.
mail::SmtpSettings SettingsOf(const RequestCall& call, const mail::SmtpSettings& current) {
    mail::SmtpSettings s = current;
    s.server = PlainValue(call, 0, u"Server", true);
    if (!IsMailServer(s.server)) Invalid(u"Server");
    const LONG port = Int(call, 0, 1);
    if (port < 0 || port > 65535) Invalid(u"Port");
    s.port = static_cast<int>(port);
    s.sender = PlainValue(call, 2, u"Sender", true);
    if (!s.sender.IsEmpty() && !mail::IsOneMailAddress(s.sender)) Invalid(u"Sender");
    s.user = PlainValue(call, 3, u"User", true);
    const bool keep = Int(call, 0, 4) != 0;
    if (!keep) s.password = PlainValue(call, 5, u"Password", false);
    return s;
}

// Runs after the request's commit, never when it is rolled back; at once when the call defers
// nothing (a caller without a transaction).
void AfterCommit(RequestCall& call, std::function<void()> action) {
    if (call.afterCommit != nullptr) {
        call.afterCommit->push_back(std::move(action));
    } else {
        action();
    }
}

CBlock ParamBlock() {
    CBlock block;
    block.m_nType = CBlock::kParamType;
    return block;
}

// The texts the settings page shows and changes, in the order it shows them.
std::vector<LONG> NoticeTextCodes() {
    std::vector<LONG> codes;
    for (const LONG language : {0, 10000}) {
        codes.push_back(language + 103);
        codes.push_back(language + 104);
        for (LONG code = 201; code <= 218; ++code) codes.push_back(language + code);
    }
    return codes;
}

// The test mail's reply, once the mail server has taken the mail or refused it.
class TestMailHold : public HeldWork {
public:
    explicit TestMailHold(std::shared_ptr<AdapterRun> run) : m_run(std::move(run)) {}
    bool Done() const override { return m_run->Done(); }
    void Finish(RequestCall& call) override {
        if (m_run->Failure()) throw *m_run->Failure();
        call.reply.m_nCode = kReplyTrue;
    }

private:
    std::shared_ptr<AdapterRun> m_run;
};

mail::MailMessage TestMail(const CUser& requester, const CString& to,
                           const mail::SmtpSettings& settings) {
    const CString name =
        requester.USER_DspName.IsEmpty() ? requester.USER_Account : requester.USER_DspName;
    mail::MailMessage m;
    m.from = {CString(u"Tessaron"),
              settings.sender.IsEmpty() ? requester.USER_Email : settings.sender};
    m.to = {{to.CompareNoCase(requester.USER_Email) == 0 ? name : CString(), to}};
    if (SettingCodeForLanguage(requester.USER_Language, 201) != 201) {
        m.subject = u"Tessaron 测试邮件";
        m.body = FormatString(CString(u"这是 Tessaron 工作流服务器应 %s 的请求发送的测试邮件。\n"
                                      u"使用这些设置，通知邮件可以送达收件人。\n"),
                              name);
    } else {
        m.subject = u"Tessaron test mail";
        m.body =
            FormatString(CString(u"This is a test mail of the Tessaron workflow server, "
                                 u"sent at the request of %s.\n"
                                 u"With these settings notice mails reach their recipients.\n"),
                         name);
    }
    return m;
}

}  // namespace

bool IsNoticeTextCode(LONG code) {
    const LONG base = code > 10000 ? code - 10000 : code;
    return base == 103 || base == 104 || (base >= 201 && base <= 218);
}

void MailSettingsOpen(RequestCall& call) {
    const mail::SmtpSettings s = Runtime(call).Environment().smtp.Get();
    call.reply.m_nCode = protocol::reply::kMailSettings;
    CBlock head = ParamBlock();
    head.m_Fields.Add(CField(s.server));
    head.m_Fields.Add(CField(s.port));
    head.m_Fields.Add(CField(s.sender));
    head.m_Fields.Add(CField(s.user));
    head.m_Fields.Add(CField(s.password.IsEmpty() ? 0 : 1));
    head.m_Fields.Add(CField(GetSysSettingText(call.slot, call.conn, kPublicAddressSetting)));
    call.reply.m_Blocks.Add(head);
    for (const LONG code : NoticeTextCodes()) {
        CSysSetting setting;
        setting.Open(call.slot, call.conn, code);
        if (setting.SETTING_CODE != code) continue;  // a database older than the text
        CBlock block = ParamBlock();
        block.m_Fields.Add(CField(static_cast<int>(code)));
        block.m_Fields.Add(CField(setting.SETTING_DESC));
        block.m_Fields.Add(CField(setting.SETTING_VALUE));
        call.reply.m_Blocks.Add(block);
    }
}

void MailSettingsUpdate(RequestCall& call) {
    WorkflowRuntime& runtime = Runtime(call);
    const mail::SmtpSettings settings = SettingsOf(call, runtime.Environment().smtp.Get());
    // The profile is written, and the next mail leaves with the settings, only once the request
    // has committed: a request rolled back (alone, or with the client's transaction) and perhaps
    // run again leaves both as they were. Whether the profile can be written at all is known now,
    // so that the usual failure is told with nothing changed.
    Profile profile = runtime.Environment().profile;
    if (!profile.Writable()) throw CBPException(kErrMailSettingsNotWritten, profile.Path());
    const mail::SharedSmtpSettings smtp = runtime.Environment().smtp;
    AfterCommit(call, [profile, smtp, settings]() mutable {
        // What kept the settings from the profile now cannot be told to the client any more:
        // the server goes on with the settings it had, and says why in its log.
        if (!settings.WriteToProfile(profile)) {
            const std::string strings[] = {profile.Path().ToUtf8()};
            LogEvent(kErrMailSettingsNotWritten, {}, strings);
            return;
        }
        smtp.Set(settings);
    });
    call.reply.m_nCode = kReplyTrue;
}

void MailSettingsTest(RequestCall& call) {
    WorkflowRuntime& runtime = Runtime(call);
    mail::SmtpSettings settings = SettingsOf(call, runtime.Environment().smtp.Get());
    if (!settings.IsConfigured()) Invalid(u"Server");
    settings.connectTimeoutMs = std::min(settings.connectTimeoutMs, kTestConnectMs);
    settings.timeoutMs = std::min(settings.timeoutMs, kTestTotalMs);
    CUser requester;
    requester.Open(call.slot, call.conn, call.account);
    CString to = Text(call, 1, 0);
    to.Trim();
    if (to.IsEmpty()) to = requester.USER_Email;
    if (to.IsEmpty()) throw CBPException(kErrNoTestMailAddress);
    if (!mail::IsOneMailAddress(to)) throw CBPException(tessaron::kErrNotOneMailAddress, to);
    // The transfer waits on the mail server: off the worker, the request parked meanwhile.
    if (call.grouped) throw RequestParked{ParkReason::kRunAlone};
    const mail::MailMessage message = TestMail(requester, to, settings);
    AdapterJob job{CString(u"test mail"), [settings, message] {
                       try {
                           mail::SendMail(settings, message);
                       } catch (const mail::MailError& e) {
                           throw CBPException(kErrMailSend, e.Text());
                       }
                   }};
    throw RequestHeld{std::make_shared<TestMailHold>(runtime.RunAdapters({std::move(job)}))};
}

void NoticeTextsUpdate(RequestCall& call) {
    for (int b = 0; b < call.blocks.GetSize(); ++b) {
        const LONG code = Int(call, b, 0);
        const CString name = FormatString(CString(u"%d"), static_cast<int>(code));
        if (!IsNoticeTextCode(code)) Invalid(name);
        CSysSetting setting;
        setting.Open(call.slot, call.conn, code);
        if (setting.SETTING_CODE != code) Invalid(name);
        setting.SETTING_VALUE = Text(call, b, 1);
        if (setting.SETTING_VALUE.GetLength() > kLongestNoticeText) Invalid(name);
        setting.Update(call.slot, call.conn);
    }
    call.reply.m_nCode = kReplyTrue;
}

}  // namespace tessaron::server
