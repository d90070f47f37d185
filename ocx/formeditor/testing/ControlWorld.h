// The form designer's test world: two form designer controls over a kaServer on loopback, whose
// form folder holds the pages of category "leave" (version 1: "draft" with server script and
// bindings, "done"), with the tables Orders and Lines; and helpers that act on their panes as the
// administrator does.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "ocx/formeditor/LumiraCtrl.h"
#include "ocx/formeditor/MainFrame.h"
#include "tests/testing/LoopbackServer.h"
#include "ui/OrderListCtrl.h"
#include "ui/testing/UiTesting.h"

namespace lumira::testing {

namespace fs = std::filesystem;
using zintab::testing::PrompterScope;
using zintab::testing::TempFolder;

// Holds blocks before the markup, around the table and inside an attribute value, next to a table
// binding and a field binding. The line ends are CR LF.
inline const char* const kDraft =
    "<%@ Language=VBScript %>\r\n<HTML><BODY>\r\n<% if a then %><TABLE id=t formBindTable=Orders>"
    "<TR><TD id=a><INPUT id=i formDataSrc=Orders.Amount value=\"<%=v%>\"></TD></TR></TABLE>"
    "<% end if %>\r\n</BODY></HTML>\r\n";
// The plain counterpart: no server blocks, no bindings and no line breaks.
inline const char* const kDone = "<HTML><BODY><P id=p>done</P></BODY></HTML>";

// Fixture that starts a server and two controls for each test. SetUp gives the connection settings
// to `first` only; a test that needs `second` connected must set them itself.
struct ControlWorld : ::testing::Test {
    void SetUp() override {
        // The profile path is static and would outlast the test, so it points into the temporary
        // folder here and is cleared in TearDown.
        CQOrderListCtrl::SetProfilePath(CString::FromUtf8((folder.Path() / "user.ini").string()));
        // File names join category, four-digit version and shape name with double underscores.
        Write("leave__0001__draft.asp", kDraft);
        Write("leave__0001__done.asp", kDone);
        std::ofstream(server.Home() / "fmmodel.dat", std::ios::binary) << "<HTML>model</HTML>";
        server.Exec("CREATE TABLE Orders (Amount INTEGER, Customer VARCHAR(40))");
        server.Exec("CREATE TABLE Lines (Qty INTEGER)");
        // Both are shown at a fixed size, so that their panes are laid out when helpers such as
        // RightClick ask for a row's rectangle.
        for (CLumiraCtrl* control : {&first, &second}) {
            control->resize(1000, 700);
            control->show();
        }
        first.setServerName(QStringLiteral("127.0.0.1"));
        first.setPort(server.Port());
        first.setUser(QStringLiteral("sa"));
        first.setPassword(QString::fromStdString(server.SaPassword()));
    }
    void TearDown() override { CQOrderListCtrl::SetProfilePath(CString()); }

    // New shapes start from the page the server is shipped with.
    void UseShippedModel() {
        // SetUp has already written a small fmmodel.dat, so the copy needs overwrite_existing or
        // it would fail. The environment variable must be set, since a path cannot be made from
        // getenv's null.
        fs::copy_file(
            fs::path(std::getenv("TESSARON_SOURCE_DIR")) / "server/definitions/fmmodel.dat",
            server.Home() / "fmmodel.dat", fs::copy_options::overwrite_existing);
    }
    // Runs the event loop until the condition holds (at most 10 s); whether it held.
    static bool Until(const std::function<bool()>& condition) {
        // Up to 1000 waits of 10 ms each, with events processed meanwhile. The condition is
        // evaluated again for the result, so it should have no side effects.
        for (int i = 0; i < 1000 && !condition(); ++i) QTest::qWait(10);
        return condition();
    }

