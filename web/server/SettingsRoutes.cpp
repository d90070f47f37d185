// Settings (Routes.h): an account's settings page and its posts (flags, deputy, password), for
// the session's own account or, in an administrator's session, another's; the administrator's
// public address and shut-down notice.
#include "foundation/client/Exchange.h"
#include "foundation/protocol/ProtocolCodes.h"
#include "web/server/RouteHelpers.h"
#include "web/server/Routes.h"
#include "web/server/WebApp.h"
#include "web/server/WebPages.h"

namespace tessaron::web {
namespace {

using client::CUser;

// The account a settings page acts for: the session's own, or another only in an
// administrator's session (else empty).
CString ActingAccount(SessionCall& call) {
    const CString asked = Trimmed(call.request.method == "POST" ? call.request.Form("account")
                                                                : call.request.Query("account"));
    if (asked.IsEmpty() || asked.CompareNoCase(call.User().USER_Account) == 0)
        return call.User().USER_Account;
    return IsAdmin(call) ? asked : CString();
}

// The record of ActingAccount; false when there is none, with 403 or 404 sent.
bool OpenActingUser(SessionCall& call, CUser& user) {
    const CString account = ActingAccount(call);
    if (account.IsEmpty()) {
        SendError(call, 403, 0, Text(call.context.language, WebText::kForbidden));
        return false;
    }
    user.Open(call.Connection(), account);
    if (user.IsValid()) return true;
    SendNotFound(call);
    return false;
}

// The settings page of the session's own account or, for an administrator, another's.
void SendMePage(SessionCall& call, const CUser& user, bool forOther, const PageMessage& message) {
    CString body = RenderMePage(call.context, user, forOther, message);
    if (!forOther && IsAdmin(call))
        body +=
            RenderPublicAddressForm(call.context, CString::FromUtf8(call.app.Address().Current()));
    Send(call, Text(call.context.language, WebText::kMe), body);
}

void MePage(SessionCall& call) {
    CUser user;
    if (!OpenActingUser(call, user)) return;
    const bool forOther = user.USER_Account.CompareNoCase(call.User().USER_Account) != 0;
    SendMePage(call, user, forOther, CString());
}

// The three changes a settings page posts; each returns what the page says after it (a text over
// the limit has been answered with 413: `answered`).
PageMessage ChangeFlags(SessionCall& call, CUser& user, bool own) {
    const auto flag = [&](const char* name) { return call.request.Form(name) == "1" ? 1 : 0; };
    user.USER_IsOut = flag("out");
    user.USER_PostConfirm = flag("postconfirm");
    user.USER_ProcessConfirm = flag("processconfirm");
    user.USER_ForwardConfirm = flag("forwardconfirm");
    user.USER_RecedeConfirm = flag("recedeconfirm");
    user.Update(call.Connection());
    if (own) {
        call.session->SetValue(u"LoginIsOut", user.USER_IsOut ? u"Y" : u"N");
        call.link->SetUser(user);
    }
    return Text(call.context.language, WebText::kSaved);
}

PageMessage ChangeDeputy(SessionCall& call, CUser& user, bool own, bool& answered) {
    // The deputy is an existing account (or none), never any text.
    const CString agent = Trimmed(call.request.Form("agent"));
    answered = !WithinLimit(call, agent, kNameLimit, CString(u"Deputy"));
    if (answered) return PageMessage();
    CUser deputy;
    if (!agent.IsEmpty()) deputy.Open(call.Connection(), agent);
    if (!agent.IsEmpty() && (!deputy.IsValid() || deputy.USER_Account.CompareNoCase(agent) != 0)) {
        return PageMessage::Error(
            FormatString(Text(call.context.language, WebText::kNoSuchAccount), agent.GetString()));
    }
    user.SetAgent(call.Connection(), agent.IsEmpty() ? agent : deputy.USER_Account);
    if (own) call.link->SetUser(user);
    return Text(call.context.language, WebText::kSaved);
}

PageMessage ChangePassword(SessionCall& call, CUser& user, bool own, bool& answered) {
    const CString language = call.context.language;
    const CString fresh = CString::FromUtf8(call.request.Form("new"));
    answered = !WithinLimit(call, fresh, kPasswordLimit, Text(language, WebText::kPassword));
    if (answered) return PageMessage();
    if (fresh != CString::FromUtf8(call.request.Form("repeat")))
        return PageMessage::Error(Text(language, WebText::kPasswordMismatch));
    // A new own password needs the current one: a session left open is not enough.
    if (own &&
        !user.CheckPassword(call.Connection(), CString::FromUtf8(call.request.Form("current"))))
        return PageMessage::Error(Text(language, WebText::kPasswordWrong));
    user.SetPassword(call.Connection(), fresh);
    // The session that set its own password goes on: its later connections open under the
    // account's new credentials.
    if (own && call.link->CanReopen()) {
        call.Connection().RefreshCredentialStamp();
        call.link->SetCredentialStamp(call.Connection().GetCredentialStamp());
    }
    return Text(language, WebText::kSaved);
}

void MePost(SessionCall& call) {
    CUser user;
    if (!OpenActingUser(call, user)) return;
    const bool own = user.USER_Account.CompareNoCase(call.User().USER_Account) == 0;
    const std::string op = call.request.Form("op");
    bool answered = false;
    PageMessage message;
    if (op == "flags") {
        message = ChangeFlags(call, user, own);
    } else if (op == "agent") {
        message = ChangeDeputy(call, user, own, answered);
    } else if (op == "password") {
        message = ChangePassword(call, user, own, answered);
    } else {
        SendError(call, 400, 0, Text(call.context.language, WebText::kForbidden));
        return;
    }
    if (!answered) SendMePage(call, user, !own, message);
}

void PublicAddressPost(SessionCall& call) {
    if (!IsAdmin(call)) {
        SendError(call, 403, 0, Text(call.context.language, WebText::kForbidden));
        return;
    }
    const CString language = call.context.language;
    const CString url = Trimmed(call.request.Form("url"));
    if (!WithinLimit(call, url, kNameLimit * 2, Text(language, WebText::kPublicAddress))) return;
    PageMessage message = Text(language, WebText::kSaved);
    if (!url.IsEmpty() && !IsPublicAddress(url)) {
        message = PageMessage::Error(Text(language, WebText::kPublicAddressWrong));
    } else if (!call.app.Address().Change(call.Connection(), call.link->Node(), url.ToUtf8(),
                                          call.app.Options().profilePath)) {
        // kaServer took it (a refusal is thrown), the profile could not keep it.
        message = PageMessage::Warning(Text(language, WebText::kPublicAddressNotKept));
    }
    CUser self;
    self.Open(call.Connection(), call.User().USER_Account);
    SendMePage(call, self, false, message);
}

void ShutdownPost(SessionCall& call) {
    if (!IsAdmin(call)) {
        SendError(call, 403, 0, Text(call.context.language, WebText::kForbidden));
        return;
    }
    // The server answers the notice and keeps running; its answer is read, so that the
    // connection stays in step for the next request.
    client::Request(protocol::kShutdown).Exchange(call.Connection());
    Send(call, Text(call.context.language, WebText::kMe), RenderMessageBody(CString(u"OK")));
}

constexpr PageRoute kPages[] = {
    {"GET", "/me", &MePage},
    {"POST", "/me", &MePost},
    {"POST", "/admin/shutdown", &ShutdownPost},
    {"POST", "/admin/baseurl", &PublicAddressPost},
};

}  // namespace

RouteFamily SettingsRoutes() {
    return {kPages};
}

}  // namespace tessaron::web
