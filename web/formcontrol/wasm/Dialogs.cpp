#include "web/formcontrol/wasm/Dialogs.h"

#include <emscripten.h>
#include <emscripten/val.h>

#include <vector>

#include "web/formcontrol/core/Texts.h"
#include "web/formcontrol/wasm/BrowserDom.h"

using emscripten::val;

// clang-format off
// Opens a modal <dialog> with the title, the text (kept as written: line ends stay), and the
// buttons (captions with their answers); returns its number. Its events queue on the dialog's
// record until tessaron_dialog_wait takes them.
EM_JS(int, tessaron_dialog_open, (emscripten::EM_VAL layout_handle), {
    const layout = Emval.toValue(layout_handle);
    const dialogs = Module.tessaronDialogs || (Module.tessaronDialogs = []);
    const d = document.createElement("dialog");
    d.className = "tessaron-box";
    d.setAttribute("lang", layout.lang);
    const rec = { dialog: d, events: [], waiter: null };
    const post = (answer) => { rec.events.push(answer); const w = rec.waiter; rec.waiter = null; if (w) w(); };
    if (layout.title) { const h = document.createElement("h3"); h.textContent = layout.title; d.appendChild(h); }
    const body = document.createElement("p");
    body.style.whiteSpace = "pre-wrap";
    body.textContent = (layout.mark ? layout.mark + " " : "") + layout.text;
    d.appendChild(body);
    if (layout.date !== undefined) {
        const input = document.createElement("input");
        input.type = "date";
        input.value = layout.date;
        d.appendChild(input);
        rec.input = input;
    }
    const bar = document.createElement("div");
    for (const [caption, answer] of layout.buttons) {
        const b = document.createElement("button");
        b.type = "button";
        b.textContent = caption;
        b.addEventListener("click", () => post(answer));
        bar.appendChild(b);
    }
    d.appendChild(bar);
    d.addEventListener("cancel", (e) => { e.preventDefault(); post(layout.escape); });
    document.body.appendChild(d);
    d.showModal();
    const first = bar.querySelector("button");
    if (first) first.focus();
    dialogs.push(rec);
    return dialogs.length - 1;
});

// The dialog's next event (its answer); suspends until there is one.
EM_ASYNC_JS(int, tessaron_dialog_wait, (int id), {
    const rec = Module.tessaronDialogs[id];
    if (!rec) return 2;
    if (rec.events.length === 0) await new Promise((resolve) => { rec.waiter = resolve; });
    return rec.events.shift();
});

EM_JS(emscripten::EM_VAL, tessaron_dialog_close, (int id), {
    const rec = Module.tessaronDialogs[id];
    Module.tessaronDialogs[id] = null;
    if (!rec) return Emval.toHandle("");
    const value = rec.input ? rec.input.value : "";
    rec.dialog.close();
    rec.dialog.remove();
    return Emval.toHandle(value);
});
// clang-format on

namespace pelto::browser {

namespace {

struct Caption {
    int answer;
    const char16_t* english;
    const char16_t* chinese;
};

constexpr Caption kCaptions[] = {
    {kIdOk, u"OK", u"确定"},
    {kIdCancel, u"Cancel", u"取消"},
    {kIdYes, u"Yes", u"是"},
    {kIdNo, u"No", u"否"},
};

const char16_t* CaptionOf(int answer, WORD language) {
    for (const Caption& c : kCaptions) {
        if (c.answer == answer) return language == CControlTexts::kChinese ? c.chinese : c.english;
    }
    return u"";
}

std::vector<int> AnswersOf(BoxButtons buttons) {
    switch (buttons) {
        case BoxButtons::kOk:
            return {kIdOk};
        case BoxButtons::kOkCancel:
            return {kIdOk, kIdCancel};
        case BoxButtons::kYesNo:
            return {kIdYes, kIdNo};
        case BoxButtons::kYesNoCancel:
            return {kIdYes, kIdNo, kIdCancel};
    }
    return {kIdOk};
}

const char16_t* MarkOf(BoxIcon icon) {
    switch (icon) {
        case BoxIcon::kInformation:
            return u"\u2139";
        case BoxIcon::kExclamation:
            return u"\u26A0";
        case BoxIcon::kError:
            return u"\u26D4";
        case BoxIcon::kQuestion:
            return u"?";
        case BoxIcon::kNone:
            break;
    }
    return u"";
}

val LayoutOf(const CString& text, const CString& title, const std::vector<int>& answers,
             BoxIcon icon, WORD language) {
    val layout = val::object();
    layout.set("lang", val(language == CControlTexts::kChinese ? "zh-CN" : "en"));
    layout.set("title", ToJs(title));
    layout.set("text", ToJs(text));
    layout.set("mark", val(std::u16string(MarkOf(icon))));
    val list = val::array();
    for (int answer : answers) {
        val pair = val::array();
        pair.call<void>("push", val(std::u16string(CaptionOf(answer, language))));
        pair.call<void>("push", val(answer));
        list.call<void>("push", pair);
    }
    layout.set("buttons", list);
    int escape = answers.front();
    for (int answer : answers) {
        if (answer == kIdCancel) escape = kIdCancel;
    }
    layout.set("escape", val(escape));
    return layout;
}

}  // namespace

int MessageBox(const CString& text, const CString& title, BoxButtons buttons, BoxIcon icon,
               WORD language) {
    const std::vector<int> answers = AnswersOf(buttons);
    const int id = tessaron_dialog_open(LayoutOf(text, title, answers, icon, language).as_handle());
    int answer = 0;
    // The box's own loop: every event of the dialog comes here until one is an answer it offers.
    for (;;) {
        answer = tessaron_dialog_wait(id);
        bool offered = false;
        for (int a : answers) offered = offered || a == answer;
        if (offered) break;
    }
    val::take_ownership(tessaron_dialog_close(id));
    return answer;
}

CString ChooseDate(const CString& title, const CString& initial, WORD language) {
    const std::vector<int> answers = {kIdOk, kIdCancel};
    val layout = LayoutOf(CString(), title, answers, BoxIcon::kNone, language);
    layout.set("date", ToJs(initial));
    const int id = tessaron_dialog_open(layout.as_handle());
    int answer = 0;
    do {
        answer = tessaron_dialog_wait(id);
    } while (answer != kIdOk && answer != kIdCancel);
    const val chosen = val::take_ownership(tessaron_dialog_close(id));
    return answer == kIdOk ? ToCString(chosen) : CString();
}

}  // namespace pelto::browser
