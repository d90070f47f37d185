// The command bar's borders, its gripper pixels and its tooltips by command id.
#include "ui/CommandBar.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLayout>
#include <QTest>
#include <QToolButton>

#include "ui/testing/UiTesting.h"

namespace {

class CommandBarTest : public ::testing::Test {
protected:
    void SetUp() override {
        bar.AddButton(1, u"one");
        bar.AddButton(0, u"");
        bar.AddButton(2, u"two");
        bar.resize(200, bar.sizeHint().height());
        bar.show();
        // Geometry and mouse clicks need a window that is really on screen, so a bar that is never
        // exposed stops the test here.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
    }
    // The UI language is set outside the fixture: the tooltip test switches it to 2052, and later
    // tests expect the texts of 1033.
    void TearDown() override { zintab::SetUiLanguage(1033); }

    zintab::CModuleResources module{ZINTAB_TEST_MESSAGES};
    CQCommandBar bar;
};

TEST_F(CommandBarTest, ButtonsStartAfterTheGripper) {
    auto* first = bar.widgetForAction(bar.GetButton(1));
    ASSERT_NE(first, nullptr);
    // Runs the pending layout now, so that the geometry read below is final.
    bar.layout()->activate();
    QApplication::processEvents();
    EXPECT_GE(first->geometry().left(), CQCommandBar::kBorderLeft);
    // bottom() is the last row inside the button, hence the - 1: in a bar 30 high, rows run from 0
    // to 29 and the button may reach row 25.
    EXPECT_LE(first->geometry().bottom(), bar.height() - 1 - CQCommandBar::kBorderBottom);
    EXPECT_EQ(bar.CommandToIndex(1), 1) << "the gripper's room comes first";
}

TEST(CommandBarPaint, GripperPixels) {
    QImage image(60, 26, QImage::Format_RGB32);
    const QColor face(212, 208, 200);
    // PaintGripper is given no black, so a pixel it leaves alone stays recognisable.
    image.fill(Qt::black);
    {
        QPainter painter(&image);
        CQCommandBar::PaintGripper(painter, image.size(), face);
    }
    const QColor white(255, 255, 255), grey(132, 130, 132);
    // At this size the grey outline's right edge is column 58, one short of the white one's. The
    // raised bar covers columns 4 to 6 and rows 4 to 19 (16 high), and the face fills rows 24 and
    // 25.
    const int w = 60, h = 26;
    struct Case {
        int x, y;
        QColor colour;
        const char* what;
    } cases[] = {
        {0, 0, grey, "grey outline over the white one"},
        {w - 1, 0, white, "white outline beyond the grey one"},
        {1, 1, white, "inner white outline"},
        {w - 2, 5, grey, "grey right edge"},
        {2, 10, face, "gripper background"},
        {4, 4, white, "raised bar, light corner"},
        {6, 8, grey, "raised bar, dark right edge"},
        {5, 4 + h - 10 - 1, grey, "raised bar, dark bottom edge"},
        {20, h - 1, face, "face under the outlines"},
        {20, h - 2, face, "face from h - 2 down"},
        {20, 10, QColor(Qt::black), "the buttons' area is left alone"},
    };
    for (const Case& c : cases) EXPECT_EQ(image.pixelColor(c.x, c.y), c.colour) << c.what;
}

TEST_F(CommandBarTest, ToolTipsComeFromTheTextOfTheCommandId) {
    EXPECT_TRUE(CQCommandBar::OnNeedToolTipText(0, &module).IsEmpty());
    bar.SetToolTips(&module);
    EXPECT_EQ(bar.GetButton(1)->toolTip(), QStringLiteral("Sheet caption"));
    EXPECT_EQ(bar.GetButton(2)->toolTip(), QStringLiteral("General"));
    zintab::SetUiLanguage(2052);
    // SetToolTips stores finished strings in the actions, so a new language shows only after it
    // runs again.
    bar.SetToolTips(&module);
    EXPECT_EQ(bar.GetButton(2)->toolTip(), QString::fromUtf8("常规"));
}

TEST_F(CommandBarTest, ACommandReachesItsSignal) {
    UINT got = 0;
    QObject::connect(&bar, &CFlatToolBar::command, [&got](UINT id) { got = id; });
    QTest::mouseClick(bar.widgetForAction(bar.GetButton(2)), Qt::LeftButton);
    EXPECT_EQ(got, 2u);
}

}  // namespace
