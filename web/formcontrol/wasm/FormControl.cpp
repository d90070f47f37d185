// The form control of one page in the browser: the object a page's panel element stands for. The
// page's bootstrap creates it with the page's properties and the bridge's address; the page's
// scripts call onload, onchange, onbeforechange and onmouseclick on the panel, as they called the
// control before. The task panel's clicks and keys come from the panel's own listeners
// (attach.js). Everything but the window and the dialogs is the task page's (CTaskPage).
//
// While a call waits (a receive on the bridge, a dialog), the module is suspended and the browser
// runs on: the guard then refuses the page's other events (keys prevented, clicks ignored) and a
// second call returns at once, doing nothing.
#include <emscripten.h>
#include <emscripten/bind.h>
#include <emscripten/val.h>

#include <memory>
#include <optional>
#include <string>

#include "foundation/records/BPException.h"
#include "web/formcontrol/core/PageHost.h"
#include "web/formcontrol/core/PageMode.h"
#include "web/formcontrol/core/Pelto.h"
#include "web/formcontrol/core/Texts.h"
#include "web/formcontrol/corvel/AccountConnection.h"
#include "web/formcontrol/corvel/CorvelFormServer.h"
#include "web/formcontrol/corvel/TaskPage.h"
#include "web/formcontrol/wasm/BrowserDom.h"
#include "web/formcontrol/wasm/Dialogs.h"
#include "web/formcontrol/wasm/WebSocketStream.h"

using emscripten::val;

// clang-format off
// The guard: while the module is busy, key and click events of the page (outside the control's
// own dialogs) are stopped before any handler of the page sees them.
EM_JS(void, tessaron_guard_install, (), {
    if (Module.tessaronGuard) return;
    Module.tessaronGuard = true;
    Module.tessaronBusy = 0;
    const refuse = (e) => {
        if (!Module.tessaronBusy) return;
        const t = e.target;
        if (t && t.closest && t.closest("dialog.tessaron-box")) return;
        e.preventDefault();
        e.stopImmediatePropagation();
    };
    for (const type of ["keydown", "keypress", "beforeinput", "paste", "drop", "click", "dblclick", "submit"])
        window.addEventListener(type, refuse, true);
});
EM_JS(void, tessaron_guard_set, (int busy), { Module.tessaronBusy = busy; });

// The control's beep (attach.js).
EM_JS(void, tessaron_beep, (), { Module.tessaronBeep(); });

// Closes the page's window; a window the page's script may not close (one the user opened) shows
// the work list instead.
EM_JS(void, tessaron_close_window, (), {
    window.close();
    if (window.closed) return;
    const path = window.location.pathname;
    const at = path.lastIndexOf("/forms/");
    window.location.href = (at >= 0 ? path.substring(0, at) : "") + "/";
});

// Opens a file of the module's file system (one the user added) as the browser shows such a file.
EM_JS(void, tessaron_open_local, (emscripten::EM_VAL path_handle), {
    const path = Emval.toValue(path_handle);
    try {
        const url = URL.createObjectURL(new Blob([FS.readFile(path)]));
        window.open(url, "_blank");
    } catch (e) {
        // A file that is gone opens nothing.
    }
});

// The page as it prints (attach.js), with the bar's two captions.
EM_JS(void, tessaron_print_preview, (emscripten::EM_VAL print_handle, emscripten::EM_VAL close_handle), {
    Module.tessaronPrintPreview(Emval.toValue(print_handle), Emval.toValue(close_handle));
});

// Reloads the page that opened this one (the work list), when there is one of this site.
EM_JS(void, tessaron_refresh_opener, (), {
    try {
        const opener = window.opener;
        if (opener && opener.location) opener.location.href = opener.location.href;
    } catch (e) {
        // An opener of another origin is left alone.
    }
});
// clang-format on

namespace pelto::browser {

namespace {

// The property of the page's start object, or empty.
CString Property(const val& props, const char* name) {
    const val v = props[name];
    return v.isUndefined() || v.isNull() ? CString() : ToCString(v);
}

// The page's window and dialogs for the task page.
class BrowserUi : public IPageUi {
public:
    static constexpr UINT kPrintText = 32778;
    static constexpr UINT kClosePreviewText = 184;

    explicit BrowserUi(const CControlTexts& texts) : m_texts(texts) {}

