// The menu bar's states with F10, Alt and Escape; mnemonics; the update handlers that run before
// a popup shows; toolbar button states by id; and the chain of window hooks.
#include "ui/MenuBar.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QTest>
#include <QTimer>

#include "ui/ToolBars.h"
#include "ui/testing/UiTesting.h"

namespace {

// The focus sits in a line edit inside the frame, so keys start at a child widget, as in a real
// window, and reach the bar through the window it watches.
class MenuBarTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Comes before the load, since LoadMenuW without a module reads the library-wide one.
        zintab::SetResourceModule(&module);
        frame.resize(400, 300);
        bar = new CQMenuBar(&frame);
        ASSERT_NE(bar->LoadMenuW(10), nullptr);
        frame.setMenuBar(bar);
        auto* central = new QLineEdit(&frame);
        frame.setCentralWidget(central);
        frame.show();
        frame.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&frame));
        central->setFocus();
    }
    // Both settings are global. Left alone, the pointer would outlive the fixture's module and a
    // switch to Chinese would carry over into later tests.
    void TearDown() override {
        zintab::SetResourceModule(nullptr);
        zintab::SetUiLanguage(zintab::kLangEnglish);
    }
    TRACKINGSTATE State(int* button = nullptr) const {
        int b = -1;
        const TRACKINGSTATE s = bar->GetTrackingState(b);
        if (button != nullptr) *button = b;
        return s;
    }
    // Asked anew for each key, because entering menu mode moves the focus to the bar and leaving
    // it moves it back.
    QWidget* Focus() const { return QApplication::focusWidget(); }

    zintab::CModuleResources module{ZINTAB_TEST_MESSAGES};
    QMainWindow frame;
    CQMenuBar* bar = nullptr;
};

// The texts are picked while loading, so a language switch shows only after another LoadMenuW. The
// unknown id 99 also takes away the two buttons loaded before it.
TEST_F(MenuBarTest, LoadsThePopupsInTheUserLanguage) {
    ASSERT_EQ(bar->actions().size(), 2);
    EXPECT_EQ(bar->actions()[0]->text(), QStringLiteral("&File"));
    EXPECT_EQ(bar->actions()[1]->menu()->actions().size(), 2);
    zintab::SetUiLanguage(zintab::kLangChinese);
    bar->LoadMenuW(10);
    EXPECT_EQ(bar->actions()[0]->text(), QStringLiteral("文件(&F)"));
    EXPECT_EQ(bar->LoadMenuW(99), nullptr);
    EXPECT_TRUE(bar->actions().isEmpty());
    // A malformed (11) or empty (12) Chinese description: the English menu.
    for (const auto& [id, title] : {std::pair{11u, "&View"}, std::pair{12u, "&Tools"}}) {
        ASSERT_NE(bar->LoadMenuW(id), nullptr) << id;
        ASSERT_EQ(bar->actions().size(), 1);
        EXPECT_EQ(bar->actions()[0]->text(), QString::fromLatin1(title));
    }
}

// The steps form one chain, each starting in the state the last one left: the second F10 gives
// TS_IDLE only because the first gave TS_HOTBUTTON. Shift+F10 is sent while idle and must not
// enter menu mode.
TEST_F(MenuBarTest, F10AltAndEscapeStates) {
    struct Step {
        const char* what;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        TRACKINGSTATE state;
    };
    const Step kSteps[] = {
        {"F10 enters menu mode on the first button", Qt::Key_F10, Qt::NoModifier, TS_HOTBUTTON},
        {"F10 again leaves it", Qt::Key_F10, Qt::NoModifier, TS_IDLE},
        {"Shift+F10 is not for the menu", Qt::Key_F10, Qt::ShiftModifier, TS_IDLE},
        {"F10", Qt::Key_F10, Qt::NoModifier, TS_HOTBUTTON},
        {"Escape leaves menu mode", Qt::Key_Escape, Qt::NoModifier, TS_IDLE},
        {"Alt alone enters it", Qt::Key_Alt, Qt::AltModifier, TS_HOTBUTTON},
        {"Alt alone leaves it", Qt::Key_Alt, Qt::AltModifier, TS_IDLE},
    };
    for (const Step& s : kSteps) {
        SCOPED_TRACE(s.what);
        QTest::keyClick(Focus(), s.key, s.modifiers);
        int button = -1;
        EXPECT_EQ(State(&button), s.state);
        if (s.state == TS_HOTBUTTON) {
            EXPECT_EQ(button, 0);
        }
    }
    // In menu mode the arrows move the hot button, wrapping.
    QTest::keyClick(Focus(), Qt::Key_F10);
    // The bar has two buttons, so Left from index 0 wraps round to index 1.
    QTest::keyClick(Focus(), Qt::Key_Left);
    int button = -1;
    EXPECT_EQ(State(&button), TS_HOTBUTTON);
    EXPECT_EQ(button, 1);
    QTest::keyClick(Focus(), Qt::Key_Escape);
}

