/*
 * Checks the adapter property sheets, the editor that opens them and the FTP folder dialog by
 * driving real widgets. Most sheet tests take a filled node from Adapter(), type into controls
 * found by numeric id and read the node back after accept() or reject(). Modal calls block, so a
 * zero timer or a WhenModal handler is queued beforehand and closes the window from inside its
 * event loop. Tests that switch the interface language restore it before the fatal assertions on
 * the collected texts.
 */
#include "ocx/designer/sheets/AdapterSheets.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "ocx/designer/core/FlowNode.h"
#include "ocx/designer/sheets/AdapterWizard.h"
#include "ocx/designer/sheets/SheetsEditor.h"
#include "platform/inet/testing/LoopbackPeers.h"
#include "ui/testing/UiTesting.h"

namespace daskin {
namespace {

// Loaded once, on the first call, and kept until the program ends. The sheets and dialogs are
// handed its address, so it has to outlive each of them.
const zintab::CModuleResources& Module() {
    static const zintab::CModuleResources module(zintab::CModuleResources::FolderOf("designer"));
    return module;
}

// Makes a step of type 10 set up as adapter kind 1 to 4: XML, Web, DB or File. Kind 4 gets its
// connection and folder through the XML setters, as kind 1 does, but no file name or body. Kinds 2
// and 3 get a map of exactly one row, which the map test counts on.
std::unique_ptr<CFlowNode> Adapter(int kind) {
    std::unique_ptr<CFlowNode> node = CreateNewNode(10);
    CNode& n = node->m_node;
    n.NODE_NodeName = u"Export";
    n.SetADType(static_cast<unsigned>(kind));
    if (kind == 1 || kind == 4) {
        n.SetXMLADFTPConnection(u"ftp.example", u"ada", u"old;pw");
        n.SetXMLADTagDir(u"/out");
        if (kind == 1) {
            n.SetXMLADTagFileName(u"f.xml");
            n.SetXMLADXMLBody(u"<x/>");
        }
    }
    if (kind == 2) n.SetWebADURL(u"http://web.example/in");
    if (kind == 3) n.SetDBADConnection(u"Archive", u"loader", u"pw");
    if (kind == 2 || kind == 3) {
        CStringArray sources, targets;
        sources.Add(u"Orders.Amount");
        targets.Add(u"amount");
        if (kind == 2) {
            n.SetWebADFieldsMap(sources, targets);
        } else {
            n.SetDBADFieldsMap(sources, targets);
        }
    }
    return node;
}

QPushButton* OkButton(QWidget* sheet) {
    return sheet->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
}

// Finds a control by the object name made from its id. The ASSERT macros of gtest need a void
// function, so a missing control is only recorded here and the null pointer still goes back to the
// caller.
template <class W>
W* Control(QWidget* sheet, UINT id) {
    W* w = sheet->findChild<W*>(ControlName(id));
    EXPECT_NE(w, nullptr) << id;
    return w;
}

// Replaces the control's text, trying a combo box, then a plain text edit, then a line edit.
// Selecting all first makes the keys overwrite the old text: typing "Send" over "Export" gives
// "Send" and not "ExportSend".
void Type(QWidget* sheet, UINT id, const QString& text) {
    if (auto* combo = sheet->findChild<QComboBox*>(ControlName(id))) {
        combo->setEditText(text);
        return;
    }
    if (auto* plain = sheet->findChild<QPlainTextEdit*>(ControlName(id))) {
        plain->setPlainText(text);
        return;
    }
    QLineEdit* edit = Control<QLineEdit>(sheet, id);
    edit->selectAll();
    QTest::keyClicks(edit, text);
}

// For each control a page writes: a value typed into it reaches the node on OK and nothing
// reaches it on Cancel.
TEST(AdapterSheets, EveryControlReachesItsFieldOnOkOnly) {
    using Read = std::function<CString(const CNode&)>;
    struct Case {
        int kind;
        int page;
        UINT control;
        const char* typed;
        Read read;
    };
    // The passwords carry a semicolon, braces and a space, and one server a scheme prefix; the
    // getter has to return each exactly as typed. The 18 rows run once for OK and once for Cancel,
    // so 36 sheets are opened.
    const Case kCases[] = {
        {1, 0, ids::kStepName, "Send", [](const CNode& n) { return n.NODE_NodeName; }},
        {1, 0, ids::kFtpServer, "ftp://f.example",
         [](const CNode& n) { return n.GetXMLADFTPServer(); }},
        {1, 0, ids::kFtpUser, "bob", [](const CNode& n) { return n.GetXMLADFTPUID(); }},
        {1, 0, ids::kFtpPassword, "p;w}x", [](const CNode& n) { return n.GetXMLADFTPPWD(); }},
        {1, 0, ids::kXmlFolder, "/in", [](const CNode& n) { return n.GetXMLADTagDir(); }},
        {1, 0, ids::kXmlFile, "g.xml", [](const CNode& n) { return n.GetXMLADTagFileName(); }},
        {1, 1, ids::kXmlBody, "<y/>", [](const CNode& n) { return n.GetXMLADXMLBody(); }},
        {2, 0, ids::kStepName, "Post", [](const CNode& n) { return n.NODE_NodeName; }},
        {2, 0, ids::kUrl, "http://w/x", [](const CNode& n) { return n.GetWebADURL(); }},
        {3, 0, ids::kStepName, "Load", [](const CNode& n) { return n.NODE_NodeName; }},
        {3, 0, ids::kDsn, "Sales", [](const CNode& n) { return n.GetDBADDSN(); }},
        {3, 0, ids::kDbUser, "clerk", [](const CNode& n) { return n.GetDBADUID(); }},
        {3, 0, ids::kDbPassword, "{s3}", [](const CNode& n) { return n.GetDBADPWD(); }},
        {4, 0, ids::kStepName, "Copy", [](const CNode& n) { return n.NODE_NodeName; }},
        {4, 0, ids::kFtpServer, "files", [](const CNode& n) { return n.GetFileADFTPServer(); }},
        {4, 0, ids::kFtpUser, "eve", [](const CNode& n) { return n.GetFileADFTPUID(); }},
        {4, 0, ids::kFtpPassword, "x y", [](const CNode& n) { return n.GetFileADFTPPWD(); }},
        {4, 0, ids::kFileFolder, "/att", [](const CNode& n) { return n.GetFileADTagDir(); }},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::to_string(c.kind) + " " + std::to_string(c.control));
        for (bool ok : {true, false}) {
            std::unique_ptr<CFlowNode> node = Adapter(c.kind);
            // Taken before the sheet exists, so that after Cancel the fields can be compared with
            // what the step held at first.
            const CNode before = node->m_node;
            {
                // The inner block destroys the sheet before the node is read, so a write made
                // while it goes away would be noticed too.
                CAdapterSheet sheet(c.kind, *node, &Module());
                sheet.Create();
                sheet.SetActivePage(c.page);
                Type(&sheet, c.control, QString::fromUtf8(c.typed));
                if (ok) {
                    sheet.accept();
                } else {
                    sheet.reject();
                }
            }
            if (ok) {
                EXPECT_EQ(c.read(node->m_node), CString::FromUtf8(c.typed));
            } else {
                // Whole fields are compared here, not the one value from the getter, so a change
                // to anything else held in them shows up as well.
                EXPECT_EQ(node->m_node.NODE_SPM2, before.NODE_SPM2);
                EXPECT_EQ(node->m_node.NODE_NodeName, before.NODE_NodeName);
                EXPECT_EQ(node->m_node.NODE_TPM1, before.NODE_TPM1);
            }
        }
    }
}

// A source is shown with two spaces after it but stored without them: "Orders.Amount  " in the
// list comes back as "Orders.Amount". A typed target loses its trailing spaces too, so "total   "
// is stored as "total".
TEST(AdapterSheets, MapPagesEditValuesAndDropTrailingSpaces) {
    for (int kind : {2, 3}) {
        std::unique_ptr<CFlowNode> node = Adapter(kind);
        CAdapterSheet sheet(kind, *node, &Module());
        sheet.Create();
        sheet.SetActivePage(1);
        auto* list = Control<QTableWidget>(&sheet, ids::kMapList);
        ASSERT_EQ(list->rowCount(), 1);
        EXPECT_EQ(list->item(0, 0)->text(), QStringLiteral("Orders.Amount  "));
        EXPECT_EQ(list->item(0, 1)->text(), QStringLiteral("amount"));
        list->item(0, 1)->setText(QStringLiteral("total   "));
        if (kind == 2) zintab::testing::SaveArtefact(&sheet, "adapter_web_map");
        sheet.accept();
        CStringArray sources, targets;
        if (kind == 2) {
            node->m_node.GetWebADFieldsMap(sources, targets);
        } else {
            node->m_node.GetDBADFieldsMap(sources, targets);
        }
        ASSERT_EQ(targets.GetSize(), 1);
        EXPECT_EQ(sources[0], CString(u"Orders.Amount"));
        EXPECT_EQ(targets[0], CString(u"total"));
    }
}

// OK must store the new name from page 0 and leave the XML body alone, because page 1 was not
// shown. The body is set to a value of its own first, so that an unwanted write would be visible.
TEST(AdapterSheets, UnvisitedPagesWriteNothing) {
    std::unique_ptr<CFlowNode> node = Adapter(1);
    node->m_node.SetXMLADXMLBody(u"<kept/>");
    CAdapterSheet sheet(1, *node, &Module());
    sheet.Create();
    Type(&sheet, ids::kStepName, "Renamed");
    sheet.accept();
    EXPECT_EQ(node->m_node.NODE_NodeName, CString(u"Renamed"));
    EXPECT_EQ(node->m_node.GetXMLADXMLBody(), CString(u"<kept/>"));
    EXPECT_FALSE(sheet.Page(1)->WasShown());
}

TEST(AdapterSheets, OkFollowsTheRequiredFieldsFromTheFirstEdit) {
    std::unique_ptr<CFlowNode> node = Adapter(1);
    node->m_node.SetXMLADTagFileName(CString());  // a required field empty on opening
    CAdapterSheet sheet(1, *node, &Module());
    sheet.Create();
    EXPECT_TRUE(OkButton(&sheet)->isEnabled());  // unchecked until the first edit
    EXPECT_EQ(sheet.windowTitle(), QStringLiteral("XML Adapter Properties - Export"));
    // The file name has to be filled before the step name is tested. Left empty, it would keep OK
    // disabled after the name is typed again, and the later check on the button would fail.
    Type(&sheet, ids::kXmlFile, "f.xml");
    EXPECT_TRUE(OkButton(&sheet)->isEnabled());
    QLineEdit* name = Control<QLineEdit>(&sheet, ids::kStepName);
    name->selectAll();
    // One Backspace on the selected text empties the name, a required field. OK must then be
    // neither enabled nor the default button, and a single typed letter enables it again.
    QTest::keyClick(name, Qt::Key_Backspace);
    EXPECT_FALSE(OkButton(&sheet)->isEnabled());
    EXPECT_FALSE(OkButton(&sheet)->isDefault());
    QTest::keyClicks(name, "S");
    EXPECT_TRUE(OkButton(&sheet)->isEnabled());
    // The password is masked and its text is nowhere but in its edit.
    EXPECT_EQ(Control<QLineEdit>(&sheet, ids::kFtpPassword)->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(sheet.windowTitle().contains(QStringLiteral("old;pw")));
    zintab::testing::SaveArtefact(&sheet, "adapter_xml_general");
    sheet.reject();
}

// Every label of the four sheets and the folder dialog as a window shows it (pictures left as
// artefacts <name>_<language>.png to look at), in the language in use.
QStringList Labels(const QWidget* w) {
    // The same window creates its labels in the same order in either language, so equal positions
    // in two such lists hold the same label. Empty labels are left out.
    QStringList texts;
    for (const QLabel* label : w->findChildren<QLabel*>())
        if (!label->text().isEmpty()) texts << label->text();
    return texts;
}

TEST(AdapterSheets, PagesShowTheTextsOfTheLanguageInUse) {
    // The language is global and outlives the test. It is put back before the ASSERT below, which
    // on failure would otherwise leave the function with 2052 still set.
    const WORD before = zintab::GetUiLanguage();
    std::map<WORD, QStringList> texts;
    for (WORD language : {WORD{1033}, WORD{2052}}) {
        zintab::SetUiLanguage(language);
        for (int kind : {1, 2, 3, 4}) {
            std::unique_ptr<CFlowNode> node = Adapter(kind);
            CAdapterSheet sheet(kind, *node, &Module());
            sheet.Create();
            texts[language] << sheet.windowTitle();
            const char* const kKinds[] = {"XML", "Web", "DB", "File"};
            if (language == 1033) {
                EXPECT_EQ(sheet.findChild<QLabel*>(QStringLiteral("adapterType"))->text(),
                          QStringLiteral("Adapter type: %1 adapter").arg(kKinds[kind - 1]));
            }
            // The File sheet has one page and the others two, so each language collects 4 titles
            // and the labels of 7 pages.
            for (int page = 0; page < (kind == 4 ? 1 : 2); ++page) {
                sheet.SetActivePage(page);
                texts[language] << Labels(sheet.Page(page));
                const std::string name = "adapter_sheet" + std::to_string(kind) + "_page" +
                                         std::to_string(page) + "_" + std::to_string(language);
                zintab::testing::SaveArtefact(&sheet, name.c_str());
            }
            sheet.reject();
        }
    }
    zintab::SetUiLanguage(before);
    // The texts are compared by position, so the lists need equal lengths first. An equal pair
    // means that a text did not follow the language.
    ASSERT_EQ(texts[1033].size(), texts[2052].size());
    for (int i = 0; i < texts[1033].size(); ++i)
        EXPECT_NE(texts[1033][i], texts[2052][i]) << texts[1033][i].toStdString();
}

TEST(AdapterSheets, EditorOpensOnlyConfiguredAdapters) {
    CSheetsPropertyEditor editor(&Module());
    CFlowDocument document;
    std::vector<int> map;
    std::unique_ptr<CFlowNode> fresh = CreateNewNode(10);  // unconfigured: the wizard, cancelled
    bool wizard = false;
    // Set up before EditNode(), which blocks until the wizard closes. The flag proves that the
    // wizard opened, since kCancel alone is also the answer for a step without a sheet, as the And
    // step below shows.
    zintab::testing::WhenModal<CWizardAD>([&wizard](CWizardAD* w) {
        wizard = true;
        w->reject();
    });
    EXPECT_EQ(editor.EditNode(*fresh, map, document), CPropertyEditor::kCancel);
    EXPECT_TRUE(wizard);
    EXPECT_EQ(fresh->m_node.GetADType(), -1);
    std::unique_ptr<CFlowNode> join = CreateNewNode(4);  // an And step has no sheet
    EXPECT_EQ(editor.EditNode(*join, map, document), CPropertyEditor::kCancel);
    std::unique_ptr<CFlowNode> node = Adapter(2);
    // The zero timer fires once EditNode() runs the sheet's event loop. Without it nothing would
    // press OK and the call would not return.
    QTimer::singleShot(0, [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* sheet = qobject_cast<CAdapterSheet*>(w)) sheet->accept();
    });
    EXPECT_EQ(editor.EditNode(*node, map, document), CPropertyEditor::kOk);
}

// Gives each test a server of its own whose root holds a/b/c, an empty folder and one file. The
// port is known only at run time, so the address is put together in SetUp(), without a scheme.
class FtpBrowser : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp() makes gtest skip the test body, so nothing runs against a
        // server that did not start.
        ASSERT_TRUE(ftp.Ok()) << ftp.Error();
        namespace fs = std::filesystem;
        fs::create_directories(fs::path(ftp.Root()) / "a/b/c");
        fs::create_directories(fs::path(ftp.Root()) / "empty");
        std::ofstream(fs::path(ftp.Root()) / "file.txt") << "x";
        server = "127.0.0.1:" + std::to_string(ftp.Port());
    }
    tessaron::testing::FtpServer ftp;
    std::string server;
};

