// The design view in the browser engine: pages round trip, the core's edits made on a snapshot
// and replayed in the page, insertion, refused requests, waits.
#include "ocx/formeditor/DesignView.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QTcpServer>
#include <set>
#include <string>

#include "ocx/formeditor/Lumira.h"
#include "platform/config/Profile.h"
#include "ui/OrderListCtrl.h"
#include "ui/testing/UiTesting.h"

namespace lumira {
namespace {

using zintab::testing::PrompterScope;
using zintab::testing::TempFolder;

struct DesignWorld : ::testing::Test {
    void SetUp() override {
        CQOrderListCtrl::SetProfilePath(CString::FromUtf8((folder.Path() / "user.ini").string()));
        view.resize(800, 600);
        view.show();
    }
    void TearDown() override { CQOrderListCtrl::SetProfilePath(CString()); }

    // The element of the mirror whose id attribute is `id`.
    static IDomElement* ByHtmlId(CRecordingDocument& doc, const char16_t* id) {
        for (IDomElement* e : doc.getElementsByTagName(u"*")) {
            if (e->getAttribute(u"id") == CString(id)) return e;
        }
        return nullptr;
    }

    TempFolder folder;
    PrompterScope prompter;
    CQDesignView view;
};

// Server script in every place a page may hold it.
const char16_t* const kBlocksPage =
    u"<%@ Language=VBScript %>\r\n<% Option Explicit %>\r\n<HTML><HEAD><TITLE><%=t%></TITLE>"
    u"<SCRIPT>document.title='ran'; var s=\"<%=s%>\";</SCRIPT></HEAD>\r\n"
    u"<BODY formDataSrc=\"<%=b%>\" <%=attrs%>>text \u4e2d<%=x%>\r\n"
    u"<TABLE id=t FORMGRID><TR><TD id=a>1</TD><TD id=b>2</TD></TR><% if y then %>"
    u"<TR><TD id=c>3</TD><TD id=d><INPUT id=i value=\"<%=v%>\" formDataSrc=T.a></TD></TR>"
    u"<% end if %></TABLE><TEXTAREA><%=area%></TEXTAREA></BODY></HTML>\r\n<% 'tail %>";

TEST_F(DesignWorld, AnUnchangedPageComesBackByteEqualAndItsScriptNeverRan) {
    view.SetDocumentHTML(kBlocksPage);
    EXPECT_EQ(view.GetDocumentHTML(), CString(kBlocksPage));
    EXPECT_TRUE(view.MissingBlocks().empty());
    // The page's own script did not run (the title is the placeholder's, not "ran").
    EXPECT_NE(view.RunBridgeScript(QStringLiteral("document.title")).toString(),
              QStringLiteral("ran"));
    EXPECT_EQ(view.RefusedRequests(), 0);
    EXPECT_EQ(view.BoundTables(), (std::vector<CString>{u"T"}));
}

TEST_F(DesignWorld, EditsKeepTheBlocksInPlaceAndTheNamesSpelt) {
    view.SetDocumentHTML(kBlocksPage);
    view.SelectById(QStringLiteral("i"));
    ASSERT_NE(view.CurrentElement(), nullptr);
    EXPECT_EQ(view.CurrentElement()->tagName(), CString(u"INPUT"));
    view.ApplyElementProperty(view.Properties()[1], u"T.b");  // formDataTag
    view.SelectById(QStringLiteral("a"));
    view.OnCommand(kCommandInsertColumnRight);
    const std::string text = view.GetDocumentHTML().ToUtf8();
    for (const char* kept :
         {"<%@ Language=VBScript %>", "<% Option Explicit %>", "<%=t%>", "var s=\"<%=s%>\"",
          "formDataSrc=\"<%=b%>\"", "<%=attrs%>", "<%=x%>", "<% if y then %>", "value=\"<%=v%>\"",
          "formDataSrc=\"T.a\"", "formDataTag=\"T.b\"", "<% end if %>", "<%=area%>", "FORMGRID",
          "<% 'tail %>"}) {
        EXPECT_NE(text.find(kept), std::string::npos) << kept << " in " << text;
    }
    EXPECT_TRUE(view.MissingBlocks().empty());
}

TEST_F(DesignWorld, CommandsOnASnapshotAndReplayedInThePageAgree) {
    const char16_t* const kPage =
        u"<HTML><BODY><TABLE id=t border=1><TR><TD id=a>1</TD><TD id=b>2</TD></TR>"
        u"<TR><TD id=c colspan=2><INPUT id=i class=box style=\"width: 5px\"></TD></TR></TABLE>"
        u"<TABLE id=g FORMGRID><TR><TD id=x>x</TD></TR></TABLE><SELECT id=s></SELECT>"
        u"<TEXTAREA id=area></TEXTAREA></BODY></HTML>";
    struct Case {
        const char16_t* element;
        unsigned command;          // 0: a property edit
        const char16_t* property;  // the item's name
        const char16_t* value;
    } cases[] = {
        {u"i", 0, u"formDataSrc", u"Orders.Amount"},  // setAttribute
        {u"i", 0, u"class", u""},
        {u"i", 0, u"style.width", u"100%"},  // setStyle
        {u"i", 0, u"style.width", u""},      // setStyle removing
        {u"i", 0, u"style.text-align", u"center"},
        {u"i", 0, u"readOnly", u"true"},
        {u"s", 0, u"disabled", u"TRUE"},
        {u"area", 0, u"formDataTag", u"T.x"},
        {u"g", 0, u"FORMGRID", u"false"},  // removeAttribute
        {u"x", 0, u"valign", u"center"},
        {u"t", 0, u"border", u"3px"},
        {u"t", 0, u"gridInitRows", u""},
        {u"a", kCommandInsertRowAbove, nullptr, nullptr},  // insertRow, insertCell
        {u"c", kCommandInsertRowBelow, nullptr, nullptr},
        {u"b", kCommandDeleteRow, nullptr, nullptr},  // deleteRow
        {u"a", kCommandInsertColumnLeft, nullptr, nullptr},
        {u"b", kCommandInsertColumnRight, nullptr, nullptr},
        {u"b", kCommandDeleteColumn, nullptr, nullptr},  // deleteCell
        {u"c", kCommandInsertCellLeft, nullptr, nullptr},
        {u"c", kCommandInsertCellRight, nullptr, nullptr},
        {u"a", kCommandDeleteCell, nullptr, nullptr},
    };
    std::set<DomChange::Op> seen;
    for (const Case& t : cases) {
        SCOPED_TRACE(CString(t.element).ToUtf8() + " " + std::to_string(t.command));
        view.SetDocumentHTML(kPage);
        // Once on a memory document made from the page's snapshot ...
        const std::unique_ptr<CRecordingDocument> memory = BuildMirror(view.PageSnapshot());
        IDomElement* element = ByHtmlId(*memory, t.element);
        ASSERT_NE(element, nullptr);
        std::vector<PropertyItem> items = BuildElementProperties(element);
        const auto item = [&](std::vector<PropertyItem>& list) {
            for (PropertyItem& i : list) {
                if (i.name == t.property) return i;
            }
            return PropertyItem{t.property, CString(), PropertyItem::kText, CString()};
        };
        if (t.command == 0) {
            ApplyElementProperty(element, item(items), t.value);
        } else {
            RunTableCommand(t.command, element);
        }
        for (const DomChange& c : memory->Changes()) seen.insert(c.op);
        EXPECT_EQ(memory->Unreplayed(), 0);
        // ... and once through the view, replayed in the page.
        view.SelectById(QString::fromUtf16(t.element));
        ASSERT_NE(view.CurrentElement(), nullptr);
        if (t.command == 0) {
            std::vector<PropertyItem> rows = view.Properties();
            view.ApplyElementProperty(item(rows), t.value);
        } else {
            view.OnCommand(t.command);
        }
        EXPECT_EQ(view.PageTree(), DumpTree(memory->Memory().Root()));
    }
    // Every changing call of the rules is in the table.
    EXPECT_EQ(seen.size(), 7u);
}

TEST_F(DesignWorld, TemplatesInsertAtTheCaretButNotOverAnObject) {
    view.SetDocumentHTML(u"<HTML><BODY><P id=p>here</P><INPUT id=i></BODY></HTML>");
    view.SelectById(QStringLiteral("p"));
    view.OnCommand(kCommandCheckBox);
    view.OnCommand(kCommandSerialNumber);
    QString tree = view.PageTree();
    EXPECT_TRUE(tree.contains(QStringLiteral("INPUT[type=checkbox;name=checkbox1;]")));
    EXPECT_TRUE(tree.contains(QStringLiteral("inputtype=SN;updatetaskname=replace;")));
    EXPECT_TRUE(tree.contains(QStringLiteral("value=Auto generate;")));
    view.SelectById(QStringLiteral("i"));  // a control: selected as an object
    view.OnCommand(kCommandLabel);
    EXPECT_FALSE(view.PageTree().contains(QStringLiteral("LABEL")));
}

TEST_F(DesignWorld, SeveralObjectsActThroughTheirCommonAncestorAndLeaveTheMarkupAlone) {
    const char16_t* const kPage =
        u"<HTML><BODY><TABLE id=t><TR><TD id=cell><INPUT id=a><INPUT id=b></TD>"
        u"<TD><INPUT id=c></TD></TR></TABLE><INPUT id=d></BODY></HTML>";
    view.SetDocumentHTML(kPage);
    const auto outlined = [this](const char* id) {
        return view.RunBridgeScript(QStringLiteral("getComputedStyle(document.getElementById('%1'))"
                                                   ".outlineStyle")
                                        .arg(QLatin1String(id)))
                   .toString() == QStringLiteral("dashed");
    };
    const auto currentTag = [this] {
        return view.CurrentElement() == nullptr ? CString() : view.CurrentElement()->tagName();
    };

    // Two controls in one cell: the pane shows the cell, the Table menu works on it.
    view.SelectObjects({QStringLiteral("a"), QStringLiteral("b")});
    EXPECT_EQ(currentTag(), CString(u"TD"));
    EXPECT_EQ(view.Properties().size(), 6u);
    EXPECT_TRUE(view.IsCommandEnabled(kCommandInsertColumnRight));
    EXPECT_TRUE(outlined("a") && outlined("b"));
    EXPECT_FALSE(outlined("c"));
    // The outline is no part of the page: it is still the page as loaded.
    EXPECT_EQ(view.GetDocumentHTML(), CString(kPage));
    view.OnCommand(kCommandCheckBox);  // nothing over objects
    EXPECT_FALSE(view.PageTree().contains(QStringLiteral("checkbox")));

    // Shift adds a control of the next cell (their row: no rows, no table commands) and takes
    // one away again; a plain click selects one control alone.
    struct Step {
        const char* click;
        bool shift;
        const char16_t* tag;
        bool tableCommands;
        const char* outlinedNow;
    } steps[] = {
        {"c", true, u"TR", false, "abc"},
        {"a", true, u"TR", false, "bc"},
        {"c", true, u"INPUT", true, "b"},  // one object again
        {"d", false, u"INPUT", false, "d"},
        {"b", true, nullptr, false, "bd"},  // only the body holds both: nothing
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::string(s.click) + (s.shift ? " with Shift" : ""));
        view.ClickObject(QLatin1String(s.click), s.shift);
        EXPECT_EQ(currentTag(), CString(s.tag));
        EXPECT_EQ(view.IsCommandEnabled(kCommandDeleteRow), s.tableCommands);
        for (const char* id : {"a", "b", "c", "d"})
            EXPECT_EQ(outlined(id), std::string(s.outlinedNow).find(*id) != std::string::npos)
                << id;
    }
    EXPECT_TRUE(view.Properties().empty());
    view.OnCommand(kCommandLabel);
    EXPECT_FALSE(view.PageTree().contains(QStringLiteral("LABEL")));

