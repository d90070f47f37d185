// Amounts as people write them, and required fields, on a stored form page in headless chromium
// over kaServer and the web tier: alice's browser speaks German (she has no language setting of
// her own) and types "64,90"; carol's language setting is English (her browser German too) and
// she types "64.90"; both rows hold the same number. Text that is not a number is refused with a
// message at the field, a comma where the point is the mark is kept and named, and a required field
// left empty is refused with its label before anything is sent. The step's and the task's pages
// show the amount with its column's two decimals in the reader's way, and the step page the
// initiator's memo. Screenshots of these screens are kept as artefacts (TESSARON_ARTEFACT_DIR).
// On SQLite and PostgreSQL; skipped where chromium, chromedriver or the form control's module
// (emscripten) is missing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "foundation/client/Instances.h"
#include "foundation/client/Table.h"
#include "foundation/client/User.h"
#include "platform/db/Database.h"
#include "platform/db/testing/TestDatabases.h"
#include "platform/fs/testing/TempFolder.h"
#include "tests/web/testing/FormPages.h"
#include "tests/web/testing/WebWorld.h"

namespace {

namespace fs = std::filesystem;
using namespace tessaron;
using namespace tessaron::testing;

const fs::path kModuleFolder = TESSARON_FORMCONTROL_DIR;

constexpr char kFormFile[] = "Claims__0001__claim.asp";
// The claim: a required reason (its column takes no NULL) and an amount of decimal(28,2), each
// with its label before it, as the form designer writes a page.
constexpr char kForm[] =
    "<html><head><meta charset=\"utf-8\"></head><body onload=\"Pelto1.onload()\">"
    "<form onchange=\"Pelto1.onchange()\" onkeypress=\"Pelto1.onbeforechange()\">\n"
    "<object id=\"Pelto1\" classid=\"clsid:FD961F30-8569-4F95-9D3B-D6ACBF46B26C\">"
    "<param name=\"BindTables\" value=\"Expenses\"></object>\n"
    "<p>Reason: <input type=text id=reason formDataTag=\"Expenses.Reason\"></p>\n"
    "<p>Amount: <input type=text id=amount formDataTag=\"Expenses.Amount\"> EUR</p>\n"
    "</form></body></html>";

class Numbers : public ::testing::TestWithParam<DbBackend> {
protected:
    void SetUp() override {
        if (!fs::exists(kChromium) || !fs::exists(kDriver))
            GTEST_SKIP() << "chromium and chromium-driver are not installed (scripts/install-deps)";
        if (!fs::exists(kModuleFolder / "tessaron-formcontrol.wasm"))
            GTEST_SKIP() << "the form control's module is not built (emscripten)";
        if (GetParam() == DbBackend::PostgreSQL && !PgAvailable()) GTEST_SKIP() << PgSkipReason();
        ServerProcessOptions options;
        if (GetParam() == DbBackend::PostgreSQL) {
            m_database = std::make_unique<TempDatabase>(DbBackend::PostgreSQL);
            options.connectionString = m_database->ConnectionString().ToUtf8();
        }
        m_world = std::make_unique<WebServerWorld>(options);
        client::CBPConnection& sa = m_world->As("sa");
        // The table as New Data Table makes it.
        client::CColumns columns;
        client::CColumn reason;
        reason.ColumnName = u"Reason";
        reason.DataType = u"nvarchar";
        reason.MaxLength = 50;
        reason.IsNullable = 0;
        columns.Add(reason);
        client::CColumn amount;
        amount.ColumnName = u"Amount";
        amount.DataType = u"decimal";
        amount.MaxLength = 28;
        amount.NumericScale = 2;
        amount.IsNullable = 1;
        columns.Add(amount);
        client::CTable(u"Expenses").Create(sa, columns);
        m_world->AddForm(u"Claims", u"claim", kForm);
        m_world->SaveFormFlow(u"Claim", u"Claims", u"claim", 0x3, false, false);
        // carol has chosen English; alice has no setting, so her browser's language counts.
        client::CUser carol;
        carol.Open(sa, u"carol");
        carol.USER_Language = u"EN";
        carol.Update(sa);
        m_tier = std::make_unique<WebTier>(
            *m_world, (m_home.Path() / "home").string(), std::string(), std::string(),
            [](web::WebAppOptions& o) { o.formControlFolder = kModuleFolder.string(); });
        m_site = "http://127.0.0.1:" + std::to_string(m_tier->Port());
        m_shots = fs::path(TESSARON_ARTEFACT_DIR) / "web";
        fs::create_directories(m_shots);
    }

