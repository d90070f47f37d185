// formeditor_bench: the form designer on a form page of 1 MB (a table of bound fields with server
// script in text, attributes and values, and a client script).
//
// Operations, each timed next to its baseline in the same rounds, interleaved:
//   colour every line            ParseHtmlLine line by line   | a walk over every character
//   colour after a change         line 1 opens a comment: every | the same walk
//     on line 1                   line's state changes
//   open in the design view       SetDocumentHTML (guard, load, | the guard alone (protect and
//   and save it unchanged         bridge) and GetDocumentHTML   | unprotect the page)
//   save after an edit            an attribute edit, then the   | the guard alone
//                                 engine's serialisation back
// The rounds run quiet and again while three other threads spin (under load); the figures are
// the minimum and the median in milliseconds, and MB/s of the median for the colouring.
//
//   formeditor_bench [--rounds N]        (default 5)
#include <QApplication>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench/BusyThreads.h"
#include "ocx/formeditor/DesignView.h"
#include "ocx/formeditor/Lumira.h"
#include "ocx/formeditor/core/HtmlColouring.h"
#include "ocx/formeditor/core/MarkupGuard.h"
#include "ocx/formeditor/core/SourceLines.h"
#include "platform/config/Profile.h"
#include "platform/fs/testing/TempFolder.h"
#include "ui/OrderListCtrl.h"

namespace {

using Clock = std::chrono::steady_clock;

std::u16string Page() {
    std::u16string page =
        u"<%@ Language=VBScript %>\r\n<HTML><HEAD><SCRIPT language=javascript>\r\n"
        u"function check(f) { // client script\r\n  return f.value != \"\"; }\r\n</SCRIPT>"
        u"</HEAD>\r\n<BODY class=form>\r\n<TABLE id=t FORMGRID gridHeadRows=1 border=1>\r\n";
    for (int row = 0; page.size() < 1000000; ++row) {
        const std::u16string n = std::u16string(u"r") + char16_t(u'0' + row % 10);
        page += u"<TR><TD class=staticcell>Amount " + n +
                u"</TD><TD class=inputcell>"
                u"<INPUT id=" +
                n +
                u" formDataSrc=Orders.Amount value=\"<%=Amount%>\" "
                u"style=\"width: 100%\" onchange=\"check(this)\"></TD>"
                u"<TD><% if a then %>yes<% else %>&nbsp;<% end if %></TD></TR>\r\n";
    }
    page += u"</TABLE></BODY></HTML>\r\n";
    return page;
}

double Millis(const std::function<void()>& work) {
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Colours every line from the first line's state; returns the last state.
std::uint32_t ColourAll(const std::vector<std::u16string>& lines) {
    std::uint32_t state = 0;
    std::vector<lumira::TextBlock> blocks;
    for (const std::u16string& line : lines) {
        blocks.clear();
        state = lumira::ParseHtmlLine(state, line, &blocks);
    }
    return state;
}

// The baseline: every character of every line looked at once.
std::uint32_t Walk(const std::vector<std::u16string>& lines) {
    std::uint32_t sum = 0;
    for (const std::u16string& line : lines)
        for (char16_t c : line) sum += c == u'<' ? 1u : 0u;
    return sum;
}

struct Operation {
    const char* name;
    std::function<void()> run;
    double bytes = 0;  // for MB/s, 0: none
    std::vector<double> ms;
};

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    int rounds = 5;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    lumira::SetUpBeforeApplication();
    QApplication app(argc, argv);
    tessaron::testing::TempFolder folder("formeditor-bench");
    CQOrderListCtrl::SetProfilePath(CString::FromUtf8((folder.Path() / "user.ini").string()));
    tessaron::Profile(lumira::UserProfilePath()).WriteInt(u"Lumira", u"PageWaitSeconds", 600);

    const std::u16string page = Page();
    const std::string pageUtf8 = CString(page).ToUtf8();
    const std::vector<std::u16string> lines = lumira::SplitLines(page);
    std::vector<std::u16string> changed = lines;
    changed[0] = u"<!--" + changed[0];
    const double bytes = static_cast<double>(pageUtf8.size());
    std::printf("page: %zu bytes, %zu lines\n", pageUtf8.size(), lines.size());

    lumira::CQDesignView view;
    view.resize(1000, 700);
    view.show();
    std::uint32_t sink = 0;
    // The baseline of both design-view variants: the page through the markup guard and back.
    const auto guardAlone = [&] {
        lumira::CMarkupGuard guard(lumira::CMarkupGuard::NewNonce());
        const auto guarded = guard.Protect(pageUtf8);
        sink += static_cast<std::uint32_t>(guard.Unprotect(*guarded).size());
    };
    std::vector<Operation> ops = {
        {"colour every line", [&] { sink += ColourAll(lines); }, bytes, {}},
        {"  baseline: walk every character", [&] { sink += Walk(lines); }, bytes, {}},
        {"colour after a change on line 1", [&] { sink += ColourAll(changed); }, bytes, {}},
        {"  baseline: walk every character", [&] { sink += Walk(changed); }, bytes, {}},
        {"open and save unchanged (design view)",
         [&] {
             view.SetDocumentHTML(CString(page));
             sink += static_cast<std::uint32_t>(view.GetDocumentHTML().GetLength());
         },
         0,
         {}},
        {"  baseline: the guard alone", guardAlone, 0, {}},
        {"save after an attribute edit",
         [&] {
             view.SelectById(QStringLiteral("r1"));
             view.ApplyElementProperty(view.Properties()[1], u"Lines.Qty");
             sink += static_cast<std::uint32_t>(view.GetDocumentHTML().GetLength());
         },
         0,
         {}},
        {"  baseline: the guard alone", guardAlone, 0, {}},
    };
    for (Operation& op : ops) std::printf("warm %-40s %9.1f ms\n", op.name, Millis(op.run));

    auto run = [&](const char* title) {
        for (Operation& op : ops) op.ms.clear();
        for (int r = 0; r < rounds; ++r)
            for (Operation& op : ops) op.ms.push_back(Millis(op.run));
        std::printf("%s, %d rounds: ms min / median (MB/s of the median)\n", title, rounds);
        for (Operation& op : ops) {
            std::sort(op.ms.begin(), op.ms.end());
            const double median = op.ms[op.ms.size() / 2];
            if (op.bytes > 0) {
                std::printf("  %-40s %9.1f %9.1f  (%.1f MB/s)\n", op.name, op.ms.front(), median,
                            op.bytes / 1e6 / (median / 1000.0));
            } else {
                std::printf("  %-40s %9.1f %9.1f\n", op.name, op.ms.front(), median);
            }
        }
    };
    run("quiet");
    {
        const tessaron::bench::BusyThreads load(3);
        run("under load (three spinning threads)");
    }
    CQOrderListCtrl::SetProfilePath(CString());
    return sink == 42 ? 1 : 0;
}
