// tessaron-admin's Settings page against an in-process kaServer on loopback, driven by clicks and
// keys: the mail server's settings and a notice text saved (into the server's profile and its
// settings), the password never shown back, a test mail sent to a real SMTP sink, and the page
// greyed, with a note and without an error box, for a user without the user administration right
// (whose requests kaServer refuses: server/dispatch/RequestTableRuntime_test.cpp).
#include "ocx/admin/settings/SettingsPage.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

#include "ocx/admin/testing/AdminHost.h"
#include "platform/config/Profile.h"
#include "platform/mail/testing/SmtpSink.h"
#include "platform/system/SystemInfo.h"

namespace admin {
namespace {

// Checks the page from the outside: input goes in as key and mouse events, and results are read
// from the page, the server's ini file, its database and the mail sink.
class SettingsPageTest : public AdminHost {
protected:
    void SetUp() override {
        AdminHost::SetUp();
        // The catalogue path is a static shared by the whole process, so the old value is kept
        // here and put back in TearDown; without that, later tests in the same run would inherit
        // this one's path.
        m_savedCatalog = CBPException::ms_strMsgFile;
        CBPException::ms_strMsgFile =
            CString::FromUtf8((tessaron::ProgramFolder() / "message.dll").string());
    }
    void TearDown() override {
        CBPException::ms_strMsgFile = m_savedCatalog;
        AdminHost::TearDown();
    }
    // Brings the page to the front by a click on its tab, so that the keys and clicks that follow
    // go to a visible page. The EXPECTs record a failure but do not stop, and the pointer is
    // returned either way, so the caller asserts that it is not null.
    CSettingsPage* ShowSettings() {
        auto* tabs = window->findChild<QTabWidget*>();
        auto* settings = window->FindPage<CSettingsPage>();
        const int index = tabs->indexOf(settings);
        EXPECT_GE(index, 0);
        QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {},
                          tabs->tabBar()->tabRect(index).center());
        EXPECT_EQ(tabs->currentWidget(), settings);
        return settings;
    }
    // Looks a child up by object name, so these names must match the ones the page gives its
    // widgets. A miss is recorded as a failure and returned as null; Type and Click assert on that
    // before they use the pointer.
    template <class T>
    T* Find(QWidget* within, const char* name) {
        auto* found = within->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    // Selects the old content and deletes it before typing, so that a value already in the field
    // is replaced and not extended. The ASSERT leaves this helper, not the test that called it.
    void Type(QWidget* within, const char* name, const QString& text) {
        auto* edit = Find<QLineEdit>(within, name);
        ASSERT_NE(edit, nullptr);
        edit->setFocus();
        QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, text);
    }
    void Click(QWidget* within, const char* name) {
        auto* button = Find<QPushButton>(within, name);
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(button, Qt::LeftButton);
    }
    // The ini file in the server's home folder, opened directly so that the checks on saved values
    // do not depend on what the page shows.
    tessaron::Profile ServerProfile() const {
        return tessaron::Profile(CString::FromUtf8((server.Home() / "tessaron.ini").string()));
    }
    CString m_savedCatalog;
};

TEST_F(SettingsPageTest, SavesTheMailServerAndANoticeTextAndSendsATestMail) {
    tessaron::testing::SmtpSink sink;
    if (!sink.Ok()) GTEST_SKIP() << "no SMTP sink: " << sink.Error();
    ASSERT_TRUE(window->ConnectWith(Session(server.SaPassword())));
    CSettingsPage* settings = ShowSettings();
    ASSERT_NE(settings, nullptr);
    ASSERT_TRUE(settings->isEnabled());

    Type(settings, "mailServer", QStringLiteral("127.0.0.1"));
    auto* port = Find<QSpinBox>(settings, "mailPort");
    port->setFocus();
    QTest::keyClick(port, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(port, QString::number(sink.Port()));
    Type(settings, "mailSender", QStringLiteral("notices@example.test"));
    Type(settings, "mailPassword", QStringLiteral("pw-mail"));

    // The new step's subject: typed, then a field chosen from the list.
    auto* choice = Find<QComboBox>(settings, "noticeTextChoice");
    // Looked up by setting code and not by position, so the order of the list may change. The same
    // code 201 picks the database row checked after the save.
    const int subject = choice->findData(201);
    ASSERT_GE(subject, 0);
    choice->setFocus();
    // The count bounds the loop, so it ends even if the keys do not move the choice; the assertion
    // below then reports it.
    for (int i = 0; i < choice->count() && choice->currentIndex() != subject; ++i)
        QTest::keyClick(choice, Qt::Key_Down);
    ASSERT_EQ(choice->currentIndex(), subject);
    auto* text = Find<QPlainTextEdit>(settings, "noticeText");
    EXPECT_NE(text->toPlainText().indexOf(QStringLiteral("<%=sysWorkflowName%>")), -1)
        << "the default subject names the workflow";
    text->setFocus();
    // No Delete is needed here: the first typed character replaces the selection. The cursor ends
    // up behind "To do: ", which is where the chosen field is expected to land.
    QTest::keyClick(text, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(text, QStringLiteral("To do: "));
    auto* fields = Find<QComboBox>(settings, "insertField");
    fields->setFocus();
    QTest::keyClick(fields, Qt::Key_Down);
    EXPECT_EQ(text->toPlainText(), QStringLiteral("To do: <%=sysWorkflowName%>"));
    EXPECT_TRUE(settings->IsModified());

    // Nothing waits after the click, so the save must be finished, and the status line set, by the
    // time the click returns.
    Click(settings, "saveSettings");
    EXPECT_EQ(Find<QLabel>(settings, "settingsStatus")->text(),
              QStringLiteral("The settings were saved."));
    const tessaron::Profile profile = ServerProfile();
    EXPECT_EQ(profile.GetString(u"TessaronMail", u"Server"), CString(u"127.0.0.1"));
    // The default of 0 cannot equal the port the sink listens on, so a missing entry fails the
    // check.
    EXPECT_EQ(profile.GetInt(u"TessaronMail", u"Port", 0), static_cast<int>(sink.Port()));
    EXPECT_EQ(profile.GetString(u"TessaronMail", u"Sender"), CString(u"notices@example.test"));
    EXPECT_EQ(profile.GetString(u"TessaronMail", u"Password"), CString(u"pw-mail"));
    // The field has to be stored as typed, with its marker and not a workflow's name in its place.
    EXPECT_EQ(server.Count("SELECT COUNT(*) FROM SYS_BPS_SYSSETTINGS WHERE SETTING_CODE=201 AND "
                           "SETTING_VALUE='To do: <%=sysWorkflowName%>'"),
              1);
    // Read back: the password is not shown, only that one is stored.
    EXPECT_TRUE(Find<QLineEdit>(settings, "mailPassword")->text().isEmpty());
    EXPECT_TRUE(
        Find<QLabel>(settings, "passwordHint")->text().startsWith(QStringLiteral("A password")));
    EXPECT_FALSE(settings->IsModified());
    EXPECT_EQ(choice->currentData().toInt(), 201) << "the text shown stays chosen";
    zintab::testing::SaveArtefact(window.get(), "admin-settings");

    Type(settings, "testMailTo", QStringLiteral("ops@example.test"));
    Click(settings, "sendTestMail");
    // Read straight after the click, so the mail must have reached the sink by then. The size is
    // asserted first because the lines below index the first mail.
    const auto mails = sink.Received();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].rcptTo, std::vector<std::string>{"ops@example.test"});
    EXPECT_EQ(mails[0].mailFrom, "notices@example.test");
    ASSERT_FALSE(prompter->boxes.empty());
    // Compares just the beginning, so the box may say more after this sentence.
    EXPECT_TRUE(prompter->boxes.back().text.ToUtf8().starts_with(
        "The mail server took the test mail for ops@example.test."))
        << prompter->boxes.back().text.ToUtf8();
}

TEST_F(SettingsPageTest, IsRefusedToAUserWithoutTheUserAdministrationRight) {
    wiretest::AddUser(server, {"flowadmin", "pw-flowadmin", "", 0x10});
    // Session() fills in sa as the account, so the name is replaced before the connect.
    CAdminSession session = Session("pw-flowadmin");
    session.account = u"flowadmin";
    ASSERT_TRUE(window->ConnectWith(session));
    CSettingsPage* settings = window->FindPage<CSettingsPage>();
    ASSERT_NE(settings, nullptr);
    EXPECT_FALSE(settings->isEnabled());
    EXPECT_TRUE(prompter->boxes.empty()) << "no error box at the connect";
    // Asks whether the note would show if the page did. The tab is not clicked in this test, and
    // isVisible() would be false for a page behind another tab.
    EXPECT_TRUE(Find<QLabel>(settings, "settingsRefused")->isVisibleTo(settings));
    EXPECT_TRUE(Find<QLineEdit>(settings, "mailServer")->text().isEmpty());
}

}  // namespace
}  // namespace admin