TEST_F(MenuBarTest, UpdateHandlersRunBeforeThePopupShows) {
    int updates = 0;
    // An empty handler is enough, because an item without an update handler is enabled by its id
    // being in the command map.
    bar->SetCommandHandler(100, [] {});
    bar->SetUpdateHandler(102, [&](CCmdUI* ui) {
        ++updates;
        ui->Enable(FALSE);
    });
    std::vector<UINT> commands;
    QObject::connect(bar, &CQMenuBar::command, [&](UINT id) { commands.push_back(id); });
    QMenu* file = bar->actions()[0]->menu();
    // Shows that the deferred checks really ran; without it the test could pass with none of them
    // reached.
    bool checked = false;
    QObject::connect(file, &QMenu::aboutToShow, file, [&] {
        // Runs after the bar's own handler.
        QTimer::singleShot(0, file, [&] {
            const QList<QAction*> items = file->actions();
            EXPECT_TRUE(items[0]->isEnabled());   // command handler
            EXPECT_FALSE(items[2]->isEnabled());  // no handler at all
            EXPECT_FALSE(items[3]->isEnabled());  // its update handler disabled it
            EXPECT_EQ(updates, 1);
            int button = -1;
            EXPECT_EQ(State(&button), TS_POPUP);
            EXPECT_EQ(button, 0);
            checked = true;
            zintab::testing::SaveArtefact(&frame, "menu-bar-popup");
            QTest::keyClick(file, Qt::Key_Return);  // the first item is current: Open
        });
    });
    QTest::keyClick(Focus(), Qt::Key_F, Qt::AltModifier);  // the mnemonic opens File
    QTRY_VERIFY(checked);
    // Choosing the item reaches both the handler set for 100 and this signal. The waiting macros
    // allow for the popup closing through the event loop.
    QTRY_COMPARE(commands.size(), static_cast<size_t>(1));
    EXPECT_EQ(commands[0], 100u);
    QTRY_COMPARE(State(), TS_IDLE);
}

// Leaving takes two Escapes: the first closes the popup but keeps button 0 highlighted with the
// bar focused, the second leaves menu mode.
TEST_F(MenuBarTest, EscapeInAnOpenPopupLeavesItsButtonHot) {
    QMenu* file = bar->actions()[0]->menu();
    bool opened = false;
    QObject::connect(file, &QMenu::aboutToShow, file, [&] { opened = true; });
    QTest::keyClick(Focus(), Qt::Key_F, Qt::AltModifier);
    QTRY_VERIFY(opened);
    QTRY_VERIFY(file->isVisible());
    QTest::keyClick(file, Qt::Key_Escape);
    QTRY_VERIFY(!file->isVisible());
    int button = -1;
    EXPECT_EQ(State(&button), TS_HOTBUTTON);
    EXPECT_EQ(button, 0);
    QTest::keyClick(Focus(), Qt::Key_Escape);
    EXPECT_EQ(State(), TS_IDLE);
}