    void ReportError(const CBPException& error) override {
        browser::MessageBox(error.GetReportAdvanceText(), CBPException::ms_strErrReportTitle,
                            BoxButtons::kOk, BoxIcon::kExclamation, m_texts.Language());
    }
    // A field's own message, as the user is to read it: no code, no server's name.
    void ReportFieldError(const CBPException& error) override {
        browser::MessageBox(error.GetDescription(), CString(u"Tessaron"), BoxButtons::kOk,
                            BoxIcon::kExclamation, m_texts.Language());
    }
    void Beep() override { tessaron_beep(); }
    int MessageBox(const CString& text, BoxButtons buttons, BoxIcon icon) override {
        return browser::MessageBox(text, CString(u"Tessaron"), buttons, icon, m_texts.Language());
    }
    void SetTitle(const CString& title) override {
        val::global("document").set("title", ToJs(title));
    }
    CString LocationHref() override { return ToCString(Location()["href"]); }
    CString LocationPathname() override { return ToCString(Location()["pathname"]); }
    void Navigate(const CString& href) override { Location().set("href", ToJs(href)); }
    void OpenWindow(const CString& url, const CString& features) override {
        val::global("window").call<val>("open", ToJs(url), val(""), ToJs(features));
    }
    void CloseWindow() override { tessaron_close_window(); }
    void RefreshOpener() override { tessaron_refresh_opener(); }
    void Print() override { val::global("window").call<void>("print"); }
    void PrintPreview() override {
        tessaron_print_preview(ToJs(m_texts.LoadResString(kPrintText)).as_handle(),
                               ToJs(m_texts.LoadResString(kClosePreviewText)).as_handle());
    }
    ConfirmAnswer Confirm(const CString& title, const CString& question,
                          const CString& checkText) override {
        return ConfirmBox(title, question, checkText, m_texts.Language());
    }
    std::optional<CString> AskPassword(const CString& title, const CString& userName,
                                       bool again) override {
        return PasswordBox(title, m_texts.LoadResString(20201), m_texts.LoadResString(20202),
                           userName, again, m_texts.Language());
    }
    std::optional<std::size_t> ChooseRow(const CString& title, const std::vector<CString>& headings,
                                         const std::vector<std::vector<CString>>& rows) override {
        return RowBox(title, headings, rows, m_texts.Language());
    }
    std::optional<std::vector<tessaron::client::CUser>> PickUsers(
        const CString& title, bool many, IUserDirectory& directory) override {
        return UsersBox(title, many, directory, m_texts);
    }
    std::optional<CString> ChooseFile() override {
        return FileBox(m_texts.LoadResString(172), m_texts.Language());
    }
    // A file chosen on this computer opens as the browser shows such a file.
    void OpenFile(const CString& path) override { tessaron_open_local(ToJs(path).as_handle()); }
    // A stored attachment downloads through the web tier, which checks the read right.
    void OpenTaskFile(LONG taskId, const CString& name) override {
        const val encode = val::global("encodeURIComponent");
        const val url = val(std::string("../bin/attachment/default.asp?tid=") +
                            std::to_string(taskId) + "&name=")
                            .call<val>("concat", encode(ToJs(name)));
        val::global("window").call<val>("open", url, val("_blank"));
    }

private:
    static val Location() { return val::global("window")["location"]; }
    const CControlTexts& m_texts;
};

}  // namespace

class FormControl {
public:
    // props: bridge (the WebSocket address with the page's ticket), language ("CH" selects
    // Chinese), decimal (the decimal mark: "," or "."), account, BindTables, WfCat, WfName, ProcID,
    // TaskID; panel: the panel element.
    FormControl(val props, val panel)
        : m_texts(CControlTexts::LanguageOfCookie(Property(props, "language"))),
          m_ui(m_texts),
          m_page(
              Properties(props), [this] { return OpenConnection(); }, m_ui, m_texts),
          m_panel(std::move(panel)) {
        SetBridgeUrl(Property(props, "bridge").ToUtf8());
        m_account = Property(props, "account");
        // The decimal mark of the session's language, which the web tier chose (the user's
        // setting, else the browser's language).
        const CString decimal = Property(props, "decimal");
        m_page.Engine().SetDecimalMark(decimal.IsEmpty() ? u'.' : decimal[0]);
        tessaron_guard_install();
        tessaron::SetErrorReporter([this](const CString& text, const CString& title) {
            browser::MessageBox(text, title, BoxButtons::kOk, BoxIcon::kExclamation,
                                m_texts.Language());
        });
    }

    int GetMode() const { return m_page.GetMode(); }

    // The page start: the user and the task, the access check, the panel, the form's fields.
    int onload() {
        int result = 0;
        Guarded([&] {
            BrowserElement* panel = m_document.Wrap(m_panel);
            if (panel != nullptr) result = m_page.OnLoad(m_document, *panel);
        });
        return result;
    }

