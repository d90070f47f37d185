#include "web/formcontrol/wasm/Dialogs.h"

#include <emscripten.h>
#include <emscripten/val.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ui/core/GroupWalk.h"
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
// The dialog is built in parts, in the order they show: tessaron_dialog_begin makes its record
// and its upper parts, the picker's parts follow, and tessaron_dialog_end adds the lower parts
// and shows it. Each part finds on the record the layout, `add` (an element with its text, into
// a parent or the dialog) and `post` (an event).
EM_JS(int, tessaron_dialog_begin, (emscripten::EM_VAL layout_handle), {
    const layout = Emval.toValue(layout_handle);
    const dialogs = Module.tessaronDialogs || (Module.tessaronDialogs = []);
    const d = document.createElement("dialog");
    d.className = "tessaron-box";
    d.setAttribute("lang", layout.lang);
    const rec = { dialog: d, layout: layout, events: [], waiter: null, inputs: [], row: -1, buttons: {} };
    const post = rec.post = (answer) => { rec.events.push(answer); const w = rec.waiter; rec.waiter = null; if (w) w(); };
    const add = rec.add = (tag, parent, text) => { const e = document.createElement(tag); if (text !== undefined) e.textContent = text; (parent || d).appendChild(e); return e; };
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
    dialogs.push(rec);
    return dialogs.length - 1;
});

// The picker's tree of groups, in its frame.
EM_JS(void, tessaron_dialog_picker_tree, (int id), {
    const rec = Module.tessaronDialogs[id];
    const p = rec.layout.picker, add = rec.add, post = rec.post;
    if (!p) return;
    rec.pickerFrame = add("div", rec.dialog);
    rec.pickerFrame.className = "tessaron-picker";
    const tree = add("div", rec.pickerFrame);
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
});

// The picker's table of the chosen group's users, beside the tree.
EM_JS(void, tessaron_dialog_picker_users, (int id), {
    const rec = Module.tessaronDialogs[id];
    const p = rec.layout.picker, add = rec.add, post = rec.post;
    if (!p) return;
    const right = add("div", rec.pickerFrame);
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
});

// For several users: the add and remove buttons and the chosen users' list, with its Delete key
// and context menu.
EM_JS(void, tessaron_dialog_picker_chosen, (int id), {
    const rec = Module.tessaronDialogs[id];
    const p = rec.layout.picker, add = rec.add, post = rec.post, d = rec.dialog;
    if (!p || !p.many) return;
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
});

