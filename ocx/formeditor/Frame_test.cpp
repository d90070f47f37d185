// The frame's own parts: the tab strip under the editor, the splitters' sizes and the About box.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <string>

#include "ocx/formeditor/Lumira.h"
#include "ocx/formeditor/LumiraCtrl.h"
#include "ocx/formeditor/MainFrame.h"
#include "ocx/formeditor/SourceView.h"
#include "ocx/formeditor/Splitters.h"
#include "ocx/formeditor/TabStrip.h"
#include "ui/Zintab.h"
#include "ui/testing/UiTesting.h"

namespace lumira {
namespace {

using zintab::testing::WhenModal;

TEST(TabStrip, ClicksSelectAnotherTabOnlyAndTheSelectedOneIsDrawnOnTop) {
    QWidget window;
    CQTabStrip strip(&window);
    strip.AddTab(QStringLiteral("Design"));
    strip.AddTab(QStringLiteral("Source"));
    strip.setGeometry(0, 0, 400, CQTabStrip::kHeight);
    window.resize(400, 40);
    window.show();
    QSignalSpy changes(&strip, &CQTabStrip::selectionChanged);
    ASSERT_EQ(strip.GetCurSel(), 0);
    EXPECT_EQ(strip.TabText(1), QStringLiteral("Source"));

    // Tabs overlap at their slanted edges: the first tab in index order takes a click there.
    const QPolygon first = strip.TabShape(0);
    const QPolygon second = strip.TabShape(1);
    ASSERT_EQ(second.point(0).x(), first.point(0).x() + (first.point(1).x() - 17) + 9 + 1 - 1);
    const QPoint overlap(first.point(1).x() - 3, 1);
    ASSERT_TRUE(second.containsPoint(overlap, Qt::OddEvenFill));
    const QPoint inSecond = second.boundingRect().center();
    const QPoint inFirst = first.boundingRect().center();
    struct Click {
        const char* what;
        QPoint at;
        int selected;
        int notified;  // notifications so far
    } clicks[] = {
        {"the selected tab", inFirst, 0, 0},
        {"the other tab", inSecond, 1, 1},
        {"the now selected tab", inSecond, 1, 1},
        {"beside the tabs", QPoint(390, 8), 1, 1},
        {"where both tabs lie: the first", overlap, 0, 2},
    };
    for (const Click& c : clicks) {
        SCOPED_TRACE(c.what);
        QTest::mouseClick(&strip, Qt::LeftButton, {}, c.at);
        EXPECT_EQ(strip.GetCurSel(), c.selected);
        ASSERT_EQ(changes.count(), c.notified);
        if (c.notified > 0) {
            EXPECT_EQ(changes.last().at(0).toInt(), c.selected);
        }
    }
    strip.SetCurSel(1);  // the caller switched: no notification
    EXPECT_EQ(changes.count(), 2);

    // The selected tab on the face colour, the other on the shadow, the strip's rest on the face;
    // the selected tab's line runs along the whole top edge.
    const QRgb face = strip.palette().color(QPalette::Button).rgb();
    const QRgb shadow = strip.palette().color(QPalette::Dark).rgb();
    ASSERT_NE(face, shadow);
    const auto pixel = [&strip](QPoint at) {
        QImage image(strip.size(), QImage::Format_ARGB32);
        strip.render(&image);
        return image.pixel(at);
    };
    // Inside a tab, right of its text and clear of its edges.
    const auto body = [](const QPolygon& tab) { return QPoint(tab.point(2).x() + 1, 6); };
    EXPECT_EQ(pixel(body(second)), face);
    EXPECT_EQ(pixel(body(first)), shadow);
    EXPECT_EQ(pixel(QPoint(395, 10)), face);
    EXPECT_EQ(pixel(QPoint(395, 0)), QColor(Qt::black).rgb());
    zintab::testing::SaveArtefact(&strip, "formeditor-tabstrip");
    strip.SetCurSel(0);
    EXPECT_EQ(pixel(body(first)), face);
    EXPECT_EQ(pixel(body(second)), shadow);
}

// moveSplitter is what a drag of the bar calls.
struct DraggedSplitter : CQMainSplitter {
    using CQMainSplitter::CQMainSplitter;
    using QSplitter::moveSplitter;
};

TEST(Splitters, TheRightColumnKeepsItsWidthThroughResizes) {
    QWidget window;
    DraggedSplitter splitter(&window);
    auto* editor = new QWidget;
    auto* right = new QWidget;
    splitter.SetColumns(editor, right);
    window.resize(1500, 600);
    splitter.setGeometry(0, 0, 1000, 600);
    window.show();
    const int gap = CQMainSplitter::kGap;
    EXPECT_EQ(splitter.sizes(), QList<int>({1000 - gap - 350, 350}));
    splitter.moveSplitter(600, 1);
    EXPECT_EQ(splitter.RecordedRightWidth(), 1000 - gap - 600);
    const int kept = 1000 - gap - 600;
    struct Resize {
        int width;
        int editor;
        int right;  // at least
    } resizes[] = {
        {1400, 1400 - gap - kept, kept},
        {300, 0, 300 - gap},  // narrower than the column: all of it to the column
        {kept, 0, kept - gap},
        {1200, 1200 - gap - kept, kept},  // the column's width is back
    };
    for (const Resize& r : resizes) {
        SCOPED_TRACE(r.width);
        splitter.setGeometry(0, 0, r.width, 600);
        EXPECT_EQ(splitter.sizes().at(0), r.editor);
        EXPECT_GE(splitter.sizes().at(1), r.right);
        EXPECT_LE(splitter.sizes().at(1), kept);
        EXPECT_EQ(splitter.RecordedRightWidth(), kept);
    }

    // The bar is a plain strip of the face colour (no grip drawn on it).
    splitter.setGeometry(0, 0, 1000, 600);
    const QImage bar = splitter.handle(1)->grab().toImage();
    ASSERT_FALSE(bar.isNull());
    for (const QPoint at : {QPoint(bar.width() / 2, bar.height() / 2), QPoint(0, 0)})
        EXPECT_EQ(bar.pixel(at), splitter.palette().color(QPalette::Button).rgb());

    // Rows keep their heights; the last takes what is left.
    QWidget* rows[] = {new QWidget, new QWidget, new QWidget};
    QSplitter* column =
        MakeRowSplitter({{rows[0], 150}, {rows[1], 180}, {rows[2], 100}}, 7, &window);
    column->setGeometry(1100, 0, 300, 800);
    column->show();
    EXPECT_EQ(column->sizes(), QList<int>({150, 180, 800 - 14 - 330}));
    column->setGeometry(1100, 0, 300, 500);
    EXPECT_EQ(column->sizes(), QList<int>({150, 180, 500 - 14 - 330}));
}

// In the control: the strip switches the editor and the right column keeps its width.
TEST(Splitters, TheFrameSwitchesByItsStripAndKeepsItsRightColumn) {
    QWidget window;
    CLumiraCtrl control(&window);
    window.resize(1200, 700);
    control.setGeometry(0, 0, 1000, 700);
    window.show();
    QApplication::processEvents();
    CQHTMLView* editor = control.GetFrame()->HtmlView();
    CQMainSplitter* splitter = control.GetFrame()->MainSplitter();
    const int gap = CQMainSplitter::kGap;
    EXPECT_EQ(splitter->sizes(), QList<int>({splitter->width() - gap - 350, 350}));

    const CString page = u"<HTML><BODY><P>x</P></BODY></HTML>";
    editor->SetFormSource(page);
    CQTabStrip* strip = editor->Tabs();
    QTest::mouseClick(strip, Qt::LeftButton, {}, strip->TabShape(1).boundingRect().center());
    EXPECT_FALSE(editor->IsDesignMode());
    EXPECT_EQ(editor->SourceView()->GetViewText(), page);
    QTest::mouseClick(strip, Qt::LeftButton, {}, strip->TabShape(0).boundingRect().center());
    EXPECT_TRUE(editor->IsDesignMode());
    EXPECT_EQ(strip->GetCurSel(), 0);

    for (const int width : {300, 1000}) {
        SCOPED_TRACE(width);
        control.setGeometry(0, 0, width, 700);
        QApplication::processEvents();
        if (width == 300) {
            EXPECT_EQ(splitter->sizes().at(0), 0);
        } else {
            EXPECT_EQ(splitter->sizes(), QList<int>({splitter->width() - gap - 350, 350}));
        }
        EXPECT_EQ(splitter->RecordedRightWidth(), 350);
    }
}

TEST(AboutBox, ShowsTheControlsIconNameAndVersionInTheUsersLanguage) {
    CLumiraCtrl control;
    struct Language {
        WORD id;
        const char* caption;
        const char* text;
        const char* ok;
    } languages[] = {
        {zintab::kLangEnglish, "About Lumira Control", "Lumira Control, Version 1.0", "OK"},
        {zintab::kLangChinese, "关于 Lumira 控件", "Lumira 控件，版本 1.0", "确定"},
    };
    for (const Language& l : languages) {
        SCOPED_TRACE(l.id);
        zintab::SetUiLanguage(l.id);
        bool shown = false;
        WhenModal<CAboutDialog>([&](CAboutDialog* dialog) {
            shown = true;
            EXPECT_EQ(dialog->windowTitle(), QString::fromUtf8(l.caption));
            EXPECT_EQ(dialog->TextLabel()->text(), QString::fromUtf8(l.text));
            EXPECT_EQ(dialog->OkButton()->text(), QString::fromUtf8(l.ok));
            EXPECT_FALSE(dialog->IconLabel()->pixmap().isNull());
            EXPECT_EQ(dialog->GetTemplateId(), 1u);
            dialog->OkButton()->click();
        });
        control.AboutBox();  // returns once OK closed the box
        EXPECT_TRUE(shown);
    }
    zintab::SetUiLanguage(zintab::kLangEnglish);
}

}  // namespace
}  // namespace lumira