    void onchange() {
        Guarded([&] {
            BrowserEvent e(m_document, CurrentEvent());
            m_page.Engine().OnChange(m_document, e);
        });
    }

    void onbeforechange() {
        Guarded([&] {
            BrowserEvent e(m_document, CurrentEvent());
            m_page.Engine().OnBeforeChange(m_document, e);
        });
    }

    void onmouseclick() {
        Guarded([&] {
            BrowserEvent e(m_document, CurrentEvent());
            const std::optional<int> dateFor = m_page.Engine().OnMouseClick(m_document, e);
            if (dateFor) BrowseDate(*dateFor);
        });
    }

    // The panel's own events: a click (single or double) on a node of the panel, a key on it.
    void panelClick(val target, bool twice) {
        Guarded([&] {
            IDomElement* e = m_document.Wrap(target);
            if (twice)
                m_page.DoubleClick(e);
            else
                m_page.Click(e);
        });
    }
    // A click on the page outside the panel: the task menu closes.
    void closeMenu() {
        Guarded([&] { m_page.CloseMenu(); });
    }
    bool panelKey(val key) {
        bool used = false;
        Guarded([&] { used = m_page.Key(ToCString(key)); });
        return used;
    }

private:
    static CPageProperties Properties(const val& props) {
        CPageProperties p;
        p.account = Property(props, "account");
        p.bindTables = Property(props, "BindTables");
        p.wfCat = Property(props, "WfCat");
        p.wfName = Property(props, "WfName");
        p.procId = Property(props, "ProcID");
        p.taskId = Property(props, "TaskID");
        return p;
    }

    // Runs one call of the page unless another is still running (then nothing happens). Every
    // CBPException that reaches here is shown in the error box.
    template <class Work>
    void Guarded(Work work) {
        if (m_busy) return;
        m_busy = true;
        tessaron_guard_set(1);
        SetBusy(true);
        try {
            work();
        } catch (const CBPException& e) {
            m_ui.ReportError(e);
        } catch (const std::exception& e) {
            // A fault of the control's own (out of memory, a broken invariant): shown, not fatal.
            m_ui.ReportError(CBPException(CString(u"Tessaron"), 0, CString::FromUtf8(e.what())));
        }
        m_busy = false;
        tessaron_guard_set(0);
        SetBusy(false);
    }

    // The panel says whether the control is at work (aria-busy), for assistive technology and
    // for scripts that wait for the page start to end.
    void SetBusy(bool busy) {
        if (m_panel.isNull() || m_panel.isUndefined()) return;
        m_panel.call<void>("setAttribute", val("aria-busy"), val(busy ? "true" : "false"));
    }

    // The page calls the control from its handlers without arguments: the event is window.event.
    static val CurrentEvent() { return val::global("window")["event"]; }

    tessaron::client::CBPConnection OpenConnection() {
        CAccountConnection connection;
        // The bridge decides where the link goes and for whom; host and port name nothing here.
        connection.OpenByAccount(u"bridge", m_account, 0);
        return connection;
    }

    // The calendar of a date field: a date dialog, whose choice goes into the field.
    void BrowseDate(int sourceIndex) {
        const DomElements all = m_document.getElementsByTagName(u"*");
        if (sourceIndex < 0 || sourceIndex >= static_cast<int>(all.size())) return;
        IDomElement* field = all[static_cast<std::size_t>(sourceIndex)];
        const CString chosen = ChooseDate(CString(), field->value(), m_texts.Language());
        if (chosen.IsEmpty()) return;
        field->setValue(chosen);
    }

    CControlTexts m_texts;
    BrowserUi m_ui;
    CTaskPage m_page;
    BrowserDocument m_document;
    val m_panel;
    CString m_account;
    bool m_busy = false;
};

EMSCRIPTEN_BINDINGS(tessaron_formcontrol) {
    emscripten::class_<FormControl>("FormControl")
        .constructor<val, val>()
        .function("GetMode", &FormControl::GetMode)
        .function("onload", &FormControl::onload)
        .function("onchange", &FormControl::onchange)
        .function("onbeforechange", &FormControl::onbeforechange)
        .function("onmouseclick", &FormControl::onmouseclick)
        .function("panelClick", &FormControl::panelClick)
        .function("panelKey", &FormControl::panelKey)
        .function("closeMenu", &FormControl::closeMenu);
}

}  // namespace pelto::browser
