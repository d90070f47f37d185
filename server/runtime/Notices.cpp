/*
 * Builds the runtime's notices from one table, in which a row per kind gives the setting codes of
 * the texts and tells which records of the event may fill place-holders. ComposeNotice finds the
 * row, copies the parties and the priority into a mail, reads the texts and has the mail expand
 * them; sending is left to the caller. Two helpers prepare its input: one picks the sender, the
 * other removes repeated recipients.
 */
#include "server/runtime/Notices.h"

#include "server/directory/SysSettings.h"

namespace tessaron::server {

namespace {

// Which of the event's records fill a kind's place-holders.
enum class From { None, FromStep, Step };

// A record that a row does not select reaches the expansion as a null pointer, which leaves its
// place-holders unfilled.
struct KindRow {
    NoticeKind kind;
    int subject;
    int body;
    bool loginIsInitiator;
    bool withStep;
    From from;
    bool withAction;
    bool handlerLanguage;
};

// Rows are found by kind and not by position, so their order is free except for the first, which
// RowOf falls back to.
constexpr KindRow kKinds[] = {
    {NoticeKind::NewStep, 201, 202, false, true, From::FromStep, true, false},
    {NoticeKind::SharedStep, 213, 214, false, true, From::FromStep, true, false},
    {NoticeKind::Forwarded, 207, 208, false, true, From::FromStep, true, false},
    {NoticeKind::Receded, 209, 210, false, true, From::FromStep, true, false},
    {NoticeKind::BackFromRecede, 211, 212, false, true, From::FromStep, true, false},
    {NoticeKind::Restarted, 201, 202, false, true, From::FromStep, true, false},
    {NoticeKind::NotificationNode, 0, 0, false, true, From::None, false, false},
    {NoticeKind::TaskEnded, 205, 206, false, false, From::FromStep, true, false},
    {NoticeKind::Reminder, 215, 216, true, true, From::Step, false, true},
    {NoticeKind::ScheduledStart, 217, 218, false, true, From::None, false, false},
};

const KindRow& RowOf(NoticeKind kind) {
    for (const KindRow& row : kKinds)
        if (row.kind == kind) return row;
    // A kind without a row would be composed as a new step, so a new enum value needs its own row
    // above.
    return kKinds[0];
}

constexpr int kApprovedSubject = 203;
constexpr int kApprovedBody = 204;

}  // namespace

NoticeTextCodes TextCodesOf(NoticeKind kind, const CBTask& task) {
    const KindRow& row = RowOf(kind);
    if (kind == NoticeKind::TaskEnded && task.IsApproved())
        return {kApprovedSubject, kApprovedBody};
    return {row.subject, row.body};
}

CMailMessage ComposeNotice(int slot, Connection& conn, NoticeKind kind, const NoticeEvent& event,
                           const NoticeParties& parties) {
    const KindRow& row = RowOf(kind);
    CMailMessage m;
    m.m_sender = parties.sender;
    m.m_To = parties.to;
    m.m_Cc = parties.cc;
    m.m_Bcc = parties.bcc;
    m.m_nHtml = 1;
    m.m_nImportance = event.task.TASK_Priority;

    const NoticeTextCodes codes = TextCodesOf(kind, event.task);
    // Code 0 marks the notification node, whose templates come with the event and are the same for
    // every language.
    if (codes.subject == 0) {
        m.m_strSubject = event.node.NODE_SPM1;
        m.m_strBody = event.node.NODE_TPM1;
    } else {
        // For a reminder to li with ann in Cc, li's language picks these two texts, while
        // ExpandTemplates still works with ann, the first recipient.
        const CUser language =
            row.handlerLanguage && !parties.to.IsEmpty() ? parties.to[0] : m.GetFirstRecipient();
        m.m_strSubject = GetSysSettingTextForUser(slot, conn, language, codes.subject);
        m.m_strBody = GetSysSettingTextForUser(slot, conn, language, codes.body);
    }

    const CBProc* from = row.from == From::FromStep ? &event.fromStep
                         : row.from == From::Step   ? &event.step
                                                    : nullptr;
    m.ExpandTemplates(slot, conn, row.loginIsInitiator ? &event.initiator : nullptr, &event.task,
                      row.withStep ? &event.step : nullptr, from,
                      row.withAction ? &event.action : nullptr);
    return m;
}

CUser StepNoticeSender(int slot, Connection& conn, const CBProc* fromStep, const CUser* given) {
    CUser sender;
    if (fromStep && !fromStep->PRC_ProcUser.IsEmpty()) {
        // An account that does not open as a valid user falls through to the given sender, as an
        // empty handler does.
        sender.Open(slot, conn, fromStep->PRC_ProcUser);
        if (sender.IsValid()) return sender;
    }
    return given ? *given : CUser();
}

void DropRepeatedUsers(CUsers& users) {
    CUsers kept;
    // The first entry wins and the order stays, which matters because the first user decides the
    // language: ann, li, ANN becomes ann, li.
    for (const CUser& u : users)
        if (kept.FindByAccount(u.USER_Account) < 0) kept.Add(u);
    users = kept;
}

}  // namespace tessaron::server
