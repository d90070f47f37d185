// A form page as an administrator makes it in the form designer, used as it stands: a new page
// of the shipped model, a data table made with New Data Table, two fields inserted and bound
// through the attribute pane's drop-down, saved; then, in headless chromium through the web tier,
// a user starts a task from that page and the row of the data table holds what was typed.
// Skipped where chromium, chromedriver or the form control's module (emscripten) is missing.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>
#include <cstdlib>
#include <filesystem>

#include "foundation/client/Form.h"
#include "ocx/formeditor/DataTableDialog.h"
#include "ocx/formeditor/DesignView.h"
#include "ocx/formeditor/LumiraCtrl.h"
#include "ocx/formeditor/MainFrame.h"
#include "ocx/formeditor/core/FormControlMarkup.h"
#include "platform/db/Database.h"
#include "tests/web/testing/DesignerPane.h"
#include "tests/web/testing/FormPages.h"
#include "tests/web/testing/WebWorld.h"
#include "ui/OrderListCtrl.h"
#include "ui/testing/UiTesting.h"

namespace {

namespace fs = std::filesystem;
using namespace tessaron;
using namespace tessaron::testing;

const fs::path kModuleFolder = TESSARON_FORMCONTROL_DIR;

TEST(WebDesignedForm, APageMadeInTheFormDesignerStartsATaskAsItStands) {
    if (!fs::exists(kChromium) || !fs::exists(kDriver))
        GTEST_SKIP() << "chromium and chromium-driver are not installed (scripts/install-deps)";
    if (!fs::exists(kModuleFolder / "tessaron-formcontrol.wasm"))
        GTEST_SKIP() << "the form control's module is not built (emscripten)";
    TempFolder home("webdesigned");
    CQOrderListCtrl::SetProfilePath(CString::FromUtf8((home.Path() / "user.ini").string()));
    zintab::testing::PrompterScope prompter;
    WebServerWorld world;
    // The page new forms start from, as the server is shipped with it; a category and a page.
    fs::copy_file(fs::path(std::getenv("TESSARON_SOURCE_DIR")) / "server/definitions/fmmodel.dat",
                  world.Server().Home() / "fmmodel.dat", fs::copy_options::overwrite_existing);
    client::CBPConnection& sa = world.As("sa");
    client::CFormCat category(CString(u"Purchase"));
    category.Insert(sa);
    client::CVersion one(1);
    client::CFormShape shape(CString(u"request"));
    client::CForm().New(sa, category, one, shape);

    lumira::CLumiraCtrl designer;
    designer.resize(1100, 750);
    designer.show();
    designer.setServerName(QStringLiteral("127.0.0.1"));
    designer.setPort(static_cast<int>(world.Port()));
    designer.setUser(QStringLiteral("sa"));
    designer.setPassword(QString::fromStdString(world.SaPassword()));
    designer.Init();
    ASSERT_TRUE(designer.Open(QStringLiteral("Purchase")));
    lumira::CQMainFrame* frame = designer.GetFrame();

    // The form's data table, made from the designer and bound to the page.
    zintab::testing::WhenModal<lumira::CNewDataTableDialog>([](lumira::CNewDataTableDialog* d) {
        d->NameEdit()->setText(QStringLiteral("PurchaseRequests"));
        d->Fields()->removeRow(0);
        d->AddField(u"Item", 6, 100, 0, false);
        d->AddField(u"Amount", 3, 0, 0, true);
        d->OkButton()->click();
    });
    frame->NewDataTable();
    ASSERT_TRUE(prompter->boxes.empty());

    // Two fields, each bound to a column through the attribute pane.
    lumira::CQDesignView* design = frame->HtmlView()->DesignView();
    frame->OnCommand(lumira::kCommandEdit);
    frame->OnCommand(lumira::kCommandEdit);
    int index = 0;
    for (const char* column : {"PurchaseRequests.Item", "PurchaseRequests.Amount"}) {
        design->RunBridgeScript(QStringLiteral("document.querySelectorAll('form input')[%1]"
                                               ".dispatchEvent(new MouseEvent('mousedown', "
                                               "{bubbles: true, cancelable: true}))")
                                    .arg(index++));
        ASSERT_TRUE(Until([frame] { return frame->AttributeList()->GetCount() > 0; }));
        ChooseInPane(frame->AttributeList(), u"formDataTag", QString::fromUtf8(column));
        ASSERT_TRUE(Until([design] { return !design->HasPendingEdit(); }));
    }
    ASSERT_TRUE(frame->SaveForm());
    EXPECT_TRUE(prompter->boxes.empty());
    EXPECT_EQ(lumira::BindTablesOf(design->GetDocumentHTML()), CString(u"PurchaseRequests"));

    // Web\Purchase starts on that page; alice starts a task there.
    world.SaveFormFlow(u"Purchase", u"Purchase", u"request", 0x3);
    WebTier tier(
        world, (home.Path() / "web").string(), std::string(), std::string(),
        [](web::WebAppOptions& options) { options.formControlFolder = kModuleFolder.string(); });
    const std::string site = "http://127.0.0.1:" + std::to_string(tier.Port());
    Driver driver;
    auto alice = LogInBrowser(driver, site, home.Path() / "chromium", "alice");
    alice->Open(site + "/forms/Purchase__0001__request.asp?wfcat=Web&wfname=Purchase");
    ASSERT_EQ(PanelText(*alice, 512), "Submit");
    alice->Type("form input[formdatatag='PurchaseRequests.Item']", "Desk");
    alice->Type("form input[formdatatag='PurchaseRequests.Amount']", "120.50");
    alice->Click("[data-id='512']");
    EXPECT_NE(DialogText(*alice).find("Post Confirm - Submit"), std::string::npos);
    AnswerDialog(*alice, "OK");
    const std::string posted = DialogText(*alice);
    EXPECT_NE(posted.find("The form has been sent on to:"), std::string::npos) << posted;

    Connection database;
    database.Open(CString::FromUtf8(world.Server().ConnectionString()));
    Recordset rows;
    rows.Open(CString(u"SELECT TaskID, Item, Amount FROM PurchaseRequests"), database);
    ASSERT_FALSE(rows.IsEOF());
    EXPECT_GT(rows.GetValue(0L).ToString().ToUtf8(), "0");
    EXPECT_EQ(rows.GetValue(1L).ToString(), CString(u"Desk"));
    EXPECT_EQ(rows.GetValue(2L).ToString(), CString(u"120.5"));
    rows.MoveNext();
    EXPECT_TRUE(rows.IsEOF());
    CQOrderListCtrl::SetProfilePath(CString());
}

}  // namespace