    std::unique_ptr<Chromium> LogIn(const std::string& account, const std::string& language) {
        return LogInBrowser(m_driver, m_site, m_home.Path() / ("chromium-" + account), account,
                            language);
    }
    std::string Rows(const std::string& sql) {
        Connection connection;
        connection.Open(CString::FromUtf8(m_world->Server().ConnectionString()));
        Recordset rows;
        rows.Open(CString::FromUtf8(sql), connection);
        std::string out;
        for (; !rows.IsEOF(); rows.MoveNext()) {
            if (!out.empty()) out += ";";
            for (long c = 0; c < rows.GetFieldCount(); ++c)
                out += (c ? "," : "") + rows.GetValue(c).ToString().ToUtf8();
        }
        return out;
    }
    void Shot(Chromium& browser, const std::string& name) {
        std::ofstream(m_shots / ("numbers-" + name + ".png"), std::ios::binary)
            << browser.Screenshot();
    }
    static std::string Value(Chromium& b, const std::string& id) {
        return b.Execute("return document.getElementById('" + id + "').value;");
    }
    // The message at the field (empty while it is hidden), its double quotes as single ones.
    static std::string Message(Chromium& b, const std::string& id) {
        return b.Execute("const m = document.querySelector('#" + id +
                         " + .tessaron-field-message');"
                         "return m && !m.hidden ? m.textContent.replace(/\"/g, \"'\") : '';");
    }
    static void Clear(Chromium& b, const std::string& id) {
        b.Execute("document.getElementById('" + id + "').value = ''; return '';");
    }

    // Opens the claim's form, types the amount as the user writes it, the reason and a memo, and
    // posts it; the task's id.
    std::string PostClaim(Chromium& b, const std::string& reason, const std::string& amount) {
        b.Open(m_site + "/forms/" + kFormFile + "?wfcat=Web&wfname=Claim");
        EXPECT_EQ(PanelText(b, 512), "Submit");
        b.Type("#amount", amount);
        EXPECT_EQ(Value(b, "amount"), amount);
        EXPECT_EQ(Message(b, "amount"), "");
        b.Type("#reason", reason);
        b.Type("[data-id='385']", "For the trip");
        b.Click("[data-id='512']");
        EXPECT_NE(DialogText(b).find("Post Confirm - Submit"), std::string::npos);
        AnswerDialog(b, "OK");
        const std::string posted = DialogText(b);
        EXPECT_NE(posted.find("The form has been sent on to:"), std::string::npos) << posted;
        AnswerDialog(b, "OK");
        return Rows("SELECT TaskID FROM Expenses WHERE Reason='" + reason + "'");
    }

