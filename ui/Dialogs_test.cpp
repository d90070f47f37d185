// Dialogs, sheets and wizards, texts by id in the user's language, and the prompter with the
// error reporter.
#include "ui/Dialogs.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/records/BPException.h"
#include "ui/testing/UiTesting.h"

namespace {

using zintab::testing::PrompterScope;

// Makes the test catalogue the current resource module for each test built on it, so lookups by id
// that name no module are answered from it. TearDown resets both the module and the language
// because they are process-wide and would otherwise carry over into later tests.
class TestModule : public ::testing::Test {
protected:
    void SetUp() override { zintab::SetResourceModule(&module); }
    void TearDown() override {
        zintab::SetResourceModule(nullptr);
        zintab::SetUiLanguage(zintab::kLangEnglish);
    }
    // Built before SetUp and destroyed after TearDown, so the pointer given to SetResourceModule
    // stays valid for as long as it is current.
    zintab::CModuleResources module{ZINTAB_TEST_MESSAGES};
};

// Drives the ways OnInitDialog can end: a FALSE return, an exception, or success followed by an
// immediate OK.
class FailingDialog : public CQDialog {
public:
    enum Mode { kFalse, kThrow, kOk };
    explicit FailingDialog(Mode mode) : m_mode(mode) {}
    BOOL OnInitDialog() override {
        if (m_mode == kThrow) throw std::runtime_error("cannot build");
        // The zero timer fires only once an event loop runs, so accept() closes a dialog that
        // DoModal is already running. Without it the kOk case would wait for a user.
        if (m_mode == kOk) QTimer::singleShot(0, this, [this] { accept(); });
        return m_mode == kFalse ? FALSE : TRUE;
    }

private:
    Mode m_mode;
};

TEST(Dialogs, DoModalResults) {
    struct Case {
        FailingDialog::Mode mode;
        int result;
    };
    const Case kCases[] = {
        {FailingDialog::kFalse, -1}, {FailingDialog::kThrow, -1}, {FailingDialog::kOk, IDOK}};
    for (const Case& c : kCases) {
        FailingDialog dialog(c.mode);
        // For kThrow this also checks that the exception stays inside DoModal: one that escaped
        // would fail the test before the comparison.
        EXPECT_EQ(dialog.DoModal(), c.result);
    }
    CQDialog escape;
    // The key is sent from inside the modal loop. QDialog turns Escape into reject(), which
    // CQDialog overrides to end with IDCANCEL.
    QTimer::singleShot(0, &escape, [&] { QTest::keyClick(&escape, Qt::Key_Escape); });
    EXPECT_EQ(escape.DoModal(), IDCANCEL);
}

class Form : public CQFormView {
public:
    explicit Form(bool builds) : m_builds(builds) {}
    BOOL OnCreateForm() override { return m_builds ? TRUE : FALSE; }

private:
    bool m_builds;
};

TEST(Dialogs, FormViewCreate) {
    // Declared before the forms so that it is destroyed after them. A form on the stack then
    // leaves its parent's child list first, and the parent does not try to delete it.
    QWidget parent;
    Form failing(false), building(true);
    EXPECT_FALSE(failing.Create(&parent, QRect(1, 2, 30, 40), 7));
    EXPECT_TRUE(building.Create(&parent, QRect(1, 2, 30, 40), 7));
    EXPECT_EQ(building.geometry(), QRect(1, 2, 30, 40));
    EXPECT_EQ(building.parentWidget(), &parent);
}

TEST_F(TestModule, TextsInTheUserLanguageElseEnglish) {
    struct Case {
        WORD lang;
        UINT id;
        const char16_t* text;
    };
    // Id 1 has a text in both languages, ids 4 and 5 fall back to English under Chinese, and id
    // 99, found in neither, gives an empty string.
    const Case kCases[] = {
        {zintab::kLangChinese, 1, u"表单标题"},
        {zintab::kLangEnglish, 1, u"Sheet caption"},
        {zintab::kLangChinese, 4, u"Header subtitle"},
        {zintab::kLangChinese, 5, u"Only in English"},
        {zintab::kLangChinese, 99, u""},
    };
    for (const Case& c : kCases) {
        zintab::SetUiLanguage(c.lang);
        EXPECT_EQ(LoadLocalizedString(c.id), c.text) << c.id;
    }
    // The language must be set before the sheet is made, since the constructor looks the caption
    // up.
    zintab::SetUiLanguage(zintab::kLangChinese);
    CQPropertySheet sheet(1);
    EXPECT_EQ(sheet.GetCaption(), u"表单标题");
    EXPECT_EQ(sheet.windowTitle(), QStringLiteral("表单标题"));
}

TEST_F(TestModule, SheetPagesAndResult) {
    CQPropertySheet sheet(1);
    // The pages live on the stack and are declared after the sheet, so they die first and detach
    // from its widgets. In the opposite order the sheet would delete them as its Qt children.
    CQPropertyPage first(0, 2), second(0, 5), late(0, 1);
    sheet.AddPage(&first);
    sheet.AddPage(&second);
    EXPECT_EQ(sheet.GetTabControl(), nullptr);  // listed only: no window yet
    EXPECT_EQ(sheet.GetPageCount(), 2);
    // Queued before DoModal because that call blocks; the lambda then runs inside its loop, when
    // the tabs exist.
    QTimer::singleShot(0, &sheet, [&] {
        // A page added to the live sheet shows at once as the last tab.
        sheet.AddPage(&late);
        EXPECT_EQ(sheet.GetTabControl()->count(), 3);
        EXPECT_EQ(sheet.GetTabControl()->tabText(2), QStringLiteral("Sheet caption"));
        EXPECT_EQ(sheet.GetTabControl()->tabText(0), QStringLiteral("General"));
        zintab::testing::SaveArtefact(&sheet, "property-sheet");
        sheet.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    EXPECT_EQ(sheet.DoModal(), IDOK);
    QTimer::singleShot(0, &sheet, [&] {
        sheet.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
    });
    // The same sheet runs a second time, so an earlier OK must neither prevent another run nor
    // leak into its result.
    EXPECT_EQ(sheet.DoModal(), IDCANCEL);
}

// A control passes its own module: its sheets and pages keep their texts whatever module is
// current or which other module's sheet is made next.
TEST(Dialogs, SheetsAndPagesTakeTheModuleTheyAreGiven) {
    // This test does not use the TestModule fixture, so the test catalogue is never current here
    // and its texts can come only through the pointer passed in.
    const zintab::CModuleResources own{ZINTAB_TEST_MESSAGES};
    CQPropertySheet sheet(1, nullptr, 0, &own);
    CQPropertyPage page(0, 2, &own);
    CQPropertySheetEx wizard(1, nullptr, 0, QPixmap(), QPixmap(), &own);
    CQPropertyPageEx wizardPage(0, 2, 3, 4, &own);
    const zintab::CModuleResources other{zintab::CModuleResources::FolderOf("zintab")};
    // Made after the others and from another module, to show that it does not change the captions
    // they already took.
    CQPropertySheet later(101, nullptr, 0, &other);
    EXPECT_EQ(sheet.GetCaption(), u"Sheet caption");
    EXPECT_EQ(page.GetCaption(), u"General");
    EXPECT_EQ(wizard.GetCaption(), u"Sheet caption");
    EXPECT_EQ(wizardPage.GetHeaderSubTitle(), u"Header subtitle");
    EXPECT_EQ(later.GetCaption(), u"Input overflow");
    // Without a module the current one answers (the library's own here).
    EXPECT_EQ(CQPropertySheet(101).GetCaption(), u"Input overflow");
}

TEST_F(TestModule, WizardHeadersAndFinish) {
    CQPropertySheetEx wizard(1);
    // titleOnly passes 0 as its subtitle id, which must give an empty subtitle and not a lookup of
    // some text.
    CQPropertyPageEx both(0, 0, 3, 4), titleOnly(0, 0, 3, 0);
    zintab::SetUiLanguage(zintab::kLangChinese);
    // Built while Chinese is current and read after the switch back to English: a page takes its
    // texts at construction and later language changes do not touch them.
    CQPropertyPageEx chinese(0, 0, 3, 4);
    zintab::SetUiLanguage(zintab::kLangEnglish);
    wizard.AddPage(&both);
    wizard.AddPage(&titleOnly);
    wizard.AddPage(&chinese);
    EXPECT_EQ(both.GetHeaderTitle(), u"Header title");
    EXPECT_EQ(both.GetHeaderSubTitle(), u"Header subtitle");
    EXPECT_EQ(titleOnly.GetHeaderSubTitle(), u"");
    EXPECT_EQ(chinese.GetHeaderTitle(), u"页眉标题");
    EXPECT_EQ(chinese.GetHeaderSubTitle(), u"Header subtitle");  // empty in 2052
    // Two steps lead from the first to the last of the three pages, where the wizard can be
    // finished.
    QTimer::singleShot(0, &wizard, [&] {
        wizard.next();
        wizard.next();
        zintab::testing::SaveArtefact(&wizard, "wizard");
        wizard.button(QWizard::FinishButton)->click();
    });
    EXPECT_EQ(wizard.DoModal(), ID_WIZFINISH);
    QTimer::singleShot(0, &wizard, [&] { wizard.button(QWizard::CancelButton)->click(); });
    EXPECT_EQ(wizard.DoModal(), IDCANCEL);
}

TEST(Language, FromTheCommandLineElseTheLocale) {
    struct Case {
        const char* lcAll;
        std::vector<const char*> args;
        WORD lang;
    };
    // The first two rows take the language from the locale. The last two show that --lang wins
    // over it, both as a separate argument and joined with an equals sign.
    const Case kCases[] = {
        {"zh_CN.UTF-8", {"prog"}, zintab::kLangChinese},
        {"en_US.UTF-8", {"prog"}, zintab::kLangEnglish},
        {"zh_CN.UTF-8", {"prog", "--lang", "1033"}, zintab::kLangEnglish},
        {"C", {"prog", "--lang=2052"}, zintab::kLangChinese},
    };
    const char* saved = std::getenv("LC_ALL");
    // Copied because setenv may invalidate the pointer getenv returned. The pointer itself is
    // later only compared with null, to tell an unset variable from an empty one.
    const std::string keep = saved != nullptr ? saved : "";
    for (const Case& c : kCases) {
        setenv("LC_ALL", c.lcAll, 1);
        EXPECT_EQ(zintab::InitUiLanguage(static_cast<int>(c.args.size()), c.args.data()), c.lang)
            << c.lcAll;
        EXPECT_EQ(zintab::GetUiLanguage(), c.lang);
    }
    if (saved != nullptr) {
        setenv("LC_ALL", keep.c_str(), 1);
    } else {
        unsetenv("LC_ALL");
    }
    // InitUiLanguage changed the process-wide language, so English is put back for the tests that
    // follow.
    zintab::SetUiLanguage(zintab::kLangEnglish);
}

// In Chinese the buttons Qt draws itself and those the dialogs make read in Chinese; back in
// English they read in English again.
TEST(Language, ButtonsFollowTheUserLanguage) {
    struct Case {
        WORD lang;
        const char16_t* ok;
        const char16_t* cancel;
    };
    const Case kCases[] = {{zintab::kLangChinese, u"确定", u"取消"},
                           {zintab::kLangEnglish, u"OK", u"Cancel"}};
    // English comes last, which checks the way back from Chinese and also leaves the process in
    // English.
    for (const Case& c : kCases) {
        zintab::SetUiLanguage(c.lang);
        const QDialogButtonBox box(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
        // The ampersand marks the keyboard shortcut in a button text and is removed so that only
        // the visible words are compared.
        EXPECT_EQ(FromQString(box.button(QDialogButtonBox::Ok)->text().remove(u'&')), c.ok);
        EXPECT_EQ(FromQString(box.button(QDialogButtonBox::Cancel)->text().remove(u'&')), c.cancel);
        EXPECT_EQ(FromQString(zintab::OkText()), c.ok);
        EXPECT_EQ(FromQString(zintab::CancelText()), c.cancel);
    }
}

TEST(Prompter, MessageBoxesAndTheErrorReporter) {
    // Stands in for the real message boxes: it records each box and returns the preset answer, so
    // nothing waits for a user.
    PrompterScope prompter;
    prompter->answer = IDYES;
    EXPECT_EQ(AfxMessageBox(u"Sure?", MB_YESNO | MB_ICONQUESTION), IDYES);
    zintab::InstallErrorReporter();
    CBPException::ms_strErrReportTitle = u"Organization";
    CBPException(u"test", 0xC0021001, u"[Tessaron][Corvel] The login was refused.").ReportError();
    // Box 0 is the question asked above and box 1 the reported exception. ASSERT stops here on a
    // wrong count, before boxes[1] could be read out of range.
    ASSERT_EQ(prompter->boxes.size(), 2u);
    // The bracketed prefixes of the exception text are not shown to the user; only the sentence
    // after them is.
    EXPECT_EQ(prompter->boxes[1].text, u"The login was refused.");
    EXPECT_EQ(prompter->boxes[1].caption, u"Organization");
    EXPECT_EQ(prompter->boxes[1].type, MB_OK | MB_ICONWARNING);
    // The reporter is process-wide, so it is removed before the next test.
    tessaron::SetErrorReporter(nullptr);
}

}  // namespace