    fs::path Forms() const { return server.Home() / "Forms"; }
    void Write(const char* name, const std::string& text) {
        // Binary mode keeps CR LF as written on every platform. The temporary stream closes at the
        // end of the statement, so the text is on disk when the call returns.
        std::ofstream(Forms() / name, std::ios::binary) << text;
    }
    std::string Read(const char* name) const {
        // A file that cannot be opened reads as an empty string, not as an error.
        std::ifstream in(Forms() / name, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    static CQHTMLView* Html(CLumiraCtrl& c) { return c.GetFrame()->HtmlView(); }
    static CQPropFormStatusView* Status(CLumiraCtrl& c) { return c.GetFrame()->FormStatusView(); }
    static void Choose(CLumiraCtrl& c, const char16_t* shape) {
        // The tree must already have its root item, so wait with Until for it to fill first. A
        // name that matches no child leaves the selection as it was, without a failure.
        QTreeWidgetItem* root = Status(c)->Tree()->topLevelItem(0);
        for (int i = 0; i < root->childCount(); ++i) {
            if (root->child(i)->text(0) == QString::fromUtf16(shape))
                Status(c)->Tree()->setCurrentItem(root->child(i));
        }
    }

    static CBindTableListBox* Pane(CLumiraCtrl& c) { return c.GetFrame()->BoundTables()->List(); }
    // The last row's index, or -1 for an empty list.
    static int NewRow(CBindTableListBox* list) { return list->GetCount() - 1; }
    static std::vector<CString> Entries(CLumiraCtrl& c) {
        std::vector<CString> names;
        for (const CBindTable& e : c.GetFrame()->BoundTables()->Tables().Entries())
            names.push_back(e.Name);
        return names;
    }
    // Types into the row's in-place editor and ends the edit with `key`.
    static void Type(CBindTableListBox* list, int row, const char* text,
                     Qt::Key key = Qt::Key_Return) {
        list->BeginEditing(row);
        // A failed ASSERT leaves only this helper; the calling test goes on unless it checks for a
        // fatal failure.
        ASSERT_EQ(list->GetEditingRow(), row);
        list->GetEditHandle()->setText(QString::fromUtf8(text));
        QTest::keyClick(list->GetEditHandle(), key);
        // -1 means that no row is being edited, so the key has to have closed the editor.
        ASSERT_EQ(list->GetEditingRow(), -1);
    }
    // Right-clicks the row: the popup's items (none when no menu shows), choosing `pick` in it.
    static QStringList RightClick(CBindTableListBox* list, int row, const QString& pick) {
        QStringList seen;
        // Queued before the event is sent, because a menu that runs its own event loop would block
        // the lines below. The timer then fires inside that loop; if no menu opens, it fires in
        // processEvents at the latest. That also keeps the captured references valid.
        QTimer::singleShot(0, [&seen, &pick] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (menu == nullptr) return;
            QAction* chosen = nullptr;
            for (QAction* a : menu->actions()) {
                // Hidden actions are neither reported nor chosen, so the result is what the user
                // would see.
                if (!a->isVisible()) continue;
                seen << a->text();
                if (a->text() == pick) chosen = a;
            }
            // With a `pick` that no item has, the menu is closed and the call only lists the
            // items. Left open, the popup could keep the caller waiting.
            if (chosen == nullptr) {
                menu->close();
                return;
            }
            menu->setActiveAction(chosen);
            QTest::keyClick(menu, Qt::Key_Return);
        });
        // visualRect is in viewport coordinates, so the event goes to the viewport, with the same
        // point mapped to the screen.
        const QRect at = list->visualRect(list->GetModel()->index(row, 0));
        QContextMenuEvent event(QContextMenuEvent::Mouse, at.center(),
                                list->viewport()->mapToGlobal(at.center()));
        QApplication::sendEvent(list->viewport(), &event);
        QApplication::processEvents();
        return seen;
    }

    // Members are destroyed in reverse order: the controls go before the server they talk to, and
    // the folder with the profile goes last.
    TempFolder folder;
    PrompterScope prompter;
    wiretest::LoopbackServer server;
    CLumiraCtrl first;
    CLumiraCtrl second;
};

}  // namespace lumira::testing