    TempFolder m_home{"webnumbers"};
    std::unique_ptr<TempDatabase> m_database;
    std::unique_ptr<WebServerWorld> m_world;
    std::unique_ptr<WebTier> m_tier;
    std::string m_site;
    fs::path m_shots;
    Driver m_driver;
};

TEST_P(Numbers, AnAmountIsTheSameNumberInEachLanguagesWayAndNothingVanishesSilently) {
    std::string germanTask;
    {
        auto alice = LogIn("alice", "de-DE");
        alice->Open(m_site + "/forms/" + kFormFile + "?wfcat=Web&wfname=Claim");
        ASSERT_EQ(PanelText(*alice, 512), "Submit");
        // The required field is marked before anything is posted.
        EXPECT_EQ(alice->Execute("return document.getElementById('reason')"
                                 ".getAttribute('aria-required');"),
                  "true");
        // Letters are refused with a message at the field, not dropped without a word.
        alice->Type("#amount", "abc");
        EXPECT_EQ(Value(*alice, "amount"), "");
        EXPECT_EQ(Message(*alice, "amount"),
                  "Amount takes a number: digits, with ',' before the decimals.");
        Shot(*alice, "letters-refused");
        // The point is no decimal mark in German: kept as typed, and the field says how to
        // write it (never read as 6490 or 64.9).
        alice->Type("#amount", "64.90");
        EXPECT_EQ(Value(*alice, "amount"), "64.90");
        EXPECT_EQ(Message(*alice, "amount"),
                  "Amount: numbers here are written with ',' before the decimals, as in 64,90.");
        Clear(*alice, "amount");
        // Post with the reason left empty: refused by its label before anything is sent.
        alice->Type("#amount", "64,90");
        EXPECT_EQ(Message(*alice, "amount"), "");
        alice->Click("[data-id='512']");
        EXPECT_NE(DialogText(*alice).find("Reason is required."), std::string::npos);
        EXPECT_EQ(Message(*alice, "reason"), "Reason is required.");
        Shot(*alice, "required-refused");
        AnswerDialog(*alice, "OK");
        EXPECT_EQ(Rows("SELECT COUNT(*) FROM SYS_INST_TASKS WHERE TASK_WfName='Claim'"), "0");
        Clear(*alice, "amount");
        germanTask = PostClaim(*alice, "Train", "64,90");
        ASSERT_FALSE(germanTask.empty());
        // Her task's page shows the amount in her way, with the column's two decimals.
        alice->Open(m_site + "/bin/detail/default.asp?tid=" + germanTask);
        EXPECT_NE(alice->Execute("return document.body.innerText;").find("64,90"),
                  std::string::npos);
        Shot(*alice, "task-german");
    }
    std::string englishTask;
    {
        auto carol = LogIn("carol", "de-DE");
        carol->Open(m_site + "/forms/" + kFormFile + "?wfcat=Web&wfname=Claim");
        ASSERT_EQ(PanelText(*carol, 512), "Submit");
        carol->Type("#amount", "64,90");
        EXPECT_EQ(Message(*carol, "amount"),
                  "Amount: numbers here are written with '.' before the decimals, as in 64.90.");
        englishTask = PostClaim(*carol, "Taxi", "64.90");
        ASSERT_FALSE(englishTask.empty());
    }
    // The same number, whichever way it was typed.
    EXPECT_EQ(Rows("SELECT COUNT(*) FROM Expenses WHERE Amount = 64.9"), "2");
    EXPECT_EQ(Rows("SELECT COUNT(*) FROM Expenses"), "2");

    // bob's step page: the initiator's memo and the amount with its two decimals.
    auto bob = LogIn("bob", "en-US");
    bob->Open(m_site + "/bin/process/default.asp?pid=" +
              std::to_string(m_world->CurrentStep(std::stol(germanTask))));
    const std::string step = bob->Execute("return document.body.innerText;");
    EXPECT_NE(step.find("For the trip"), std::string::npos) << step;
    EXPECT_NE(step.find("64.90"), std::string::npos) << step;
    Shot(*bob, "step-memo");
    // At a phone's width every item of the menu is in sight.
    bob->SetWindowSize(375, 812);
    EXPECT_EQ(bob->Execute("const n = document.querySelector('header.top nav');"
                           "const last = n.lastElementChild.getBoundingClientRect();"
                           "return String(n.scrollWidth <= n.clientWidth && "
                           "last.right <= window.innerWidth);"),
              "true");
    Shot(*bob, "step-phone");
}

INSTANTIATE_TEST_SUITE_P(Backends, Numbers,
                         ::testing::Values(DbBackend::SQLite, DbBackend::PostgreSQL),
                         BackendTestName);

}  // namespace
