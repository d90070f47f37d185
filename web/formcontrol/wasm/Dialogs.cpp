#include "web/formcontrol/wasm/Dialogs.h"

#include <emscripten.h>
#include <emscripten/val.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "web/formcontrol/core/Texts.h"
#include "web/formcontrol/wasm/BrowserDom.h"

using emscripten::val;

// clang-format off
// Opens a modal <dialog> from its layout: title, text (line ends kept), input fields, a table of
// rows, a check box, a file field, the user picker (the organisation's tree with only its root
// open, the chosen group's users in a table sorted by a heading's click, and for several users
// the add and remove buttons and the chosen users' list with its Delete key and context menu),
// and the buttons (captions with their answers); returns its number. Its events (answers, and the
// events of its lists: 100 a row chosen, 101 add, 102 remove, 103 another group, 104 another
// user, 105 a group opened) queue on the dialog's record until tessaron_dialog_wait takes them.
EM_JS(int, tessaron_dialog_open, (emscripten::EM_VAL layout_handle), {
    const layout = Emval.toValue(layout_handle);
    const dialogs = Module.tessaronDialogs || (Module.tessaronDialogs = []);
    const d = document.createElement("dialog");
    d.className = "tessaron-box";
    d.setAttribute("lang", layout.lang);
    const rec = { dialog: d, events: [], waiter: null, inputs: [], row: -1, buttons: {} };
    const post = (answer) => { rec.events.push(answer); const w = rec.waiter; rec.waiter = null; if (w) w(); };
    const add = (tag, parent, text) => { const e = document.createElement(tag); if (text !== undefined) e.textContent = text; (parent || d).appendChild(e); return e; };
    if (layout.title) add("h3", d, layout.title);
    if (layout.text) {
        const body = add("p", d, (layout.mark ? layout.mark + " " : "") + layout.text);
        body.style.whiteSpace = "pre-wrap";
    }
    const fields = layout.fields || [];
    for (const field of fields) {
        const label = field[0], type = field[1], value = field[2];
        const row = add("label", d, label + " ");
        row.style.display = "block";
        if (type === "text") { add("strong", row, value); continue; }
        const input = add("input", row);
        input.type = type;
        input.value = value || "";
        rec.inputs.push(input);
    }
    if (layout.headings) {
        const table = add("table", d);
        table.className = "tessaron-rows";
        const head = add("tr", add("thead", table));
        for (const h of layout.headings) add("th", head, h);
        const body = add("tbody", table);
        layout.rows.forEach((cells, i) => {
            const tr = add("tr", body);
            for (const c of cells) add("td", tr, c);
            tr.addEventListener("click", () => { for (const r of body.children) r.classList.remove("selected"); tr.classList.add("selected"); rec.row = i; post(100); });
            tr.addEventListener("dblclick", () => { rec.row = i; post(1); });
        });
    }
    if (layout.picker) {
        const p = layout.picker;
        const frame = add("div", d);
        frame.className = "tessaron-picker";
        const tree = add("div", frame);
        tree.className = "tessaron-tree";
        rec.group = -1;
        // Groups are loaded a level at a time: opening a group not loaded yet asks for its
        // children (event 105, the group in `opening`); until they come it shows as a parent.
        rec.opening = [];
        const open = (li, index) => {
            li.classList.toggle("open");
            if (index < 0 || li.dataset.loaded || !li.classList.contains("open")) return;
            li.dataset.loaded = "1";
            rec.opening.push(index);
            post(105);
        };
        const item = (parent, text, index) => {
            const li = add("li", parent);
            li.dataset.group = String(index);
            add("span", li).className = "toggle";
            const label = add("span", li, text);
            label.className = "label";
            label.addEventListener("click", () => {
                for (const s of tree.querySelectorAll(".label.selected")) s.classList.remove("selected");
                label.classList.add("selected");
                if (rec.group !== index) { rec.group = index; post(103); }
            });
            li.firstChild.addEventListener("click", () => open(li, index));
            label.addEventListener("dblclick", () => open(li, index));
            return li;
        };
        const root = item(add("ul", tree), p.root, -1);
        root.classList.add("open");
        const groupItem = (index) => index < 0 ? root : tree.querySelector("li[data-group='" + index + "']");
        // The groups under a group ([name, index] each); none makes it a leaf. A failed load
        // ([index, null]) closes the group so that opening it asks again.
        rec.addGroups = (index, list) => {
            const li = groupItem(index);
            if (!li) return;
            if (list === null) {
                delete li.dataset.loaded;
                li.classList.remove("open");
                rec.opening = rec.opening.filter((i) => i !== index);
                return;
            }
            li.classList.toggle("parent", list.length > 0);
            if (list.length === 0) return;
            const children = li.querySelector(":scope > ul") || add("ul", li);
            for (const g of list) item(children, g[0], g[1]).classList.add("parent");
        };
        rec.addGroups(-1, p.groups);
        const right = add("div", frame);
        right.className = "tessaron-users-pane";
        const table = add("table", right);
        table.className = "tessaron-users";
        const head = add("tr", add("thead", table));
        rec.userRows = add("tbody", table);
        p.headings.forEach((h, column) => {
            const th = add("th", head, h);
            th.addEventListener("click", () => {
                const up = th.dataset.sort !== "up";
                for (const other of head.children) delete other.dataset.sort;
                th.dataset.sort = up ? "up" : "down";
                const rows = Array.from(rec.userRows.children);
                rows.sort((a, b) => a.children[column].textContent.localeCompare(b.children[column].textContent) * (up ? 1 : -1));
                for (const r of rows) rec.userRows.appendChild(r);
            });
        });
        rec.fillUsers = (rows) => {
            rec.userRows.textContent = "";
            rec.anchor = null;
            rows.forEach((cells, i) => {
                const tr = add("tr", rec.userRows);
                tr.dataset.index = String(i);
                for (const c of cells) add("td", tr, c);
                tr.addEventListener("click", (e) => {
                    const all = Array.from(rec.userRows.children);
                    if (p.many && (e.ctrlKey || e.metaKey)) {
                        tr.classList.toggle("selected");
                    } else if (p.many && e.shiftKey && rec.anchor && rec.anchor.parentNode) {
                        const a = all.indexOf(rec.anchor), b = all.indexOf(tr);
                        all.forEach((r, k) => r.classList.toggle("selected", k >= Math.min(a, b) && k <= Math.max(a, b)));
                    } else {
                        for (const r of all) r.classList.remove("selected");
                        tr.classList.add("selected");
                    }
                    if (!e.shiftKey) rec.anchor = tr;
                    post(104);
                });
                tr.addEventListener("dblclick", () => {
                    if (rec.userRows.querySelector("tr.selected")) post(p.many ? 101 : 1);
                });
            });
        };
        if (p.many) {
            const bar = add("div", d);
            bar.className = "tessaron-picker-bar";
            add("label", bar, p.chosenLabel);
            const addButton = add("button", bar, String.fromCharCode(0x25BC));
            addButton.type = "button";
            addButton.className = "add";
            addButton.addEventListener("click", () => post(101));
            const removeButton = add("button", bar, String.fromCharCode(0x25B2));
            removeButton.type = "button";
            removeButton.className = "remove";
            removeButton.addEventListener("click", () => post(102));
            rec.buttons[101] = addButton;
            rec.buttons[102] = removeButton;
            rec.chosen = add("select", d);
            rec.chosen.className = "tessaron-chosen";
            rec.chosen.size = 6;
            rec.chosen.multiple = true;
            rec.chosen.addEventListener("keydown", (e) => {
                if (e.key === "Delete") { e.preventDefault(); post(102); }
            });
            const closeMenu = () => { if (rec.menu) { rec.menu.remove(); rec.menu = null; } };
            rec.chosen.addEventListener("contextmenu", (e) => {
                e.preventDefault();
                closeMenu();
                rec.menu = add("div", d);
                rec.menu.className = "tessaron-context";
                rec.menu.style.left = e.clientX + "px";
                rec.menu.style.top = e.clientY + "px";
                const remove = add("button", rec.menu, p.removeText);
                remove.type = "button";
                remove.disabled = rec.chosen.selectedOptions.length === 0;
                remove.addEventListener("click", (c) => { c.stopPropagation(); closeMenu(); post(102); });
            });
            d.addEventListener("click", closeMenu);
        }
    }
    if (layout.check) {
        const label = add("label", d);
        label.style.display = "block";
        rec.check = add("input", label);
        rec.check.type = "checkbox";
        label.appendChild(document.createTextNode(" " + layout.check));
    }
    if (layout.file) {
        rec.file = add("input", d);
        rec.file.type = "file";
    }
    if (layout.date !== undefined) {
        const input = add("input", d);
        input.type = "date";
        input.value = layout.date;
        rec.inputs.push(input);
    }
    const bar = add("div", d);
    for (const [caption, answer] of layout.buttons) {
        const b = add("button", bar, caption);
        b.type = "button";
        b.addEventListener("click", () => post(answer));
        rec.buttons[answer] = b;
    }
    d.addEventListener("cancel", (e) => { e.preventDefault(); post(layout.escape); });
    document.body.appendChild(d);
    d.showModal();
    const first = rec.inputs[0] || bar.querySelector("button");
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

// What the user put into the dialog: field values, the check box, the chosen row, group and
// users (indexes), the chosen-users list's selected entries.
EM_JS(emscripten::EM_VAL, tessaron_dialog_state, (int id), {
    const rec = Module.tessaronDialogs[id];
    const picked = (select) => select ? Array.from(select.selectedOptions).map((o) => Number(o.value)) : [];
    return Emval.toHandle(rec ? {
        values: rec.inputs.map((i) => i.value),
        checked: rec.check ? rec.check.checked : false,
        row: rec.row,
        group: rec.group === undefined ? -1 : rec.group,
        opening: rec.opening || [],
        users: rec.userRows ? Array.from(rec.userRows.querySelectorAll("tr.selected")).map((r) => Number(r.dataset.index)) : [],
        chosen: picked(rec.chosen),
        file: rec.file && rec.file.files.length ? rec.file.files[0].name : "",
    } : {});
});

// Changes of the dialog: enabled buttons, the users list, the chosen list, a selected field.
EM_JS(void, tessaron_dialog_update, (int id, emscripten::EM_VAL update_handle), {
    const rec = Module.tessaronDialogs[id];
    const u = Emval.toValue(update_handle);
    if (!rec) return;
    const enable = u.enable || [];
    for (const pair of enable) if (rec.buttons[pair[0]]) rec.buttons[pair[0]].disabled = !pair[1];
    if (u.users && rec.fillUsers) rec.fillUsers(u.users);
    if (u.groups && rec.addGroups) for (const entry of u.groups) rec.addGroups(entry[0], entry[1]);
    if (u.deselect && rec.userRows) for (const r of rec.userRows.children) r.classList.remove("selected");
    if (u.chosen && rec.chosen) {
        rec.chosen.textContent = "";
        const sorted = u.chosen.map((t, i) => [t, i]).sort((a, b) => a[0].localeCompare(b[0]));
        for (const entry of sorted) { const o = document.createElement("option"); o.textContent = entry[0]; o.value = String(entry[1]); rec.chosen.appendChild(o); }
    }
    if (u.selectField && rec.inputs[0]) { rec.inputs[0].select(); rec.inputs[0].focus(); }
});

// Reads the chosen file into the module's file system as folder/name; 1 when done.
EM_ASYNC_JS(int, tessaron_dialog_take_file, (int id, emscripten::EM_VAL path_handle), {
    const rec = Module.tessaronDialogs[id];
    const path = Emval.toValue(path_handle);
    if (!rec || !rec.file || !rec.file.files.length) return 0;
    try {
        const bytes = new Uint8Array(await rec.file.files[0].arrayBuffer());
        const folder = path.substring(0, path.lastIndexOf("/"));
        try { FS.mkdirTree(folder); } catch (e) {}
        FS.writeFile(path, bytes);
        return 1;
    } catch (e) {
        return 0;
    }
});

EM_JS(void, tessaron_dialog_close, (int id), {
    const rec = Module.tessaronDialogs[id];
    Module.tessaronDialogs[id] = null;
    if (!rec) return;
    rec.dialog.close();
    rec.dialog.remove();
});
// clang-format on

namespace pelto::browser {

namespace {

// Events of a dialog's lists; 104 (another user chosen) only refreshes the buttons, as every
// event does.
enum ListEvent : int {
    kRowChosen = 100,
    kAddUsers = 101,
    kRemoveUsers = 102,
    kGroupChosen = 103,
    kGroupOpened = 105,
};

// A button's caption: text 23000 + its answer in the control's catalogue.
CString CaptionOf(int answer, const CControlTexts& texts) {
    return texts.LoadResString(static_cast<UINT>(23000 + answer));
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
    const CControlTexts texts(language);
    for (int answer : answers) {
        val pair = val::array();
        pair.call<void>("push", ToJs(CaptionOf(answer, texts)));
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

val Strings(const std::vector<CString>& texts) {
    val list = val::array();
    for (const CString& t : texts) list.call<void>("push", ToJs(t));
    return list;
}

std::vector<int> Indexes(const val& list) {
    std::vector<int> out;
    const int n = list["length"].as<int>();
    for (int i = 0; i < n; ++i) out.push_back(list[i].as<int>());
    return out;
}

// One dialog on the page, closed when it goes.
class Dialog {
public:
    explicit Dialog(const val& layout) : m_id(tessaron_dialog_open(layout.as_handle())) {}
    ~Dialog() { tessaron_dialog_close(m_id); }
    Dialog(const Dialog&) = delete;
    Dialog& operator=(const Dialog&) = delete;

    int Wait() { return tessaron_dialog_wait(m_id); }
    val State() { return val::take_ownership(tessaron_dialog_state(m_id)); }
    void Update(const val& update) { tessaron_dialog_update(m_id, update.as_handle()); }
    void Enable(int answer, bool enabled) {
        val update = val::object();
        val pair = val::array();
        pair.call<void>("push", val(answer));
        pair.call<void>("push", val(enabled));
        val list = val::array();
        list.call<void>("push", pair);
        update.set("enable", list);
        Update(update);
    }
    bool TakeFile(const CString& path) {
        return tessaron_dialog_take_file(m_id, ToJs(path).as_handle()) != 0;
    }

private:
    int m_id;
};

// The answer of a dialog with OK and Cancel: OK (enabled) or Cancel; other events go to `other`.
template <class Other>
int AwaitOkCancel(Dialog& dialog, Other other) {
    for (;;) {
        const int event = dialog.Wait();
        if (event == kIdOk || event == kIdCancel) return event;
        other(event);
    }
}

}  // namespace

int MessageBox(const CString& text, const CString& title, BoxButtons buttons, BoxIcon icon,
               WORD language) {
    const std::vector<int> answers = AnswersOf(buttons);
    Dialog dialog(LayoutOf(text, title, answers, icon, language));
    // The box's own loop: every event of the dialog comes here until one is an answer it offers.
    for (;;) {
        const int answer = dialog.Wait();
        if (std::find(answers.begin(), answers.end(), answer) != answers.end()) return answer;
    }
}

CString ChooseDate(const CString& title, const CString& initial, WORD language) {
    val layout = LayoutOf(CString(), title, {kIdOk, kIdCancel}, BoxIcon::kNone, language);
    layout.set("date", ToJs(initial));
    Dialog dialog(layout);
    if (AwaitOkCancel(dialog, [](int) {}) != kIdOk) return CString();
    return ToCString(dialog.State()["values"][0]);
}

ConfirmAnswer ConfirmBox(const CString& title, const CString& question, const CString& checkText,
                         WORD language) {
    val layout = LayoutOf(question, title, {kIdOk, kIdCancel}, BoxIcon::kExclamation, language);
    layout.set("check", ToJs(checkText));
    Dialog dialog(layout);
    ConfirmAnswer answer;
    answer.button = AwaitOkCancel(dialog, [](int) {});
    answer.dontAskAgain = dialog.State()["checked"].as<bool>();
    return answer;
}

std::optional<CString> PasswordBox(const CString& title, const CString& userLabel,
                                   const CString& passwordLabel, const CString& userName,
                                   bool again, WORD language) {
    val layout = LayoutOf(CString(), title, {kIdOk, kIdCancel}, BoxIcon::kNone, language);
    val fields = val::array();
    fields.call<void>("push", Strings({userLabel, CString(u"text"), userName}));
    fields.call<void>("push", Strings({passwordLabel, CString(u"password"), CString()}));
    layout.set("fields", fields);
    Dialog dialog(layout);
    if (again) {
        val update = val::object();
        update.set("selectField", val(true));
        dialog.Update(update);
    }
    if (AwaitOkCancel(dialog, [](int) {}) != kIdOk) return std::nullopt;
    return ToCString(dialog.State()["values"][0]);
}

std::optional<std::size_t> RowBox(const CString& title, const std::vector<CString>& headings,
                                  const std::vector<std::vector<CString>>& rows, WORD language) {
    val layout = LayoutOf(CString(), title, {kIdOk, kIdCancel}, BoxIcon::kNone, language);
    layout.set("headings", Strings(headings));
    val list = val::array();
    for (const auto& r : rows) list.call<void>("push", Strings(r));
    layout.set("rows", list);
    Dialog dialog(layout);
    dialog.Enable(kIdOk, false);
    for (;;) {
        const int event = AwaitOkCancel(dialog, [&](int e) {
            if (e == kRowChosen) dialog.Enable(kIdOk, true);
        });
        const int row = dialog.State()["row"].as<int>();
        if (event == kIdCancel) return std::nullopt;
        if (row >= 0 && static_cast<std::size_t>(row) < rows.size())
            return static_cast<std::size_t>(row);
    }
}

namespace {

// The select-users window: the organisation a level at a time (the top groups first, a group's
// children when it is first opened, so a deep or wide organisation costs one request per level
// the user opens; a group already shown, a loop in the organisation, is left out), the users of
// the group chosen and, when many may be chosen, the list of those chosen.
class UsersPicker {
public:
    using CUser = tessaron::client::CUser;

    UsersPicker(bool many, IUserDirectory& directory, const CControlTexts& texts)
        : m_many(many), m_directory(directory), m_texts(texts) {}

    // The window's layout with the top groups (a failure to read them is shown first).
    val Layout(const CString& title) {
        const val top = LoadGroups(-1);
        val layout =
            LayoutOf(CString(), title, {kIdOk, kIdCancel}, BoxIcon::kNone, m_texts.Language());
        val picker = val::object();
        picker.set("root", ToJs(m_texts.LoadResString(174)));
        picker.set("groups", top);
        // The users' columns: Account, Full Name and HR id.
        picker.set("headings", Strings({m_texts.LoadResString(132), m_texts.LoadResString(134),
                                        m_texts.LoadResString(133)}));
        picker.set("many", val(m_many));
        picker.set("chosenLabel", ToJs(m_texts.LoadResString(22501)));
        picker.set("removeText", ToJs(m_texts.LoadResString(246)));
        layout.set("picker", picker);
        return layout;
    }

    // The window's events until OK (with users to give) or Cancel.
    std::optional<std::vector<CUser>> Run(Dialog& dialog) {
        Refresh(dialog);
        for (;;) {
            const int event = dialog.Wait();
            const val state = dialog.State();
            if (event == kIdCancel) return std::nullopt;
            if (event == kIdOk) {
                if (m_many && !m_chosen.empty()) return m_chosen;
                const std::vector<CUser> picked = Selected(state);
                if (!m_many && !picked.empty()) return std::vector<CUser>{picked.front()};
                continue;
            }
            val update = val::object();
            if (event == kGroupChosen) {
                ChooseGroup(state, update);
            } else if (event == kGroupOpened) {
                OpenGroups(state, update);
            } else if (event == kAddUsers) {
                AddUsers(state, update);
            } else if (event == kRemoveUsers) {
                RemoveUsers(state, update);
            }
            dialog.Update(update);
            Refresh(dialog);
        }
    }

private:
    void ShowError(const CBPException& e) const {
        MessageBox(e.GetReportAdvanceText(), CBPException::ms_strErrReportTitle, BoxButtons::kOk,
                   BoxIcon::kExclamation, m_texts.Language());
    }

    // The children of group `parent` (-1: the top groups) not shown yet, as [name, index] pairs;
    // null when a group's children cannot be read.
    val LoadGroups(int parent) {
        val list = val::array();
        try {
            for (const CString& g : m_directory.Groups(
                     parent < 0 ? CString() : m_groups[static_cast<std::size_t>(parent)])) {
                CString key = g;
                key.MakeLower();
                if (!m_seen.insert(key.ToUtf8()).second) continue;
                val entry = val::array();
                entry.call<void>("push", ToJs(g));
                entry.call<void>("push", val(static_cast<int>(m_groups.size())));
                list.call<void>("push", entry);
                m_groups.push_back(g);
                m_loaded.push_back(false);
            }
            if (parent >= 0) m_loaded[static_cast<std::size_t>(parent)] = true;
        } catch (const CBPException& e) {
            ShowError(e);
            if (parent >= 0) return val::null();
        }
        return list;
    }

    std::vector<CUser> Selected(const val& state) const {
        std::vector<CUser> out;
        for (int i : Indexes(state["users"]))
            if (i >= 0 && static_cast<std::size_t>(i) < m_users.size())
                out.push_back(m_users[static_cast<std::size_t>(i)]);
        return out;
    }

    void Refresh(Dialog& dialog) {
        const bool rows = !Selected(dialog.State()).empty();
        dialog.Enable(kAddUsers, rows);
        dialog.Enable(kRemoveUsers, !m_chosen.empty());
        dialog.Enable(kIdOk, m_many ? !m_chosen.empty() : rows);
    }

    // The users of the group chosen; the root chooses no group: the list stays as it is.
    void ChooseGroup(const val& state, val& update) {
        const int g = state["group"].as<int>();
        if (g < 0 || static_cast<std::size_t>(g) >= m_groups.size()) return;
        try {
            m_users = m_directory.Users(m_groups[static_cast<std::size_t>(g)]);
            val rows = val::array();
            for (const CUser& u : m_users)
                rows.call<void>("push", Strings({u.USER_Account, u.USER_DspName, u.USER_HRID}));
            update.set("users", rows);
        } catch (const CBPException& e) {
            ShowError(e);
        }
    }

    void OpenGroups(const val& state, val& update) {
        val opened = val::array();
        for (int g : Indexes(state["opening"])) {
            if (g < 0 || static_cast<std::size_t>(g) >= m_groups.size() ||
                m_loaded[static_cast<std::size_t>(g)])
                continue;
            val entry = val::array();
            entry.call<void>("push", val(g));
            entry.call<void>("push", LoadGroups(g));
            opened.call<void>("push", entry);
        }
        update.set("groups", opened);
    }

    // Users already chosen (the same account in any case) are skipped.
    void AddUsers(const val& state, val& update) {
        for (const CUser& u : Selected(state)) {
            const bool known = std::any_of(m_chosen.begin(), m_chosen.end(), [&](const CUser& c) {
                return c.USER_Account.CompareNoCase(u.USER_Account) == 0;
            });
            if (!known) m_chosen.push_back(u);
        }
        update.set("deselect", val(true));
        update.set("chosen", ChosenAccounts());
    }

    void RemoveUsers(const val& state, val& update) {
        std::vector<int> gone = Indexes(state["chosen"]);
        std::sort(gone.rbegin(), gone.rend());
        gone.erase(std::unique(gone.begin(), gone.end()), gone.end());
        for (int i : gone)
            if (i >= 0 && static_cast<std::size_t>(i) < m_chosen.size())
                m_chosen.erase(m_chosen.begin() + i);
        update.set("chosen", ChosenAccounts());
    }

    val ChosenAccounts() const {
        std::vector<CString> accounts;
        for (const CUser& u : m_chosen) accounts.push_back(u.USER_Account);
        return Strings(accounts);
    }

    const bool m_many;
    IUserDirectory& m_directory;
    const CControlTexts& m_texts;
    std::vector<CString> m_groups;  // every group shown, by its index in the tree
    std::vector<bool> m_loaded;     // whether a group's children have been read
    std::set<std::string> m_seen;   // the groups shown, lower case
    std::vector<CUser> m_users;     // the users of the group chosen
    std::vector<CUser> m_chosen;
};

}  // namespace

std::optional<std::vector<tessaron::client::CUser>> UsersBox(const CString& title, bool many,
                                                             IUserDirectory& directory,
                                                             const CControlTexts& texts) {
    UsersPicker picker(many, directory, texts);
    Dialog dialog(picker.Layout(title));
    return picker.Run(dialog);
}

std::optional<CString> FileBox(const CString& title, WORD language) {
    val layout = LayoutOf(CString(), title, {kIdOk, kIdCancel}, BoxIcon::kNone, language);
    layout.set("file", val(true));
    Dialog dialog(layout);
    for (;;) {
        if (AwaitOkCancel(dialog, [](int) {}) != kIdOk) return std::nullopt;
        const CString name = ToCString(dialog.State()["file"]);
        if (name.IsEmpty() || name.Find(u'/') >= 0) continue;
        // Each file in a folder of its own, under its own name (the name the upload sends).
        static int serial = 0;
        const CString path = FormatString(u"/attach/%d/%s", ++serial, name);
        if (dialog.TakeFile(path)) return path;
    }
}

}  // namespace pelto::browser
