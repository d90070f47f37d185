// The open page and the switch between pages, over an editor and a store in memory.
#include "ocx/formeditor/core/FormSelector.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/text/testing/PrintCString.h"

namespace lumira {
namespace {

class MemoryEditor : public IFormEditor {
public:
    CString GetFormSource() override { return text; }
    void SetFormSource(const CString& t) override { text = t; }
    CString text;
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
    std::set<std::string> listed{"Draft", "Done"};
    std::vector<CBPException> reported;
    CFormSelector selector{editor, store,
                           [this](const CString& s) { return listed.count(s.ToUtf8()) > 0; },
                           [this](const CBPException& e) { reported.push_back(e); }};
};

TEST_F(SelectorWorld, SwitchSavesTheOpenPageFirstAndSkipsTheOpenOne) {
    EXPECT_TRUE(selector.SelectForm(u"Leave", 1, u"Draft"));
    EXPECT_EQ(editor.text, u"D");
    editor.text = u"D edited";
    EXPECT_TRUE(selector.SelectForm(u"LEAVE", 1, u"draft"));  // the open page: nothing
    EXPECT_TRUE(selector.SelectForm(u"Leave", 1, u"Done"));
    EXPECT_EQ(store.log, (std::vector<std::string>{"open leave/1/draft", "save leave/1/draft",
                                                   "open leave/1/done"}));
    EXPECT_EQ(store.pages["leave/1/draft"], u"D edited");
    EXPECT_EQ(editor.text, u"F");
    EXPECT_TRUE(reported.empty());
}

TEST_F(SelectorWorld, UnlistedDeletedOrRenamedShapes) {
    ASSERT_TRUE(selector.SelectForm(u"Leave", 1, u"Draft"));
    // Another version without the open shape listed: loaded without a save.
    listed = {"Other"};
    ASSERT_TRUE(selector.SelectForm(u"Leave", 2, u"Draft"));
    EXPECT_EQ(store.log.back(), "open leave/2/draft");
    EXPECT_EQ(store.log.size(), 2u);

    // The deleted open page is never saved back, even when a shape of its name is listed.
    listed = {"Draft", "Done"};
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
    store.failSave = true;
    EXPECT_FALSE(selector.SelectForm(u"Leave", 1, u"Done"));
    EXPECT_EQ(selector.Current().Shape, u"Draft");
    EXPECT_EQ(editor.text, u"D");
    store.failSave = false;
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
