#include "web/server/WebStyle.h"

#include <string_view>

namespace tessaron::web {

namespace {

// The colours and the page's type.
constexpr char kColours[] = R"css(
:root {
  --ink: #1f2933; --muted: #616e7c; --line: #d3d9e0; --band: rgba(31,41,51,.035);
  --head: rgba(31,70,110,.10); --accent: #1f5f99; --accent-ink: #ffffff; --page: #fbfcfd;
  --error: #a61b1b; --error-bg: #fdecec; --ok: #1d6b36; --ok-bg: #e8f6ec; --note: #7a5a00;
  --note-bg: #fff6d6; --bar: #4a8bc7; --bar2: #8fb9a8;
}
html { -webkit-text-size-adjust: 100%; }
body {
  margin: 0; color: var(--ink); background: var(--page);
  font: 15px/1.45 system-ui, -apple-system, "Segoe UI", "Noto Sans", "Noto Sans CJK SC",
        sans-serif;
}
a { color: var(--accent); }
)css";

// A button's look (a link may be one), a secondary button's, and a field's: for the site's
// controls everywhere, on a form page for the panel's and the dialogs' only.
constexpr char kButton[] = R"css( {
  display: inline-block; font: inherit; line-height: 1.3; padding: .35rem .9rem;
  border-radius: 4px; border: 1px solid var(--accent); background: var(--accent);
  color: var(--accent-ink); cursor: pointer; margin: .2rem .3rem .2rem 0; text-decoration: none;
}
)css";
constexpr char kButtonStates[] = R"css( { filter: brightness(1.1); }
)css";
constexpr char kSecondary[] = R"css( { background: #fff; color: var(--accent); }
)css";
constexpr char kField[] = R"css( {
  font: inherit; padding: .3rem .45rem; border: 1px solid #b7c0ca; border-radius: 4px;
  background: #fff; color: var(--ink); max-width: 100%;
}
)css";