    // A table command on the cell of two objects is replayed in the page; the outlines follow.
    view.SelectObjects({QStringLiteral("a"), QStringLiteral("b")});
    view.OnCommand(kCommandInsertColumnLeft);
    EXPECT_EQ(view.PageTree().count(QStringLiteral("TD[")), 3);
    EXPECT_TRUE(outlined("a") && outlined("b"));
}

TEST_F(DesignWorld, NoRequestLeavesTheSchemeAndBigPagesLoad) {
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    const CString base =
        FromQString(QStringLiteral("http://127.0.0.1:%1/").arg(server.serverPort()));
    view.SetDocumentHTML(u"<HTML><HEAD><LINK rel=stylesheet href=\"" + base +
                         u"s.css\"></HEAD><BODY background=\"" + base + u"b.png\"><IMG src=\"" +
                         base + u"x.png\"><IFRAME src=\"" + base + u"f\"></IFRAME></BODY></HTML>");
    view.GetDocumentHTML();  // one more turn of the page
    QCoreApplication::processEvents();
    EXPECT_FALSE(server.hasPendingConnections());

    // More than 3 MB: rows of a bound field with a server block and a long note each (its size
    // is in the bytes; rows of a field alone would only make the engine lay out more elements).
    std::u16string note;
    while (note.size() < 1000) note += u"A note on the order, as long as a paragraph. ";
    std::u16string big = u"<HTML><BODY><TABLE>";
    while (big.size() < 3u * 1024 * 1024) {
        big += u"<TR><TD><INPUT formDataSrc=Orders.Amount value=\"<%=a%>\"></TD><TD>" + note +
               u"</TD></TR>\r\n";
    }
    big += u"</TABLE></BODY></HTML>";
    tessaron::Profile(UserProfilePath()).WriteInt(u"Lumira", u"PageWaitSeconds", 120);
    view.SetDocumentHTML(CString(big));
    EXPECT_EQ(view.GetDocumentHTML(), CString(big));
}

TEST_F(DesignWorld, AWaitPastItsLimitGivesItsCode) {
    tessaron::Profile(UserProfilePath()).WriteInt(u"Lumira", u"PageWaitSeconds", 1);
    view.SetHoldRequests(true);
    try {
        view.SetDocumentHTML(u"<HTML><BODY>x</BODY></HTML>");
        ADD_FAILURE() << "no time-out";
    } catch (const CBPException& e) {
        EXPECT_EQ(e.GetErrCode(), kErrPageWait);
    }
    view.SetHoldRequests(false);
    view.SetDocumentHTML(u"<HTML><BODY>y</BODY></HTML>");
    EXPECT_EQ(view.GetDocumentHTML(), CString(u"<HTML><BODY>y</BODY></HTML>"));
}

}  // namespace
}  // namespace lumira
