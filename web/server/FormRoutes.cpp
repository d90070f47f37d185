// Stored forms and files (Routes.h): a stored form's page with its bridge ticket, the form
// control's module and loader, and a task's attachments as downloads.
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "foundation/client/Form.h"
#include "foundation/client/Instances.h"
#include "foundation/client/Workflow.h"
#include "web/formcontrol/core/PageModel.h"
#include "web/formcontrol/html/HtmlDocument.h"
#include "web/pageobjects/WebText.h"
#include "web/server/PageBook.h"
#include "web/server/PagePolicy.h"
#include "web/server/RouteHelpers.h"
#include "web/server/Routes.h"
#include "web/server/TaskForms.h"
#include "web/server/WebApp.h"
#include "web/server/WebPages.h"

namespace tessaron::web {
namespace {

namespace fs = std::filesystem;
using client::CProc;
using client::CTask;

// Whether an Accept-Encoding header takes gzip: the coding named, without a weight of zero.
bool AcceptsGzip(const std::string& header) {
    std::size_t at = 0;
    while (at <= header.size()) {
        std::size_t end = header.find(',', at);
        if (end == std::string::npos) end = header.size();
        std::string coding = header.substr(at, end - at);
        std::string weight;
        if (const std::size_t semicolon = coding.find(';'); semicolon != std::string::npos) {
            weight = coding.substr(semicolon + 1);
            coding.resize(semicolon);
        }
        const auto trim = [](std::string& text) {
            const std::size_t first = text.find_first_not_of(" \t");
            const std::size_t last = text.find_last_not_of(" \t");
            text =
                first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
        };
        trim(coding);
        trim(weight);
        for (char& c : coding) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (coding == "gzip") {
            const bool zero = weight.size() >= 3 && (weight[0] == 'q' || weight[0] == 'Q') &&
                              weight[1] == '=' &&
                              weight.find_first_not_of("0.", 2) == std::string::npos;
            return !zero;
        }
        at = end + 1;
    }
    return false;
}

// Serves a file the build wrote beside the program (the form control's module or its loader);
// false when it cannot be read.
bool ServeBuiltFile(const http::HttpRequest& request, http::HttpResponse& response,
                    const fs::path& path, const char* type) {
    std::error_code ec;
    const auto written = fs::last_write_time(path, ec);
    if (ec) return false;
    // A browser that takes gzip gets the compressed copy the build puts beside the file (the
    // module shrinks to a quarter), unless that copy is older than the file.
    fs::path served = path;
    bool gzip = false;
    if (AcceptsGzip(request.Header("Accept-Encoding"))) {
        fs::path packed = path;
        packed += ".gz";
        std::error_code gzError;
        const auto packedWritten = fs::last_write_time(packed, gzError);
        if (!gzError && packedWritten >= written) {
            served = packed;
            gzip = true;
        }
    }
    std::ifstream in(served, std::ios::binary);
    const auto size = fs::file_size(served, ec);
    if (!in || ec) return false;
    // A new build replaces the files under the same names: the browser keeps its copy and asks
    // each time whether it is still this version (size and time written), so a page start
    // downloads and compiles the module only after it changed.
    const std::string tag = "\"" + std::to_string(size) + "-" +
                            std::to_string(written.time_since_epoch().count()) +
                            (gzip ? "-gzip" : "") + "\"";
    response.AddHeader("Cache-Control", "no-cache");
    response.AddHeader("Vary", "Accept-Encoding");
    response.AddHeader("ETag", tag);
    if (request.Header("If-None-Match") == tag) {
        response.status = 304;
        return true;
    }
    if (gzip) response.AddHeader("Content-Encoding", "gzip");
    response.body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    response.contentType = type;
    return true;
}

// The way back from a form's page: the step's page, the task's page, or the start page.
FormPageBack FormBackOf(const http::HttpRequest& request, const PageContext& context) {
    const LONG backStep = NumberOf(request.Query("pid"), -1);
    const LONG backTask = NumberOf(request.Query("tid"), -1);
    if (backStep >= 0) {
        return {Link(context, u"/bin/process/default.asp",
                     u"pid=" + CString::FromUtf8(std::to_string(backStep))),
                WebText::kBackToStep};
    }
    if (backTask >= 0) {
        return {Link(context, u"/bin/detail/default.asp",
                     u"tid=" + CString::FromUtf8(std::to_string(backTask))),
                WebText::kBackToTask};
    }
    return {Link(context, u"/start"), WebText::kBackToStart};
}

// The form control's module or loader, to anyone (they hold no secret).
void FormControlFile(WebApp& app, const http::HttpRequest& request, http::HttpResponse& response) {
    // Only the two files the build puts there, by their exact names: no other path reaches the
    // file system.
    struct File {
        const char* name;
        const char* type;
    };
    static constexpr File kFiles[] = {
        {"tessaron-formcontrol.wasm", "application/wasm"},
        {"tessaron-formcontrol.js", "text/javascript; charset=utf-8"},
    };
    const std::string name = request.path.substr(app.PathOf("/formcontrol/").size());
    for (const File& file : kFiles) {
        if (name != file.name || app.Options().formControlFolder.empty()) continue;
        const fs::path path = fs::path(app.Options().formControlFolder) / file.name;
        if (ServeBuiltFile(request, response, path, file.type)) return;
        break;
    }
    response.status = 404;
    response.contentType = "text/plain; charset=utf-8";
    response.body = "404 Not Found\n";
}

// True when the account may open the stored form `name` for the step (pid), the task (tid) or
// the workflow to start (wf, "category\\name") the request names: the step's own form, one of
// the task's forms the server offers it, or the start form of a workflow it may start.
bool MayOpenForm(SessionCall& call, const CString& name) {
    const LONG stepId = NumberOf(call.request.Query("pid"), -1);
    const LONG taskId = NumberOf(call.request.Query("tid"), -1);
    if (stepId >= 0) {
        CProc step;
        step.Open(call.Connection(), static_cast<DWORD>(stepId));
        return step.IsValid() && StepFormFile(call, step) == name;
    }
    if (taskId < 0) {
        // No step or task: a new task of the workflow the query names (wfcat and wfname, or the
        // start page's "wf=category\\name"), whose start the account may make with this form.
        CString cat = CString::FromUtf8(call.request.Query("wfcat"));
        CString flowName = CString::FromUtf8(call.request.Query("wfname"));
        if (const CString wf = Trimmed(call.request.Query("wf")); !wf.IsEmpty()) {
            const int slash = wf.Find(u'\\');
            if (slash <= 0) return false;
            cat = wf.Left(slash);
            flowName = wf.Mid(slash + 1);
        }
        if (cat.IsEmpty() || flowName.IsEmpty()) return false;
        client::CWorkflow flow(cat, flowName);
        if (!flow.CanStart(call.Connection(), call.User().USER_Account)) return false;
        return flow.GetStartNode(call.Connection()).GetFormFile(call.Connection()) == name;
    }
    CTask task;
    task.Open(call.Connection(), static_cast<DWORD>(taskId));
    if (!task.IsValid()) return false;
    // kaServer offers the forms the account may open: all of them to a reader of the workflow,
    // those of its own steps to a handler.
    client::CForms forms;
    call.User().GetAccessibleForms(call.Connection(), static_cast<DWORD>(taskId), forms);
    for (const client::CForm& offered : forms)
        if (offered.GetFileName() == name) return true;
    return false;
}

// The ticket that admits the bridges of a form page (with the control's start values).
std::string IssueBridgeTicket(SessionCall& call, const CString& name, const std::string& text,
                              const FormControlObject& object, FormControlStart& start) {
    // The ticket admits the page's bridges: this session, this form, its mode and ids, and
    // the tables and fields the stored file binds.
    BridgeTicket ticket;
    ticket.sessionId = call.session->Id();
    ticket.account = call.session->Account();
    ticket.formFile = name;
    start.bindTables = object.bindTables;
    const LONG stepId = NumberOf(call.request.Query("pid"), -1);
    const LONG taskId = NumberOf(call.request.Query("tid"), -1);
    if (stepId >= 0) start.procId = CString::FromUtf8(std::to_string(stepId));
    if (taskId >= 0) start.taskId = CString::FromUtf8(std::to_string(taskId));
    start.wfCat = CString::FromUtf8(call.request.Query("wfcat"));
    start.wfName = CString::FromUtf8(call.request.Query("wfname"));
    if (const CString wf = Trimmed(call.request.Query("wf")); !wf.IsEmpty()) {
        // The start page's link names the workflow as "category\name".
        const int slash = wf.Find(u'\\');
        start.wfCat = wf.Left(slash);
        start.wfName = wf.Mid(slash + 1);
    }
    ticket.mode = stepId >= 0 ? 2 : taskId >= 0 ? 3 : 1;
    ticket.stepId = stepId;
    ticket.taskId = taskId;
    if (stepId >= 0) {
        // A process page's task is its step's, whatever the query says.
        CProc step;
        step.Open(call.Connection(), static_cast<DWORD>(stepId));
        ticket.taskId = step.IsValid() ? static_cast<LONG>(step.PRC_TaskID) : -1;
    }
    ticket.wfCat = start.wfCat;
    ticket.wfName = start.wfName;
    client::CSysVariables received;
    received.Open(call.Connection(), call.session->Account());
    pelto::CSysVariables variables;
    for (const client::CSysVariable& v : received) variables.Add(pelto::CSysVariable(v));
    const auto document = pelto::ParseHtmlDocument(text);
    ticket.model = std::make_shared<pelto::CFormPageModel>(
        pelto::ComputePageModel(*document, object.bindTables, variables));
    return call.app.Bridges().Issue(std::move(ticket));
}

void FormPage(SessionCall& call) {
    const std::string prefix = call.app.PathOf("/forms/");
    const CString name = CString::FromUtf8(call.request.path.substr(prefix.size()));
    const client::CForm form(name);
    std::string text;
    bool changed = false;
    if (!IsPlainName(name) || form.GetFileName() != name || !MayOpenForm(call, name) ||
        !call.app.Copies().ReadForm(call.Connection(), name, text, changed))
        return SendNotFound(call);
    const CString fileText = CString::FromUtf8(text);
    FormControlStart start;
    const FormControlObject object = FindFormControlObject(fileText);
    if (object.found) start.ticket = IssueBridgeTicket(call, name, text, object, start);
    const std::string page =
        FormFilePage(call.context, fileText, start, FormBackOf(call.request, call.context))
            .ToUtf8();
    call.response.AddHeader("Content-Security-Policy", FormPagePolicy(page));
    call.response.status = 200;
    call.response.contentType = "text/html; charset=utf-8";
    call.response.body = page;
}

// A stored attachment of a task the account may read, as a download.
void AttachmentFile(SessionCall& call) {
    const LONG taskId = NumberOf(call.request.Query("tid"), -1);
    const CString name = CString::FromUtf8(call.request.Query("name"));
    CTask task;
    if (taskId >= 0 && IsPlainName(name)) task.Open(call.Connection(), static_cast<DWORD>(taskId));
    if (!task.IsValid()) {
        SendNotFound(call);
        return;
    }
    // kaServer checks who may read the task again for the download; the copy lives only for this
    // reply.
    const fs::path folder =
        fs::path(call.app.Options().config.home) / "Downloads" / NewLoginToken();
    std::error_code ec;
    fs::create_directories(folder, ec);
    std::string bytes;
    bool ok = false;
    try {
        task.DownloadTaskFile(call.Connection(), name, CString::FromUtf8(folder.string()));
        bytes = ReadCopyBeneath(folder, name.ToUtf8(), ok);
    } catch (const CBPException&) {
        ok = false;
    }
    fs::remove_all(folder, ec);
    if (!ok) {
        SendNotFound(call);
        return;
    }
    call.response.contentType = "application/octet-stream";
    call.response.AddHeader("Content-Disposition",
                            "attachment; filename*=UTF-8''" + http::UrlEncode(name.ToUtf8(), ""));
    call.response.body = std::move(bytes);
}

constexpr PageRoute kPages[] = {
    {"GET", "/forms/", &FormPage, Match::kPrefix},
    {"GET", "/bin/attachment/default.asp", &AttachmentFile},
};

constexpr OpenRoute kOpen[] = {
    {"GET", "/formcontrol/", &FormControlFile, Match::kPrefix},
};

}  // namespace

RouteFamily FormRoutes() {
    return {kPages, kOpen};
}

}  // namespace tessaron::web