// Messages by their kind and a list's empty state.
constexpr char kMessages[] = R"css(
button:disabled { opacity: .5; cursor: default; filter: none; }
p.message {
  padding: .6rem .8rem .6rem 2.4rem; border-radius: 6px; border-left: 5px solid;
  margin: .5rem 0 1rem; position: relative;
}
p.message::before {
  position: absolute; left: .7rem; top: .55rem; width: 1.2rem; height: 1.2rem;
  border-radius: 50%; color: #fff; font-weight: 700; font-size: .8rem; line-height: 1.2rem;
  text-align: center;
}
p.message.success { color: var(--ok); background: var(--ok-bg); border-color: var(--ok); }
p.message.success::before { content: "\2713"; background: var(--ok); }
p.message.warning { color: var(--note); background: var(--note-bg); border-color: #d4a500; }
p.message.warning::before { content: "!"; background: #c29600; }
p.message.error { color: var(--error); background: var(--error-bg); border-color: var(--error); }
p.message.error::before { content: "\2715"; background: var(--error); }
p.empty {
  color: var(--muted); background: #fff; border: 1px dashed var(--line); border-radius: 6px;
  padding: .7rem .9rem; margin: .4rem 0 1rem;
}
)css";

// The rules of the controls for the selectors given: buttons, their hover and focus, secondary
// buttons, fields.
std::string Controls(const std::string& buttons, const std::string& secondary,
                     const std::string& fields) {
    std::string hover;
    for (size_t start = 0; start < buttons.size();) {
        size_t end = buttons.find(',', start);
        if (end == std::string::npos) end = buttons.size();
        std::string one = buttons.substr(start, end - start);
        one.erase(0, one.find_first_not_of(" \n"));
        hover += (hover.empty() ? "" : ", ") + one + ":hover, " + one + ":focus";
        start = end + 1;
    }
    return buttons + kButton + hover + kButtonStates + secondary + kSecondary + fields + kField;
}

// The header of a session's pages: the brand, the menu, the account and its log-off button.
constexpr char kHeader[] = R"css(
header.top {
  display: flex; flex-wrap: wrap; align-items: center; gap: .25rem 1rem;
  padding: .5rem 1rem; background: var(--accent); color: var(--accent-ink);
  font: 15px/1.45 system-ui, -apple-system, "Segoe UI", "Noto Sans", "Noto Sans CJK SC",
        sans-serif;
}
header.top .brand { font-weight: 600; margin-right: .5rem; }
header.top nav { display: flex; flex-wrap: wrap; gap: .15rem .25rem; flex: 1 1 auto; }
header.top nav a {
  color: var(--accent-ink); text-decoration: none; padding: .2rem .5rem; border-radius: 4px;
}
header.top nav a:hover, header.top nav a:focus { background: rgba(255,255,255,.18); }
header.top .account { display: flex; align-items: center; gap: .5rem; }
header.top .account form { margin: 0; }
header.top .account button {
  background: transparent; color: var(--accent-ink); border: 1px solid rgba(255,255,255,.6);
  margin: 0;
}
nav.back { margin: .6rem 0; }
nav.back a { text-decoration: none; }
nav.back a:hover { text-decoration: underline; }
@media (max-width: 640px) {
  header.top { padding: .4rem .6rem .2rem; gap: .1rem .6rem; }
  header.top .account { margin-left: auto; font-size: .9rem; }
  header.top .account button { padding: .2rem .6rem; }
  header.top nav {
    order: 3; flex: 1 0 100%; flex-wrap: nowrap; overflow-x: auto; white-space: nowrap;
    margin: 0 -.6rem; padding: 0 .6rem .2rem; scrollbar-width: none;
    -webkit-mask-image: linear-gradient(to right, #000 85%, transparent);
    mask-image: linear-gradient(to right, #000 85%, transparent);
  }
  header.top nav a { padding: .15rem .4rem; }
}
)css";

// The site's pages: lists and records (a wide one scrolls inside its box, with a shadow at the
// edge that has more), forms, the start page's cards, the folder tree, the statistics' bars. On
// a narrow screen a list's rows become blocks of labelled lines.
constexpr char kPages[] = R"css(
* { box-sizing: border-box; }
main { max-width: 1200px; margin: 0 auto; padding: 1rem; }
h1 { font-size: 1.4rem; margin: .25rem 0 1rem; }
h2 { font-size: 1.15rem; margin: 1.5rem 0 .5rem; }
h3 { font-size: 1rem; margin: .25rem 0 .5rem; }
.wide {
  overflow-x: auto; max-width: 100%; margin: .3rem 0;
  background:
    linear-gradient(to right, #fff 40%, rgba(255,255,255,0)) left center / 2rem 100% no-repeat local,
    linear-gradient(to left, #fff 40%, rgba(255,255,255,0)) right center / 2rem 100% no-repeat local,
    radial-gradient(farthest-side at 0 50%, rgba(31,41,51,.28), rgba(31,41,51,0)) left center / .8rem 100% no-repeat scroll,
    radial-gradient(farthest-side at 100% 50%, rgba(31,41,51,.28), rgba(31,41,51,0)) right center / .8rem 100% no-repeat scroll,
    #fff;
}
table.list, table.record, table.report {
  border-collapse: collapse; width: 100%; border: 1px solid var(--line);
}
table.list th, table.list td, table.record th, table.record td, table.report td {
  padding: .4rem .6rem; border-bottom: 1px solid var(--line); vertical-align: top;
}
table.list th, table.list td, table.record th, table.record td { text-align: left; }
table.list th, table.report td.head1 { background: var(--head); font-weight: 600; }
table.list tbody tr:nth-child(even) td, table.report tr:nth-child(even) td.cell1 {
  background: var(--band);
}
table.record th { width: 12rem; background: var(--band); font-weight: 600; }
table.report td[align=right] { text-align: right; font-variant-numeric: tabular-nums; }
table.report td[align=center] { text-align: center; }
table.report td.head1 table td { border: 0; padding: 0 .2rem 0 0; background: transparent; }
table.report td.head1 img, .tree img { vertical-align: middle; }
.cat { color: var(--muted); font-size: .85em; }
.priority { font-size: .85em; font-weight: 600; padding: .05rem .45rem; border-radius: 999px; }
.priority.p1 { color: var(--note); background: var(--note-bg); }
.priority.p2 { color: var(--error); background: var(--error-bg); }
td.num { text-align: right; font-variant-numeric: tabular-nums; white-space: nowrap; }
td.bar { width: 30%; min-width: 5rem; }
svg.bar { display: block; width: 100%; height: 12px; }
svg.bar rect.back { fill: var(--band); }
svg.bar rect.time { fill: var(--bar); }
svg.bar rect.count { fill: var(--bar2); }
.pager { width: 100%; margin: .4rem 0 1rem; color: var(--muted); }
.pager td { padding: .2rem 0; }
.pager .count { color: var(--ink); font-weight: 600; }
.pager .off { color: #9aa5b1; }
.pager a, .pager .off { padding: 0 .15rem; }
form { margin: .5rem 0; }
label { display: inline-flex; align-items: center; gap: .4rem; margin: .2rem .8rem .2rem 0; }
textarea { width: 100%; min-height: 5rem; }
form.fields label, form.stacked label {
  display: grid; grid-template-columns: 13rem minmax(0, 22rem); gap: .6rem; margin: .4rem 0;
}
form.fields label > input, form.stacked label > input, form.stacked label > textarea {
  width: 100%;
}
.danger button { background: var(--error); border-color: var(--error); }
.categories { display: flex; flex-wrap: wrap; gap: .2rem .6rem; }
.starts {
  display: grid; grid-template-columns: repeat(auto-fill, minmax(19rem, 1fr)); gap: .8rem;
  margin: .4rem 0 1rem;
}
.start, .act {
  background: #fff; border: 1px solid var(--line); border-radius: 6px; padding: .7rem .9rem;
  margin: .6rem 0;
}
.starts .start { margin: 0; display: flex; flex-direction: column; gap: .3rem; }
.start form { margin: 0; }
.start form label {
  display: grid; grid-template-columns: 4.5rem minmax(0, 1fr); gap: .5rem; margin: .3rem 0;
}
.start form label input, .start form label select { width: 100%; }
.start a.button { align-self: flex-start; }
.hint { color: var(--muted); margin: .1rem 0 .4rem; }
.actions { display: flex; flex-wrap: wrap; gap: 0 .2rem; margin-top: .3rem; }
label.memo { display: grid; gap: .3rem; margin: 0 0 .3rem; }
.login {
  max-width: 24rem; margin: 8vh auto 0; background: #fff; border: 1px solid var(--line);
  border-radius: 8px; padding: 1.2rem 1.4rem;
}
.login h1 { text-align: center; }
.login form label { display: grid; grid-template-columns: 1fr; gap: .25rem; margin: .6rem 0; }
.login form input { width: 100%; }
.login form button { width: 100%; margin-top: .6rem; }
.tree { line-height: 0; margin: .5rem 0 1rem; }
.tree a, .tree br + * { line-height: 1.4; }
.tree a.TreeView { text-decoration: none; }
.datebar { margin: .5rem 0; }
.datebar form { display: flex; flex-wrap: wrap; align-items: center; gap: .4rem; }
.period { color: var(--muted); }
@media (max-width: 640px) {
  main { padding: .6rem; }
  form.fields label, form.stacked label { grid-template-columns: 1fr; gap: .2rem; }
  table.record th { width: 7rem; }
  td.bar { width: 25%; min-width: 3rem; }
  .login { margin-top: 2vh; }
  table.stack thead { display: none; }
  table.stack, table.stack tbody, table.stack tr, table.stack td { display: block; width: 100%; }
  table.stack tr { padding: .45rem .6rem; border-bottom: 1px solid var(--line); }
  table.stack tbody tr:nth-child(even) { background: var(--band); }
  table.list.stack tbody tr:nth-child(even) td { background: none; }
  table.stack td {
    position: relative; border: 0; padding: .1rem 0 .1rem 7rem; overflow-wrap: anywhere;
  }
  table.stack td::before {
    content: attr(data-label); position: absolute; left: 0; top: .2rem; width: 6.5rem;
    color: var(--muted); font-size: .85rem;
  }
  table.stack td:first-child { padding-left: 0; font-weight: 600; margin-bottom: .1rem; }
  table.stack td:first-child::before { content: none; }
  table.stack td.blank { display: none; }
}
)css";

// The page of a stored form: the page keeps its own layout; the site's header runs across its
// top, and the control's panel and dialogs, its buttons and fields take the site's look.
constexpr char kFormPage[] = R"css(
body { margin: 0; padding: 0 1rem 1.5rem; }
body > header.top { margin: 0 -1rem; }
.tessaron-panel, .tessaron-panel *, dialog.tessaron-box, dialog.tessaron-box * {
  box-sizing: border-box;
}
.tessaron-panel {
  background: #fff; border: 1px solid var(--line); border-radius: 6px; padding: .5rem .6rem;
  margin: .6rem 0 1rem; font-size: 15px;
}
.tessaron-panel hr { border: 0; border-top: 1px solid var(--line); margin: .45rem 0; }
.tessaron-row { display: flex; flex-wrap: wrap; align-items: center; gap: .3rem .4rem; margin: .25rem 0; }
.tessaron-row > label, .tessaron-right > label { margin: 0; color: var(--muted); }
.tessaron-row > button, .tessaron-right > button { margin: 0; }
.tessaron-right {
  margin-left: auto; display: flex; flex-wrap: wrap; gap: .3rem .4rem; align-items: center;
  position: relative;
}
.tessaron-heading { font-size: 1.05rem; }
.tessaron-menu {
  position: absolute; right: 0; top: 100%; z-index: 10; display: flex; flex-direction: column;
  min-width: 14rem; background: #fff; border: 1px solid var(--line); border-radius: 6px;
  padding: .25rem; box-shadow: 0 6px 18px rgba(31,41,51,.18);
}
.tessaron-menu:empty { display: none; }
.tessaron-menu button {
  text-align: left; border: 0; border-radius: 4px; margin: 0; color: var(--ink);
}
.tessaron-menu button:hover:not(:disabled), .tessaron-menu button:focus {
  background: var(--head); filter: none;
}
[data-id='385'] { flex: 1; min-width: 10rem; }
.tessaron-attachments {
  flex: 1; min-width: 10rem; min-height: 2.1rem; white-space: nowrap; overflow: hidden;
  background: #fff; border: 1px solid #b7c0ca; border-radius: 4px; padding: .3rem .45rem;
  cursor: default;
}
.tessaron-attachments span { padding: .05rem .3rem; border-radius: 3px; margin-right: .2rem; }
.tessaron-attachments .server { background: #f7e3f7; }
.tessaron-attachments.readonly { background: transparent; border-color: transparent; color: var(--accent); }
.tessaron-attachments.readonly .server { background: none; }
.tessaron-attachments .current { background: var(--head); }
.tessaron-attachments:focus { outline: 2px solid var(--accent); outline-offset: 1px; }
.tessaron-attachments:focus .current { background: var(--accent); color: #fff; }
.tessaron-value { margin-right: 1.2rem; font-weight: 600; }
.tessaron-value.green { color: var(--ok); }
.tessaron-value.red { color: var(--error); }
dialog.tessaron-box {
  border: 1px solid var(--line); border-radius: 8px; padding: 1.1rem 1.3rem 1rem;
  min-width: min(24rem, 92vw); max-width: 92vw; color: var(--ink); background: #fff;
  box-shadow: 0 18px 48px rgba(31,41,51,.28);
  font: 15px/1.45 system-ui, -apple-system, "Segoe UI", "Noto Sans", "Noto Sans CJK SC",
        sans-serif;
}
dialog.tessaron-box::backdrop { background: rgba(31,41,51,.45); }
dialog.tessaron-box h3 { margin: 0 0 .6rem; font-size: 1.1rem; }
dialog.tessaron-box p { margin: .2rem 0 .8rem; }
dialog.tessaron-box label { margin: .35rem 0; }
dialog.tessaron-box > div:last-child {
  display: flex; justify-content: flex-end; gap: .4rem; margin-top: .9rem;
}
dialog.tessaron-box > div:last-child > button { margin: 0; min-width: 5.5rem; }
table.tessaron-rows { border-collapse: collapse; width: 100%; margin: .3rem 0; }
table.tessaron-rows th, table.tessaron-rows td {
  text-align: left; padding: .3rem .5rem; border-bottom: 1px solid var(--line);
}
table.tessaron-rows th { background: var(--head); }
table.tessaron-rows tr.selected td { background: var(--accent); color: #fff; }
.tessaron-picker {
  display: grid; grid-template-columns: 13rem 1fr; gap: .5rem; width: min(38rem, 84vw);
  height: 17rem;
}
.tessaron-tree, .tessaron-users-pane {
  overflow: auto; border: 1px solid var(--line); border-radius: 4px; background: #fff;
}
.tessaron-tree { white-space: nowrap; cursor: default; padding: .25rem; }
.tessaron-tree ul { list-style: none; margin: 0; padding-left: 1em; }
.tessaron-tree > ul { padding-left: 0; }
.tessaron-tree li:not(.open) > ul { display: none; }
.tessaron-tree .toggle { display: inline-block; width: 1.1em; text-align: center; color: var(--muted); }
.tessaron-tree li.parent > .toggle::before { content: '+'; }
.tessaron-tree li.parent.open > .toggle::before { content: '\2212'; }
.tessaron-tree .label { padding: 0 .2rem; border-radius: 3px; }
.tessaron-tree .label.selected, .tessaron-users tr.selected td {
  background: var(--accent); color: #fff;
}
.tessaron-users { border-collapse: collapse; width: 100%; cursor: default; }
.tessaron-users th {
  text-align: left; background: var(--head); padding: .25rem .45rem; position: sticky; top: 0;
}
.tessaron-users td { padding: .2rem .45rem; border-bottom: 1px solid var(--line); }
.tessaron-picker-bar { display: flex; gap: .4rem; align-items: center; margin-top: .5rem; }
.tessaron-picker-bar label { flex: 1; }
.tessaron-chosen { display: block; width: min(38rem, 84vw); margin-top: .3rem; }
.tessaron-context {
  position: fixed; display: flex; background: #fff; border: 1px solid var(--line);
  border-radius: 4px; box-shadow: 0 6px 18px rgba(31,41,51,.18);
}
.tessaron-context button { margin: 0; }
:where(body) :where(input[type=text], input:not([type]), input[type=number],
                    input[type=date], select, textarea) {
  font: inherit; padding: .25rem .4rem; border: 1px solid #b7c0ca; border-radius: 4px;
  background: #fff; color: var(--ink);
}
:where(body) :where(input[type=button], input[type=submit]) {
  font: inherit; padding: .3rem .8rem; border-radius: 4px; border: 1px solid var(--accent);
  background: #fff; color: var(--accent); cursor: pointer;
}
@media (max-width: 640px) {
  body { padding: 0 .6rem 1rem; }
  body > header.top { margin: 0 -.6rem; }
  .tessaron-right { margin-left: 0; }
  .tessaron-picker { grid-template-columns: 1fr; height: auto; }
  .tessaron-tree, .tessaron-users-pane { height: 9rem; }
}
)css";

}  // namespace

const std::string& StyleSheet() {
    // Plain CSS of our own: no framework, nothing fetched from elsewhere.
    static const std::string css =
        std::string(kColours) +
        Controls("button, a.button", "button.secondary",
                 "input[type=text], input[type=password], input[type=url], input[type=date], "
                 "select, textarea") +
        kMessages + kHeader + kPages;
    return css;
}

const std::string& FormStyleSheet() {
    // The form's own fields and buttons are left to the form's styles; the rules for them at the
    // end weigh nothing (:where), so any rule of the form wins.
    static const std::string css =
        std::string(kColours) +
        Controls(
            "header.top button, .tessaron-panel button, dialog.tessaron-box button, "
            ".tessaron-context button",
            ".tessaron-right > button, .tessaron-row > button[data-id='386'], "
            ".tessaron-menu button, dialog.tessaron-box > div:last-child > button + button",
            ".tessaron-panel input, .tessaron-panel select, dialog.tessaron-box input, "
            "dialog.tessaron-box select") +
        kMessages + kHeader + kFormPage;
    return css;
}

namespace {

// Appends a number of `bytes` bytes (at most 4), least significant first (as ICO and BMP headers
// have them).
void Put(std::string& out, unsigned value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Whether the pixel (x, y) of the 32 x 32 icon is inside its rounded square, and inside the white
// "T" drawn on it.
bool InSquare(int x, int y) {
    constexpr int r = 6;
    const int cx = x < r ? r : (x > 31 - r ? 31 - r : x);
    const int cy = y < r ? r : (y > 31 - r ? 31 - r : y);
    const int dx = x - cx, dy = y - cy;
    return dx * dx + dy * dy <= r * r;
}
bool InLetter(int x, int y) {
    const bool bar = y >= 7 && y <= 11 && x >= 7 && x <= 24;
    const bool stem = y >= 7 && y <= 25 && x >= 13 && x <= 18;
    return bar || stem;
}

}  // namespace

const std::string& FavIcon() {
    static const std::string icon = [] {
        constexpr int kSize = 32;
        constexpr unsigned kPixels = kSize * kSize * 4;
        constexpr unsigned kMask = kSize * 4;  // one bit a pixel, rows of 32 bits
        std::string ico;
        Put(ico, 0, 2);  // the icon directory: one image
        Put(ico, 1, 2);
        Put(ico, 1, 2);
        Put(ico, kSize, 1);  // its entry: 32 x 32, 32 bits a pixel, after the 22 header bytes
        Put(ico, kSize, 1);
        Put(ico, 0, 2);
        Put(ico, 1, 2);
        Put(ico, 32, 2);
        Put(ico, 40 + kPixels + kMask, 4);
        Put(ico, 22, 4);
        Put(ico, 40, 4);  // the bitmap's header: twice the height (the pixels and the mask)
        Put(ico, kSize, 4);
        Put(ico, kSize * 2, 4);
        Put(ico, 1, 2);
        Put(ico, 32, 2);
        Put(ico, 0, 4);
        Put(ico, kPixels + kMask, 4);
        ico.append(16, '\0');  // the rest of the header: no compression, sizes unsaid
        for (int row = kSize - 1; row >= 0; --row) {  // bottom up, blue green red alpha
            for (int x = 0; x < kSize; ++x) {
                if (!InSquare(x, row)) {
                    Put(ico, 0, 4);
                } else if (InLetter(x, row)) {
                    Put(ico, 0xFFFFFFFFu, 4);
                } else {
                    Put(ico, 0xFF1F5F99u, 4);  // the header's blue, opaque
                }
            }
        }
        ico.append(kMask, '\0');  // the alpha channel says what is transparent
        return ico;
    }();
    return icon;
}

namespace {

// A joint of the folder tree: the line from the top, the line to the bottom, the line to the
// right (to the folder), and a box with "+" (1) or "-" (2) on it (0: none). 16 x 20 pixels.
std::string Joint(bool top, bool bottom, bool right, int box) {
    std::string svg =
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"20\" "
        "viewBox=\"0 0 16 20\"><g stroke=\"#9aa5b1\" stroke-width=\"1\" fill=\"none\">";
    if (top) svg += "<line x1=\"8.5\" y1=\"0\" x2=\"8.5\" y2=\"10.5\"/>";
    if (bottom) svg += "<line x1=\"8.5\" y1=\"10.5\" x2=\"8.5\" y2=\"20\"/>";
    if (right) svg += "<line x1=\"8.5\" y1=\"10.5\" x2=\"16\" y2=\"10.5\"/>";
    svg += "</g>";
    if (box != 0) {
        svg +=
            "<rect x=\"4.5\" y=\"6.5\" width=\"8\" height=\"8\" fill=\"#fff\" stroke=\"#56616d\"/>"
            "<line x1=\"6\" y1=\"10.5\" x2=\"11\" y2=\"10.5\" stroke=\"#1f2933\"/>";
        if (box == 1) svg += "<line x1=\"8.5\" y1=\"8\" x2=\"8.5\" y2=\"13\" stroke=\"#1f2933\"/>";
    }
    return svg + "</svg>";
}

std::string Folder(bool open) {
    return std::string(
               "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\" "
               "viewBox=\"0 0 16 16\"><path d=\"M1.5 3.5h5l1.5 1.5h6.5v8.5h-13z\" fill=\"") +
           (open ? "#f6d77a" : "#e9c25a") + "\" stroke=\"#a27b14\"/>" +
           (open ? "<path d=\"M1.5 13.5l2.5-6h11l-2.5 6z\" fill=\"#fbe7a6\" stroke=\"#a27b14\"/>"
                 : "") +
           "</svg>";
}

std::string Arrow(bool down) {
    return std::string(
               "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"14\" height=\"16\" "
               "viewBox=\"0 0 14 16\"><path d=\"") +
           (down ? "M3 6h8l-4 5z" : "M3 10h8l-4-5z") + "\" fill=\"#1f5f99\"/></svg>";
}

}  // namespace

bool PageImage(const std::string& name, std::string& svg) {
    struct JointImage {
        std::string_view name;
        bool top, bottom, right;
        int box;
    };
    static constexpr JointImage kJoints[] = {
        {"at_space.gif", false, false, false, 0}, {"at_tb.gif", true, true, false, 0},
        {"at_tr.gif", true, false, true, 0},      {"at_trb.gif", true, true, true, 0},
        {"at_plustrb.gif", true, true, true, 1},  {"at_minustrb.gif", true, true, true, 2},
        {"at_plustr.gif", true, false, true, 1},  {"at_minustr.gif", true, false, true, 2},
        {"at_plusrb.gif", false, true, true, 1},  {"at_minusrb.gif", false, true, true, 2},
        {"at_plus.gif", false, false, true, 1},   {"at_minus.gif", false, false, true, 2},
    };
    for (const JointImage& j : kJoints) {
        if (name != j.name) continue;
        svg = Joint(j.top, j.bottom, j.right, j.box);
        return true;
    }
    if (name == "at_openfolder.gif" || name == "at_closefolder.gif") {
        svg = Folder(name == "at_openfolder.gif");
        return true;
    }
    if (name == "line2.gif") {
        // The short rules either side of a signature's number.
        svg =
            "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"6\" height=\"14\" "
            "viewBox=\"0 0 6 14\"><line x1=\"3\" y1=\"2\" x2=\"3\" y2=\"12\" "
            "stroke=\"#9aa5b1\"/></svg>";
        return true;
    }
    if (name == "up.gif" || name == "dn.gif") {
        svg = Arrow(name == "dn.gif");
        return true;
    }
    return false;
}

}  // namespace tessaron::web
