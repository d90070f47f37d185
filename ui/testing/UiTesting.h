// Helpers of the Qt tests: a temporary folder, a prompter that records instead of showing boxes,
// grab() PNGs written as artefacts into the build folder, and a tree's items as a list.
#pragma once

#include <QApplication>
#include <QTimer>
#include <QTreeWidget>
#include <QWidget>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "platform/fs/testing/TempFolder.h"
#include "platform/text/testing/PrintCString.h"
#include "ui/Zintab.h"

namespace zintab::testing {

using tessaron::testing::TempFolder;

// Records every box and beep; answers boxes with the first of `answers` not taken yet, then with
// `answer`.
class RecordingPrompter : public CPrompter {
public:
    struct Box {
        CString text;
        CString caption;
        UINT type;
    };
    int MessageBox(QWidget*, const CString& text, const CString& caption, UINT type) override {
        boxes.push_back({text, caption, type});
        if (answers.empty()) return answer;
        const int next = answers.front();
        answers.erase(answers.begin());
        return next;
    }
    void Beep() override { ++beeps; }

    std::vector<Box> boxes;
    int beeps = 0;
    std::vector<int> answers;
    int answer = IDOK;
};

// Installs a recording prompter for the life of the object.
class PrompterScope {
public:
    PrompterScope() : m_prompter(std::make_shared<RecordingPrompter>()) { SetPrompter(m_prompter); }
    ~PrompterScope() { SetPrompter(nullptr); }
    RecordingPrompter& operator*() const { return *m_prompter; }
    RecordingPrompter* operator->() const { return m_prompter.get(); }

private:
    std::shared_ptr<RecordingPrompter> m_prompter;
};

// Writes the widget's picture to <build>/ui/artefacts/<name>.png.
inline void SaveArtefact(QWidget* widget, const char* name) {
    std::filesystem::create_directories(ZINTAB_ARTEFACTS);
    const std::string file = std::string(ZINTAB_ARTEFACTS) + "/" + name + ".png";
    widget->grab().save(QString::fromStdString(file), "PNG");
}

// The items of a tree depth first, as (depth, text of the first column); the texts of the
// expanded ones go to `expanded` when given.
inline std::vector<std::pair<int, QString>> TreeItems(const QTreeWidget& tree,
                                                      std::vector<QString>* expanded = nullptr) {
    std::vector<std::pair<int, QString>> items;
    const auto walk = [&](const auto& self, QTreeWidgetItem* item, int depth) -> void {
        items.emplace_back(depth, item->text(0));
        if (expanded != nullptr && item->isExpanded()) expanded->push_back(item->text(0));
        for (int i = 0; i < item->childCount(); ++i) self(self, item->child(i), depth + 1);
    };
    for (int i = 0; i < tree.topLevelItemCount(); ++i) walk(walk, tree.topLevelItem(i), 0);
    return items;
}

// Runs `act` on the modal window of type T once it shows: call it before the call that runs the
// window modally (its loop runs `act`). Gives up after `turns` turns of the event loop, so a
// window that never shows fails the test's expectations instead of hanging it.
template <class T, class Act>
void WhenModal(Act act, int turns = 5000) {
    QTimer::singleShot(0, [act, turns]() mutable {
        if (auto* window = qobject_cast<T*>(QApplication::activeModalWidget());
            window != nullptr && window->isVisible()) {
            act(window);
            return;
        }
        if (turns > 0) WhenModal<T>(std::move(act), turns - 1);
    });
}

}  // namespace zintab::testing
