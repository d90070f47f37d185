/*
 * Exchanges mail settings and notice texts with the server as request and reply packages. Open
 * fills the object from one reply; Update and SendTestMail send its fields through one shared
 * helper, so both use the same parameter order. Update leaves out the notice texts, which go
 * through UpdateNoticeTexts.
 */
#include "foundation/client/MailSettings.h"

#include "foundation/client/Exchange.h"

namespace tessaron::client {

namespace {

namespace request = protocol::request;

Request& WithSettings(Request& request, const CMailSettings& s) {
    // With keepPassword set, the flag goes as 1 beside an empty string, so a password left in the
    // object is not sent.
    return request.Params({s.server, s.port, s.sender, s.user, LONG(s.keepPassword ? 1 : 0),
                           s.keepPassword ? CString() : s.password});
}

}  // namespace

void CMailSettings::Open(const CBPConnection& connection) {
    const CPackage reply = Request(request::kMailSettingsOpen).Exchange(connection);
    const CBlock head = ReplyBlock(reply, 0, request::kMailSettingsOpen);
    server = FieldText(head, 0);
    port = FieldLong(head, 1);
    sender = FieldText(head, 2);
    user = FieldText(head, 3);
    passwordSet = FieldLong(head, 4) != 0 ? TRUE : FALSE;
    publicAddress = FieldText(head, 5);
    // An Update right after Open therefore keeps the stored password.
    keepPassword = TRUE;
    password.Empty();
    texts.clear();
    // Block 0 held the settings, so a reply of three blocks gives two texts.
    for (int i = 1; i < ReplyBlockCount(reply); ++i) {
        const CBlock block = ReplyBlock(reply, i, request::kMailSettingsOpen);
        texts.push_back({FieldLong(block, 0), FieldText(block, 1), FieldText(block, 2)});
    }
}

void CMailSettings::Update(const CBPConnection& connection) const {
    Request update(request::kMailSettingsUpdate);
    WithSettings(update, *this).Exchange(connection);
}

void CMailSettings::SendTestMail(const CBPConnection& connection, const CString& to) const {
    Request test(request::kMailSettingsTest);
    WithSettings(test, *this).Params({to}).Exchange(connection);
}

void UpdateNoticeTexts(const CBPConnection& connection, const std::vector<CNoticeText>& texts) {
    // An empty list sends no request.
    if (texts.empty()) return;
    Request update(request::kNoticeTextsUpdate);
    for (const CNoticeText& t : texts) update.Params({t.code, t.text});
    update.Exchange(connection);
}

}  // namespace tessaron::client
