// The open page, its unsaved changes and the switch between pages, over an editor, a store and
// the administrator's answers in memory.
#include "ocx/formeditor/core/FormSelector.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/text/testing/PrintCString.h"

namespace lumira {
namespace {

class MemoryEditor : public IFormEditor {
public:
    CString GetFormSource() override { return text; }
    void SetFormSource(const CString& t) override { text = t; }
    std::vector<CString> RemovedBlocks() override { return removed; }
    CString text;
    std::vector<CString> removed;
};

// Answers the questions as told and logs them.
class MemoryQuestions : public IFormQuestions {
public:
    SaveChoice AskSaveChanges(const CForm& form) override {
        asked.push_back("save " + form.Shape.ToUtf8());
        return choice;
    }
    bool SaveWithoutBlocks(const std::vector<CString>& blocks) override {
        asked.push_back("blocks " + std::to_string(blocks.size()));
        return saveAnyway;
    }
    void Report(const CBPException& error) override { reported.push_back(error); }
    SaveChoice choice = SaveChoice::kYes;
    bool saveAnyway = true;
    std::vector<std::string> asked;
    std::vector<CBPException> reported;
};

// Pages by "category/version/shape" (lower case); every call is logged.
class MemoryStore : public IFormStore {
public:
    static std::string Key(const CForm& f) {
        CString key;
        key.Format(u"%s/%d/%s", f.Cat, f.Version, f.Shape);
        key.MakeLower();
        return key.ToUtf8();
    }
    CString Open(const CForm& form) override {
        log.push_back("open " + Key(form));
        if (failOpen) throw CBPException(0xC0021001u, form.Shape);
        const auto at = pages.find(Key(form));
        if (at == pages.end()) throw CBPException(0xC002101Fu, form.Shape);
        return at->second;
    }
    void Save(const CForm& form, const CString& text) override {
        log.push_back("save " + Key(form));
        if (failSave) throw CBPException(0xC0021001u, form.Shape);
        pages[Key(form)] = text;
    }
    std::map<std::string, CString> pages;
    std::vector<std::string> log;
    bool failOpen = false;
    bool failSave = false;
};

struct SelectorWorld : ::testing::Test {
    void SetUp() override {
        store.pages = {{"leave/1/draft", u"D"}, {"leave/1/done", u"F"}, {"leave/2/draft", u"D2"}};
    }
    MemoryEditor editor;
    MemoryStore store;
    MemoryQuestions questions;
    std::vector<CBPException>& reported = questions.reported;
    CFormSelector selector{editor, store, questions};
};

// Another page of the tree: a changed open page is asked about first (Yes saves it), the open page
// itself is skipped, an unchanged page is left without a question.
TEST_F(SelectorWorld, SwitchAsksAboutAChangedOpenPageAndSkipsTheOpenOne) {
    EXPECT_TRUE(selector.SelectForm(u"Leave", 1, u"Draft"));
    EXPECT_EQ(editor.text, u"D");
    EXPECT_FALSE(selector.IsModified());
    editor.text = u"D edited";
    EXPECT_TRUE(selector.IsModified());
    EXPECT_TRUE(selector.SelectForm(u"LEAVE", 1, u"draft"));  // the open page: nothing
    EXPECT_TRUE(selector.SelectForm(u"Leave", 1, u"Done"));
    // Unchanged, the page is left without a save.
    EXPECT_TRUE(selector.SelectForm(u"Leave", 1, u"Draft"));
    EXPECT_EQ(store.log, (std::vector<std::string>{"open leave/1/draft", "save leave/1/draft",
                                                   "open leave/1/done", "open leave/1/draft"}));
    EXPECT_EQ(store.pages["leave/1/draft"], u"D edited");
    EXPECT_EQ(editor.text, u"D edited");
    EXPECT_EQ(questions.asked, std::vector<std::string>{"save Draft"});
    EXPECT_TRUE(reported.empty());
}

// Each answer to the switch's question does what it says: Yes stores the page and opens the other,
// No opens the other and stores nothing, Cancel stays on the changed page.
TEST_F(SelectorWorld, SwitchHonoursTheAnswer) {
    struct Case {
        SaveChoice choice;
        BOOL switched;
        const char* stored;
        const char* shown;
    };
    const Case kCases[] = {{SaveChoice::kYes, TRUE, "D edited", "F"},
                           {SaveChoice::kNo, TRUE, "D", "F"},
                           {SaveChoice::kCancel, FALSE, "D", "D edited"}};
    for (const Case& c : kCases) {
        SetUp();
        questions.asked.clear();
        selector.LoadForm(u"Leave", 1, u"Draft");
        editor.text = u"D edited";
        questions.choice = c.choice;
        EXPECT_EQ(selector.SelectForm(u"Leave", 1, u"Done"), c.switched);
        EXPECT_EQ(questions.asked, std::vector<std::string>{"save Draft"});
        EXPECT_EQ(store.pages["leave/1/draft"].ToUtf8(), c.stored);
        EXPECT_EQ(editor.text.ToUtf8(), c.shown);
        EXPECT_EQ(selector.Current().Shape, c.switched ? CString(u"Done") : CString(u"Draft"));
    }
}

// Leaving a changed page (another category or version, the host closing) asks; each answer does
// what it says. An unchanged page is left without a question.
TEST_F(SelectorWorld, LeavingAChangedPageAsksAndHonoursTheAnswer) {
    struct Case {
        SaveChoice choice;
        BOOL leaves;
        const char* stored;
        bool modifiedAfter;
    };
    const Case kCases[] = {{SaveChoice::kYes, TRUE, "D edited", false},
                           {SaveChoice::kNo, TRUE, "D", false},
                           {SaveChoice::kCancel, FALSE, "D", true}};
    for (const Case& c : kCases) {
        SetUp();
        store.log.clear();
        questions.asked.clear();
        selector.LoadForm(u"Leave", 1, u"Draft");
        EXPECT_TRUE(selector.LeavePage());
        EXPECT_TRUE(questions.asked.empty());
        editor.text = u"D edited";
        questions.choice = c.choice;
        EXPECT_EQ(selector.LeavePage(), c.leaves);
        EXPECT_EQ(questions.asked, std::vector<std::string>{"save Draft"});
        EXPECT_EQ(store.pages["leave/1/draft"].ToUtf8(), c.stored);
        EXPECT_EQ(selector.IsModified(), c.modifiedAfter);
    }
    // Another version: the changed page is asked about as it is left.
    selector.LoadForm(u"Leave", 1, u"Draft");
    editor.text = u"D again";
    questions.asked.clear();
    questions.choice = SaveChoice::kCancel;
    EXPECT_FALSE(selector.SelectForm(u"Leave", 2, u"Draft"));
    EXPECT_EQ(selector.Current().Version, 1);
    questions.choice = SaveChoice::kNo;
    EXPECT_TRUE(selector.SelectForm(u"Leave", 2, u"Draft"));
    EXPECT_EQ(editor.text, u"D2");
    EXPECT_EQ(questions.asked, (std::vector<std::string>{"save Draft", "save Draft"}));
    EXPECT_NE(store.pages["leave/1/draft"], u"D again");
}

// A save that would drop removed server script asks first: No stores nothing and keeps the page
// changed (a switch waiting on it stays); Yes stores it.
TEST_F(SelectorWorld, SavingWithoutRemovedServerScriptNeedsAYes) {
    ASSERT_TRUE(selector.SelectForm(u"Leave", 1, u"Draft"));
    editor.text = u"no script";
    editor.removed = {u"<% a %>"};
    questions.saveAnyway = false;
    EXPECT_FALSE(selector.TrySaveForm());
    EXPECT_FALSE(selector.SelectForm(u"Leave", 1, u"Done"));
    EXPECT_EQ(store.pages["leave/1/draft"], u"D");
    EXPECT_TRUE(selector.IsModified());
    EXPECT_EQ(selector.Current().Shape, u"Draft");
    questions.saveAnyway = true;
    EXPECT_TRUE(selector.TrySaveForm());
    EXPECT_EQ(store.pages["leave/1/draft"], u"no script");
    EXPECT_FALSE(selector.IsModified());
    EXPECT_EQ(questions.asked,
              (std::vector<std::string>{"blocks 1", "save Draft", "blocks 1", "blocks 1"}));
    EXPECT_TRUE(reported.empty());
}

TEST_F(SelectorWorld, UnlistedDeletedOrRenamedShapes) {
    ASSERT_TRUE(selector.SelectForm(u"Leave", 1, u"Draft"));
    // Another version, the open page unchanged: loaded without a save.
    ASSERT_TRUE(selector.SelectForm(u"Leave", 2, u"Draft"));
    EXPECT_EQ(store.log.back(), "open leave/2/draft");
    EXPECT_EQ(store.log.size(), 2u);

    // The deleted open page is never saved back.
    selector.ShapeDeleted(u"leave", 2, u"DRAFT");
    EXPECT_FALSE(selector.Current().IsValid());
    ASSERT_TRUE(selector.SelectForm(u"Leave", 1, u"Done"));
    EXPECT_EQ(store.log.back(), "open leave/1/done");
    EXPECT_EQ(store.log.size(), 3u);
    EXPECT_TRUE(selector.TrySaveForm());
    EXPECT_EQ(store.log.back(), "save leave/1/done");

    // A rename of another shape changes nothing; of the open one moves the next save.
    selector.ShapeRenamed(u"Leave", 1, u"Draft", u"First");
    EXPECT_EQ(selector.Current().Shape, u"Done");
    selector.ShapeRenamed(u"Leave", 1, u"done", u"Final");
    editor.text = u"F2";
    EXPECT_TRUE(selector.TrySaveForm());
    EXPECT_EQ(store.pages["leave/1/final"], u"F2");
}

TEST_F(SelectorWorld, FailuresKeepTheOpenPageAndAreReported) {
    EXPECT_TRUE(selector.TrySaveForm());  // nothing open: nothing sent
    EXPECT_TRUE(store.log.empty());
    ASSERT_TRUE(selector.SelectForm(u"Leave", 1, u"Draft"));
    editor.text = u"D edited";
    store.failSave = true;
    EXPECT_FALSE(selector.SelectForm(u"Leave", 1, u"Done"));
    EXPECT_EQ(selector.Current().Shape, u"Draft");
    EXPECT_EQ(editor.text, u"D edited");
    EXPECT_TRUE(selector.IsModified());
    store.failSave = false;
    editor.text = u"D";
    store.failOpen = true;
    EXPECT_FALSE(selector.SelectForm(u"Leave", 1, u"Done"));
    EXPECT_EQ(selector.Current().Shape, u"Draft");
    EXPECT_FALSE(selector.SelectForm(u"Leave", 9, u"Missing"));
    EXPECT_EQ(reported.size(), 3u);
    store.failOpen = false;
    EXPECT_FALSE(selector.SelectForm(u"Leave", 9, u"Missing"));
    EXPECT_EQ(selector.Current().Version, 1);
}

}  // namespace
}  // namespace lumira