TEST_F(FtpBrowser, TestButtonAndFolderTree) {
    CString error;
    EXPECT_TRUE(TestFtpConnection(CString::FromUtf8(server), u"ada", u"s3cret", error, &Module()));
    EXPECT_FALSE(TestFtpConnection(CString::FromUtf8(server), u"ada", u"bad", error, &Module()));
    // The message must say something, yet must not repeat the password that was tried.
    EXPECT_EQ(error.Find(u"bad"), -1);
    EXPECT_FALSE(error.IsEmpty());
    // An http address is turned down with a fixed message, which has to replace the text left in
    // error by the failed login.
    EXPECT_FALSE(TestFtpConnection(u"http://h", u"ada", u"x", error, &Module()));
    EXPECT_EQ(error, CString(u"Please enter a valid FTP URL"));

    // A start folder that does not exist falls back to its nearest existing parent: /a/nowhere
    // opens at /a. With no path, nothing has to be current and OK returns an empty folder, not
    // "/".
    struct Case {
        const char* path;
        const char* current;  // the folder shown bold and current
    } const kCases[] = {{"/a/b", "/a/b"}, {"/a/nowhere", "/a"}, {"", ""}};
    for (const Case& c : kCases) {
        zintab::testing::PrompterScope prompter;
        CFtpDirDialog dialog(CString::FromUtf8("ftp://" + server + c.path), u"ada", u"s3cret",
                             &Module());
        // Queued before DoModal() and run inside it, when the tree can be examined. The accept()
        // at the end is what lets DoModal() return IDOK.
        QTimer::singleShot(0, [&] {
            CFtpDirTree* tree = dialog.Tree();
            QTreeWidgetItem* root = tree->topLevelItem(0);
            ASSERT_NE(root, nullptr);
            EXPECT_EQ(root->text(0), QStringLiteral("/"));
            // Folders only, marked where something lies.
            QStringList names;
            for (int i = 0; i < root->childCount(); ++i) names << root->child(i)->text(0);
            names.sort();
            // SetUp() makes only a and empty; in and locked come with the test server. The plain
            // file must not be listed, and sorting frees the check from the order in which the
            // server lists folders.
            EXPECT_EQ(names, (QStringList{"a", "empty", "in", "locked"}));
            for (int i = 0; i < root->childCount(); ++i) {
                // Of these folders just a is expected to carry the expand mark: it holds b, while
                // empty holds nothing.
                const bool mark =
                    root->child(i)->childIndicatorPolicy() == QTreeWidgetItem::ShowIndicator;
                EXPECT_EQ(mark, root->child(i)->text(0) == "a")
                    << root->child(i)->text(0).toStdString();
            }
            QTreeWidgetItem* current = tree->currentItem();
            if (*c.current) {
                ASSERT_NE(current, nullptr);
                EXPECT_EQ(tree->GetItemPath(current), CString::FromUtf8(c.current));
                EXPECT_TRUE(current->font(0).bold());
                zintab::testing::SaveArtefact(&dialog, "ftp_folder_dialog");
            }
            dialog.accept();
        });
        EXPECT_EQ(dialog.DoModal(), IDOK) << c.path;
        EXPECT_EQ(dialog.m_folder, CString::FromUtf8(c.current));
        // No message box may appear, not even for the start folder that does not exist.
        EXPECT_TRUE(prompter->boxes.empty());
    }

    // The dialog in both languages.
    const WORD before = zintab::GetUiLanguage();
    std::map<WORD, QStringList> texts;
    for (WORD language : {WORD{1033}, WORD{2052}}) {
        zintab::SetUiLanguage(language);
        zintab::testing::PrompterScope prompter;
        CFtpDirDialog dialog(CString::FromUtf8("ftp://" + server + "/a/b"), u"ada", u"s3cret",
                             &Module());
        QTimer::singleShot(0, [&] {
            texts[language] = Labels(&dialog);
            const std::string name = "ftp_folder_dialog_" + std::to_string(language);
            zintab::testing::SaveArtefact(&dialog, name.c_str());
            dialog.reject();
        });
        dialog.DoModal();
    }
    zintab::SetUiLanguage(before);
    ASSERT_EQ(texts[1033].size(), 2);  // the tree's heading and the folder's label
    ASSERT_EQ(texts[2052].size(), 2);
    EXPECT_NE(texts[1033][0], texts[2052][0]);
    EXPECT_NE(texts[1033][1], texts[2052][1]);

    // A refused login leaves the not-connected line.
    zintab::testing::PrompterScope prompter;
    // The prompter is in place before the dialog is made, so the box raised by the refused login
    // is recorded, whichever step raises it.
    CFtpDirDialog dialog(CString::FromUtf8(server), u"ada", u"wrong", &Module());
    QTimer::singleShot(0, [&] {
        ASSERT_EQ(dialog.Tree()->topLevelItemCount(), 1);
        EXPECT_EQ(dialog.Tree()->topLevelItem(0)->text(0),
                  QStringLiteral("An FTP connection has not been established."));
        dialog.reject();
    });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    ASSERT_EQ(prompter->boxes.size(), 1u);
    EXPECT_EQ(prompter->boxes[0].text.Find(u"wrong"), -1);
}

}  // namespace
}  // namespace daskin
