// The form control of one page in the browser: the object a page's panel element stands for. The
// page's bootstrap creates it with the page's properties and the bridge's address; the page's
// scripts call onload, onchange, onbeforechange and onmouseclick on the panel, as they called the
// control before.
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
// clang-format on

namespace pelto::browser {

namespace {

// The host of the engine in the browser: errors in the error box (a dialog), beeps as nothing.
class BrowserHost : public IPageHost {
public:
    explicit BrowserHost(const CControlTexts& texts) : m_texts(texts) {}
    void ReportError(const CBPException& error) override {
        MessageBox(error.GetReportAdvanceText(), CBPException::ms_strErrReportTitle,
                   BoxButtons::kOk, BoxIcon::kExclamation, m_texts.Language());
    }
    void Beep() override {}

private:
    const CControlTexts& m_texts;
};

// The property of the page's start object, or empty.
CString Property(const val& props, const char* name) {
    const val v = props[name];
    return v.isUndefined() || v.isNull() ? CString() : ToCString(v);
}

}  // namespace

class FormControl {
public:
    // props: bridge (the WebSocket address with the page's ticket), language ("CH" selects
    // Chinese), account, BindTables, WfCat, WfName, ProcID, TaskID.
    explicit FormControl(val props)
        : m_texts(CControlTexts::LanguageOfCookie(Property(props, "language"))),
          m_host(m_texts),
          m_connector([this] { return OpenConnection(); }),
          m_engine(m_connector, m_host, m_texts) {
        SetBridgeUrl(Property(props, "bridge").ToUtf8());
        m_account = Property(props, "account");
        m_bindTables = Property(props, "BindTables");
        m_wfCat = Property(props, "WfCat");
        m_wfName = Property(props, "WfName");
        m_procId = Property(props, "ProcID");
        m_taskId = Property(props, "TaskID");
        m_engine.SetBindTables(m_bindTables);
        tessaron_guard_install();
        tessaron::SetErrorReporter([this](const CString& text, const CString& title) {
            MessageBox(text, title, BoxButtons::kOk, BoxIcon::kExclamation, m_texts.Language());
        });
    }

    int GetMode() const { return PageMode(m_procId, m_taskId); }

    // The page start: the form's fields, lists and grids filled from the server.
    int onload() {
        return Guarded([&] {
            CPageStart start;
            start.mode = GetMode();
            start.account = m_account;
            m_engine.Load(m_document, start);
        });
    }

    void onchange() {
        Guarded([&] {
            BrowserEvent e(m_document, CurrentEvent());
            m_engine.OnChange(m_document, e);
        });
    }

    void onbeforechange() {
        Guarded([&] {
            BrowserEvent e(m_document, CurrentEvent());
            m_engine.OnBeforeChange(m_document, e);
        });
    }

    void onmouseclick() {
        Guarded([&] {
            BrowserEvent e(m_document, CurrentEvent());
            const std::optional<int> dateFor = m_engine.OnMouseClick(m_document, e);
            if (dateFor) BrowseDate(*dateFor);
        });
    }

private:
    // Runs one call of the page unless another is still running (then nothing happens). Every
    // CBPException that reaches here is shown in the error box.
    template <class Work>
    int Guarded(Work work) {
        if (m_busy) return 1;
        m_busy = true;
        tessaron_guard_set(1);
        int result = 0;
        try {
            work();
        } catch (const CBPException& e) {
            m_host.ReportError(e);
        } catch (const std::exception& e) {
            // A fault of the control's own (out of memory, a broken invariant): shown, not fatal.
            m_host.ReportError(CBPException(CString(u"Tessaron"), 0, CString::FromUtf8(e.what())));
        }
        m_busy = false;
        tessaron_guard_set(0);
        return result;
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
    BrowserHost m_host;
    CCorvelConnector m_connector;
    CPelto m_engine;
    BrowserDocument m_document;
    CString m_account;
    CString m_bindTables;
    CString m_wfCat;
    CString m_wfName;
    CString m_procId;
    CString m_taskId;
    bool m_busy = false;
};

EMSCRIPTEN_BINDINGS(tessaron_formcontrol) {
    emscripten::class_<FormControl>("FormControl")
        .constructor<val>()
        .function("GetMode", &FormControl::GetMode)
        .function("onload", &FormControl::onload)
        .function("onchange", &FormControl::onchange)
        .function("onbeforechange", &FormControl::onbeforechange)
        .function("onmouseclick", &FormControl::onmouseclick);
}

}  // namespace pelto::browser
