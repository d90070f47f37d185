/*
 * Turns a mail-link place-holder into an HTML anchor: the name and the given records choose the
 * page, which is joined to the base URL, escaped and wrapped round the link text.
 */
#include "server/directory/MailLinks.h"

#include "platform/text/UrlJoin.h"
#include "server/directory/TextTemplate.h"

namespace tessaron::server {

BOOL FormatMailLinkText(const CString& name, const CString& baseUrl, const CString& openText,
                        const CString& showText, const CBTask* task, const CBProc* step,
                        CString& out) {
    const bool open = name.CompareNoCase(u"mailOpenFormProcLink") == 0;
    const bool show = name.CompareNoCase(u"mailShowFormLink") == 0;
    // Past this test the pointer used below is not null: an open link has its step, and a show
    // link without a step has its task.
    if (!(open && step) && !(show && (step || task))) return FALSE;
    CString page;
    if (open)
        page.Format(u"/bin/process/default.asp?pid=%d", step->PRC_ID);
    else if (step)
        page.Format(u"/bin/detail/default.asp?pid=%d", step->PRC_ID);
    else
        page.Format(u"/bin/detail/default.asp?tid=%d", task->TASK_ID);
    const CString href = EscapeForTarget(JoinUrl(baseUrl, page), TemplateTarget::Html);
    out.Format(u"<a href=\"%s\">%s</a>", href, open ? openText : showText);
    return TRUE;
}

}  // namespace tessaron::server
