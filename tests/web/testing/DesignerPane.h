// Driving the form designer's attribute pane as the mouse does, for the tests that make a form
// page on the screens and then use it in a browser.
#pragma once

#include <gtest/gtest.h>

#include <QListWidget>
#include <QTest>
#include <QWindow>
#include <functional>

#include "ui/PropListBox.h"

namespace tessaron::testing {

// Runs the event loop until the condition holds (at most `ms` milliseconds); whether it held.
inline bool Until(const std::function<bool()>& condition, int ms = 10000) {
    for (int i = 0; i < ms / 10 && !condition(); ++i) QTest::qWait(10);
    return condition();
}

// Chooses `choice` in the drop-down of the attribute pane's row `name`, as the mouse does: a
// click on the row, a press and a release on its arrow (through the window, as the window system
// delivers them), a click on the choice. The choice is found without regard to case: on
// PostgreSQL the catalogue names tables and columns in lower case.
inline void ChooseInPane(CQPropListBox* list, const CString& name, const QString& choice) {
    int row = -1;
    for (int r = 0; r < list->GetCount(); ++r) {
        if (list->GetItem(r) != nullptr && list->GetItem(r)->m_strName == name) row = r;
    }
    ASSERT_GE(row, 0) << name.ToUtf8();
    QWindow* window = list->window()->windowHandle();
    ASSERT_NE(window, nullptr);
    const QRect line = list->visualRect(list->model()->index(row, 0));
    const auto at = [list](const QPoint& p) { return list->viewport()->mapTo(list->window(), p); };
    QTest::mouseClick(window, Qt::LeftButton, {}, at(line.center()));
    const QRect arrow = list->GetColumnRect(3, line, list->GetItem(row)->m_nType, TRUE);
    QTest::mousePress(window, Qt::LeftButton, {}, at(arrow.center()));
    QTest::mouseRelease(window, Qt::LeftButton, {}, at(arrow.center()));
    QListWidget* drop = list->GetDropDown();
    ASSERT_TRUE(drop->isVisible());
    const QList<QListWidgetItem*> found = drop->findItems(choice, Qt::MatchFixedString);
    QStringList offered;
    for (int i = 0; i < drop->count(); ++i) offered << drop->item(i)->text();
    ASSERT_EQ(found.size(), 1) << choice.toStdString() << " among "
                               << offered.join(QLatin1Char('|')).toStdString();
    QTest::mouseClick(drop->viewport(), Qt::LeftButton, {},
                      drop->visualItemRect(found.first()).center());
    EXPECT_EQ(list->GetPropValue(name).CompareNoCase(FromQString(choice)), 0)
        << list->GetPropValue(name).ToUtf8();
}

}  // namespace tessaron::testing