// The lower parts: the check box, the file and date fields and the buttons; then the dialog shows.
EM_JS(void, tessaron_dialog_end, (int id), {
    const rec = Module.tessaronDialogs[id];
    const layout = rec.layout, add = rec.add, post = rec.post, d = rec.dialog;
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
    explicit Dialog(const val& layout) : m_id(Open(layout)) {}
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
    // Builds the dialog part by part, in the order the parts show, and shows it.
    static int Open(const val& layout) {
        const int id = tessaron_dialog_begin(layout.as_handle());
        tessaron_dialog_picker_tree(id);
        tessaron_dialog_picker_users(id);
        tessaron_dialog_picker_chosen(id);
        tessaron_dialog_end(id);
        return id;
    }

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

// One Select Users dialog: the organisation shown a level at a time (the top groups first, a
// group's children when it is first opened, so a deep or wide organisation costs one request per
// level the user opens), the users of the chosen group and, for several users, the chosen ones.
// What is shown is kept as a plain tree (an item's data is its group's index), so that the walk
// of the desktop pickers (ui/core/GroupWalk.h) leaves out the same loops.
class UsersPicker {
public:
    using CUser = tessaron::client::CUser;

    UsersPicker(IUserDirectory& directory, bool many, WORD language)
        : m_directory(directory), m_many(many), m_language(language) {}

    // The dialog's layout with the top groups (loaded now).
    val Layout(const CString& title, const CControlTexts& texts) {
        const val top = LoadLevel(-1);
        val layout = LayoutOf(CString(), title, {kIdOk, kIdCancel}, BoxIcon::kNone, m_language);
        val picker = val::object();
        picker.set("root", ToJs(texts.LoadResString(174)));
        picker.set("groups", top);
        // The users' columns: Account, Full Name and HR id.
        picker.set("headings", Strings({texts.LoadResString(132), texts.LoadResString(134),
                                        texts.LoadResString(133)}));
        picker.set("many", val(m_many));
        picker.set("chosenLabel", ToJs(texts.LoadResString(22501)));
        picker.set("removeText", ToJs(texts.LoadResString(246)));
        layout.set("picker", picker);
        return layout;
    }

    // What OK answers: the chosen users, or the selected one; none while there is nothing.
    std::optional<std::vector<CUser>> Result(const val& state) const {
        if (m_many && !m_chosen.empty()) return m_chosen;
        const std::vector<CUser> picked = Selected(state);
        if (!m_many && !picked.empty()) return std::vector<CUser>{picked.front()};
        return std::nullopt;
    }

    // The dialog's update for one event of its lists.
    val Handle(int event, const val& state) {
        val update = val::object();
        if (event == kGroupChosen) ChooseGroup(state["group"].as<int>(), update);
        if (event == kGroupOpened) OpenGroups(Indexes(state["opening"]), update);
        if (event == kAddUsers) AddChosen(Selected(state), update);
        if (event == kRemoveUsers) RemoveChosen(Indexes(state["chosen"]), update);
        return update;
    }

    void Refresh(Dialog& dialog) const {
        const bool rows = !Selected(dialog.State()).empty();
        dialog.Enable(kAddUsers, rows);
        dialog.Enable(kRemoveUsers, !m_chosen.empty());
        dialog.Enable(kIdOk, m_many ? !m_chosen.empty() : rows);
    }

private:
    // The groups under group `parent` (-1: the top groups) as [name, index] entries; null when
    // a group's request failed (the error is shown).
    val LoadLevel(int parent) {
        val list = val::array();
        const auto children = [&](zintab::CGroupTreeAccess::Item) {
            return m_directory.Groups(parent < 0 ? CString() : m_groups[Index(parent)]);
        };
        const auto insert = [&](zintab::CGroupTreeAccess::Item under, const CString& g) {
            const int index = static_cast<int>(m_groups.size());
            val entry = val::array();
            entry.call<void>("push", ToJs(g));
            entry.call<void>("push", val(index));
            list.call<void>("push", entry);
            m_groups.push_back(g);
            m_loaded.push_back(false);
            m_items.push_back(m_shown.InsertItem(under, g, index));
            return m_items.back();
        };
        try {
            zintab::LoadChildGroups(m_shown, parent < 0 ? nullptr : m_items[Index(parent)],
                                    children, insert, zintab::GroupDepth::kOneLevel);
            if (parent >= 0) m_loaded[Index(parent)] = true;
        } catch (const CBPException& e) {
            ShowError(e);
            if (parent >= 0) return val::null();
        }
        return list;
    }

    // The root chooses no group: the list stays as it is.
    void ChooseGroup(int g, val& update) {
        if (g < 0 || Index(g) >= m_groups.size()) return;
        try {
            m_users = m_directory.Users(m_groups[Index(g)]);
            val rows = val::array();
            for (const CUser& u : m_users)
                rows.call<void>("push", Strings({u.USER_Account, u.USER_DspName, u.USER_HRID}));
            update.set("users", rows);
        } catch (const CBPException& e) {
            ShowError(e);
        }
    }

    void OpenGroups(const std::vector<int>& opening, val& update) {
        val opened = val::array();
        for (int g : opening) {
            if (g < 0 || Index(g) >= m_groups.size() || m_loaded[Index(g)]) continue;
            val entry = val::array();
            entry.call<void>("push", val(g));
            entry.call<void>("push", LoadLevel(g));
            opened.call<void>("push", entry);
        }
        update.set("groups", opened);
    }

    // Users already chosen (the same account in any case) are skipped.
    void AddChosen(const std::vector<CUser>& selected, val& update) {
        for (const CUser& u : selected) {
            const bool known = std::any_of(m_chosen.begin(), m_chosen.end(), [&](const CUser& c) {
                return c.USER_Account.CompareNoCase(u.USER_Account) == 0;
            });
            if (!known) m_chosen.push_back(u);
        }
        update.set("deselect", val(true));
        update.set("chosen", Strings(ChosenAccounts()));
    }

    void RemoveChosen(std::vector<int> gone, val& update) {
        std::sort(gone.rbegin(), gone.rend());
        gone.erase(std::unique(gone.begin(), gone.end()), gone.end());
        for (int i : gone)
            if (i >= 0 && Index(i) < m_chosen.size()) m_chosen.erase(m_chosen.begin() + i);
        update.set("chosen", Strings(ChosenAccounts()));
    }

    std::vector<CUser> Selected(const val& state) const {
        std::vector<CUser> out;
        for (int i : Indexes(state["users"]))
            if (i >= 0 && Index(i) < m_users.size()) out.push_back(m_users[Index(i)]);
        return out;
    }

    std::vector<CString> ChosenAccounts() const {
        std::vector<CString> out;
        for (const CUser& u : m_chosen) out.push_back(u.USER_Account);
        return out;
    }

    void ShowError(const CBPException& e) const {
        MessageBox(e.GetReportAdvanceText(), CBPException::ms_strErrReportTitle, BoxButtons::kOk,
                   BoxIcon::kExclamation, m_language);
    }

    static std::size_t Index(int i) { return static_cast<std::size_t>(i); }

    IUserDirectory& m_directory;
    bool m_many;
    WORD m_language;
    zintab::CPlainGroupTree m_shown;
    std::vector<zintab::CGroupTreeAccess::Item> m_items;
    std::vector<CString> m_groups;
    std::vector<bool> m_loaded;
    std::vector<CUser> m_users;
    std::vector<CUser> m_chosen;
};

}  // namespace

std::optional<std::vector<tessaron::client::CUser>> UsersBox(const CString& title, bool many,
                                                             IUserDirectory& directory,
                                                             const CControlTexts& texts) {
    UsersPicker picker(directory, many, texts.Language());
    Dialog dialog(picker.Layout(title, texts));
    picker.Refresh(dialog);
    for (;;) {
        const int event = dialog.Wait();
        const val state = dialog.State();
        if (event == kIdCancel) return std::nullopt;
        if (event == kIdOk) {
            if (auto result = picker.Result(state)) return result;
            continue;
        }
        dialog.Update(picker.Handle(event, state));
        picker.Refresh(dialog);
    }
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