// The entry with id 0 takes up an index of its own, so id 2 is found at index 2 and the count is
// 3. An id that was never added gives -1.
TEST(ToolBar, ButtonStatesById) {
    CFlatToolBar bar;
    bar.AddButton(1, u"One");
    bar.AddButton(0, u"");
    bar.AddButton(2, u"Two");
    EXPECT_EQ(bar.GetButtonCount(), 3);
    EXPECT_EQ(bar.CommandToIndex(2), 2);
    EXPECT_EQ(bar.CommandToIndex(9), -1);
    // Pairs each setter with its getter through member pointers, so one loop covers the five
    // states. Only the enabled state starts out true.
    struct Case {
        BOOL (CFlatToolBar::*set)(UINT, BOOL);
        BOOL (CFlatToolBar::*get)(UINT) const;
        bool initially;
    };
    const Case kCases[] = {
        {&CFlatToolBar::EnableButton, &CFlatToolBar::IsButtonEnabled, true},
        {&CFlatToolBar::CheckButton, &CFlatToolBar::IsButtonChecked, false},
        {&CFlatToolBar::PressButton, &CFlatToolBar::IsButtonPressed, false},
        {&CFlatToolBar::HideButton, &CFlatToolBar::IsButtonHidden, false},
        {&CFlatToolBar::Indeterminate, &CFlatToolBar::IsButtonIndeterminate, false},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ((bar.*c.get)(1) != 0, c.initially);
        (bar.*c.set)(1, !c.initially);
        EXPECT_EQ((bar.*c.get)(1) != 0, !c.initially);
        // Button 2 must keep its initial value, which shows that the change went to the one id
        // asked for. The call after it puts button 1 back for the next case.
        EXPECT_EQ((bar.*c.get)(2) != 0, c.initially);
        (bar.*c.set)(1, c.initially);
    }
    EXPECT_FALSE(bar.EnableButton(9, TRUE));
    bar.EnableButton(2, FALSE);
    EXPECT_FALSE(bar.GetButton(2)->isEnabled());
    bar.HideButton(2, TRUE);
    EXPECT_FALSE(bar.GetButton(2)->isVisible());
    // Takes an index, not an id: index 0 holds button 1, whose state afterwards reads as 0.
    EXPECT_TRUE(bar.DeleteButton(0));
    EXPECT_EQ(bar.GetState(1), 0u);
    std::vector<UINT> commands;
    QObject::connect(&bar, &CFlatToolBar::command, [&](UINT id) { commands.push_back(id); });
    bar.EnableButton(2, TRUE);
    bar.HideButton(2, FALSE);
    bar.GetButton(2)->trigger();
    EXPECT_EQ(commands, std::vector<UINT>{2});

    CQMMCReBar rebar;
    EXPECT_TRUE(rebar.AddBar(new CFlatToolBar));  // the rebar owns its bands
    EXPECT_FALSE(rebar.AddBar(nullptr));
    EXPECT_EQ(rebar.GetBandCount(), 1);
}

// Logs only QEvent::User, since a widget may receive other events that would blur the order. A
// consuming hook returns TRUE instead of calling the base, and the event goes no further.
class RecordingHook : public CSubclassWnd {
public:
    RecordingHook(std::vector<int>& log, int id, bool consume)
        : m_log(log), m_id(id), m_consume(consume) {}
    BOOL WindowProc(QEvent* event) override {
        if (event->type() == QEvent::User) m_log.push_back(m_id);
        return m_consume && event->type() == QEvent::User ? TRUE : CSubclassWnd::WindowProc(event);
    }

private:
    // Held by reference, so the vector has to outlive the hook; the test declares it first.
    std::vector<int>& m_log;
    int m_id;
    bool m_consume;
};

// Hook 2 was attached last and logs before hook 1, giving 2, 1. Detaching the older one leaves the
// newer working, and a consuming third hook keeps the event from hook 2, so the log is 3 alone.
TEST(SubclassWnd, TheNewerHookSeesEachEventFirst) {
    std::vector<int> log;
    auto widget = std::make_unique<QWidget>();
    RecordingHook older(log, 1, false), newer(log, 2, false);
    older.AttachHook(widget.get());
    newer.AttachHook(widget.get());
    QEvent e(QEvent::User);
    QCoreApplication::sendEvent(widget.get(), &e);
    EXPECT_EQ(log, (std::vector<int>{2, 1}));
    older.AttachHook(nullptr);
    log.clear();
    QCoreApplication::sendEvent(widget.get(), &e);
    EXPECT_EQ(log, std::vector<int>{2});
    {
        RecordingHook consuming(log, 3, true);
        consuming.AttachHook(widget.get());
        log.clear();
        QCoreApplication::sendEvent(widget.get(), &e);
        EXPECT_EQ(log, std::vector<int>{3});
    }
    widget.reset();  // the hooks go with the widget
    EXPECT_EQ(newer.GetHooked(), nullptr);
}

}  // namespace
