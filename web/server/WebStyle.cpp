#include "web/server/WebStyle.h"

#include <string_view>

namespace tessaron::web {

const std::string& StyleSheet() {
    // Plain CSS of our own: no framework, nothing fetched from elsewhere. Narrow screens (a phone
    // held upright) stack the header and the forms; wide tables scroll inside their own box so
    // that the page never scrolls sideways.
    static const std::string css = R"css(
:root {
  --ink: #1f2933; --muted: #616e7c; --line: #d3d9e0; --band: #f3f6f9; --head: #e4eaf0;
  --accent: #1f5f99; --accent-ink: #ffffff; --error: #a61b1b; --error-bg: #fdecec;
  --ok: #1d6b36; --ok-bg: #e8f6ec; --note: #7a5a00; --note-bg: #fff6d6; --bar: #4a8bc7;
  --bar2: #8fb9a8;
}
* { box-sizing: border-box; }
html { -webkit-text-size-adjust: 100%; }
body {
  margin: 0; color: var(--ink); background: #fbfcfd;
  font: 15px/1.45 system-ui, -apple-system, "Segoe UI", "Noto Sans", "Noto Sans CJK SC",
        sans-serif;
}
a { color: var(--accent); }
header.top {
  display: flex; flex-wrap: wrap; align-items: center; gap: .25rem 1rem;
  padding: .5rem 1rem; background: var(--accent); color: var(--accent-ink);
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
}
main { max-width: 1200px; margin: 0 auto; padding: 1rem; }
h1 { font-size: 1.4rem; margin: .25rem 0 1rem; }
h2 { font-size: 1.15rem; margin: 1.5rem 0 .5rem; }
h3 { font-size: 1rem; margin: .25rem 0 .5rem; }
.wide { overflow-x: auto; max-width: 100%; }
table.list, table.record, table.report {
  border-collapse: collapse; width: 100%; background: #fff; border: 1px solid var(--line);
}
table.list th, table.list td, table.record th, table.record td, table.report td {
  padding: .4rem .6rem; border-bottom: 1px solid var(--line); text-align: left;
  vertical-align: top;
}
table.list th, table.report td.head1 { background: var(--head); font-weight: 600; }
table.list tr:nth-child(even) td, table.report tr:nth-child(even) td.cell1 {
  background: var(--band);
}
table.record th { width: 12rem; background: var(--band); font-weight: 600; }
table.report td.head1 table td { border: 0; padding: 0 .2rem 0 0; background: transparent; }
table.report td.head1 img, .tree img { vertical-align: middle; }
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
input[type=text], input[type=password], input[type=url], select, textarea {
  font: inherit; padding: .3rem .45rem; border: 1px solid #b7c0ca; border-radius: 4px;
  background: #fff; max-width: 100%;
}
textarea { width: 100%; min-height: 5rem; }
form.fields label, form.stacked label {
  display: grid; grid-template-columns: 11rem minmax(0, 22rem); gap: .6rem; margin: .4rem 0;
}
form.fields label > input, form.stacked label > input, form.stacked label > textarea {
  width: 100%;
}
button {
  font: inherit; padding: .35rem .9rem; border-radius: 4px; border: 1px solid var(--accent);
  background: var(--accent); color: var(--accent-ink); cursor: pointer; margin: .2rem .3rem .2rem 0;
}
button:hover, button:focus { filter: brightness(1.1); }
.danger button { background: var(--error); border-color: var(--error); }
.start {
  background: #fff; border: 1px solid var(--line); border-radius: 6px; padding: .6rem .8rem;
  margin: .6rem 0;
}
.categories { display: flex; flex-wrap: wrap; gap: .2rem .6rem; }
p.error, p.message, p.notice {
  padding: .6rem .8rem; border-radius: 6px; border-left: 5px solid; margin: .5rem 0 1rem;
}
p.error { color: var(--error); background: var(--error-bg); border-color: var(--error); }
p.message { color: var(--ok); background: var(--ok-bg); border-color: var(--ok); }
p.notice { color: var(--note); background: var(--note-bg); border-color: #d4a500; }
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
.period { color: var(--muted); }
@media (max-width: 640px) {
  main { padding: .6rem; }
  header.top { padding: .4rem .6rem; }
  header.top nav a { padding: .15rem .35rem; }
  form.fields label, form.stacked label { grid-template-columns: 1fr; gap: .2rem; }
  table.record th { width: 7rem; }
  td.bar { width: 25%; min-width: 3rem; }
  .login { margin-top: 2vh; }
}
)css";
    return css;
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
    if (name == "up.gif" || name == "dn.gif") {
        svg = Arrow(name == "dn.gif");
        return true;
    }
    return false;
}

}  // namespace tessaron::web
