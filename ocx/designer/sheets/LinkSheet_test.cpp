/*
 * Drives the link sheet and the advanced condition dialog through their real controls, found by
 * numeric control id, and checks what lands in the link or in the expression. The sheet tests
 * build a link, hand it to a sheet by reference, edit one control, end with accept or reject, and
 * then read the link. The dialog test runs modally, so its steps are queued on a timer before the
 * dialog opens.
 */
#include "ocx/designer/sheets/LinkSheet.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>

#include "ocx/designer/sheets/AdapterSheets.h"
#include "ui/testing/UiTesting.h"

namespace daskin {
namespace {

// The resources are loaded once, on first use, and stay alive until the program ends, so the
// pointers handed to the sheets and dialogs do not dangle.
const zintab::CModuleResources& Module() {
    static const zintab::CModuleResources module(zintab::CModuleResources::FolderOf("designer"));
    return module;
}

// The seeded values differ from what the cases below set, for example order 3 against 12 or 0, so
// an edit that gets through on Cancel is noticed.
CFlowLink Link() {
    CFlowLink link;
    link.m_nOrder = 3;
    link.m_nBreak = 0;
    link.m_nUseCond = 1;
    link.m_strCondExpress = u"Orders.Amount > 5";
    link.m_strCondDisplay = u"big";
    return link;
}

// Each control of the two pages reaches its link field on OK and nothing reaches it on Cancel.
TEST(LinkSheet, EveryControlReachesItsFieldOnOkOnly) {
    struct Case {
        int page;
        std::function<void(QWidget*)> edit;
        std::function<bool(const CFlowLink&)> changed;
    };
    // Page 0 is General and page 1 is Condition. Order text that is not a number, such as "abc",
    // is expected to be stored as 0.
    const Case kCases[] = {
        {0, [](QWidget* s) { s->findChild<QComboBox*>(ControlName(294))->setEditText("12"); },
         [](const CFlowLink& l) { return l.m_nOrder == 12; }},
        {0, [](QWidget* s) { s->findChild<QComboBox*>(ControlName(294))->setEditText("abc"); },
         [](const CFlowLink& l) { return l.m_nOrder == 0; }},
        {0, [](QWidget* s) { s->findChild<QCheckBox*>(ControlName(295))->setChecked(true); },
         [](const CFlowLink& l) { return l.m_nBreak == 1; }},
        {1, [](QWidget* s) { s->findChild<QCheckBox*>(ControlName(287))->setChecked(true); },
         [](const CFlowLink& l) { return l.m_nUseInitiatorFilter == 1; }},
        // Clearing use-condition keeps the expression.
        {1, [](QWidget* s) { s->findChild<QCheckBox*>(ControlName(1120))->setChecked(false); },
         [](const CFlowLink& l) {
             return l.m_nUseCond == 0 && l.m_strCondExpress == CString(u"Orders.Amount > 5");
         }},
        {1, [](QWidget* s) { s->findChild<QLineEdit*>(ControlName(1092))->setText("small"); },
         [](const CFlowLink& l) { return l.m_strCondDisplay == CString(u"small"); }},
    };
    for (std::size_t i = 0; i < std::size(kCases); ++i) {
        const Case& c = kCases[i];
        for (bool ok : {true, false}) {
            // A fresh link and sheet for each run, since OK writes into the link and would spoil
            // the next run's starting values.
            CFlowLink link = Link();
            CPropSheetLink sheet(link, &Module());
            sheet.Create();
            EXPECT_EQ(sheet.GetActiveIndex(), 1);  // the Condition page opens
            sheet.SetActivePage(c.page);
            c.edit(&sheet);
            if (ok) {
                sheet.accept();
            } else {
                sheet.reject();
            }
            const CFlowLink before = Link();
            EXPECT_EQ(c.changed(link), ok) << i;
            if (!ok) {
                EXPECT_EQ(link.m_nOrder, before.m_nOrder);
                EXPECT_EQ(link.m_strCondDisplay, before.m_strCondDisplay);
                EXPECT_EQ(link.m_nUseCond, before.m_nUseCond);
            }
        }
    }
}

// The sheet opens on the Condition page and no other page is activated, so General is not loaded
// and must leave order 7 as it is.
TEST(LinkSheet, GeneralPageUnvisitedWritesNothing) {
    CFlowLink link = Link();
    link.m_nOrder = 7;
    CPropSheetLink sheet(link, &Module());
    sheet.Create();
    sheet.accept();
    EXPECT_EQ(link.m_nOrder, 7);
    EXPECT_EQ(link.m_nBreak, 0);
}

TEST(LinkSheet, AdvancedDialogKeypadAndOk) {
    {
        CAdvConditionDialog dialog(u"", &Module());
        // DoModal blocks until the dialog closes, so the steps must be queued first and run inside
        // its event loop.
        QTimer::singleShot(0, [&] {
            for (UINT id : {301u, 302u, 306u, 299u, 290u, 305u}) dialog.Press(id);
            auto* edit = dialog.findChild<QPlainTextEdit*>(ControlName(1246));
            EXPECT_EQ(edit->toPlainText(), QStringLiteral("12.5 and ( "));
            // A real click, unlike the Press calls above, also proves that the button is wired to
            // its token.
            QTest::mouseClick(dialog.findChild<QPushButton*>(ControlName(286)), Qt::LeftButton);
            EXPECT_EQ(edit->toPlainText(), QStringLiteral("12.5 and ( = "));
            zintab::testing::SaveArtefact(&dialog, "adv_condition");
            dialog.accept();
        });
        ASSERT_EQ(dialog.DoModal(), IDOK);
        EXPECT_EQ(dialog.m_expression, CString(u"12.5 and ( = "));
    }
    // Clear empties the edit; Cancel hands nothing back.
    CAdvConditionDialog dialog(u"x > 1", &Module());
    QTimer::singleShot(0, [&] {
        dialog.Press(kPadClear);
        EXPECT_TRUE(dialog.findChild<QPlainTextEdit*>(ControlName(1246))->toPlainText().isEmpty());
        dialog.reject();
    });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_EQ(dialog.m_expression, CString(u"x > 1"));
}

}  // namespace
}  // namespace daskin
