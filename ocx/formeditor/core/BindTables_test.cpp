// The bound-table entries (loading, typed names, refresh, keeping them in step with the list's
// rows), the definition grid's cells and the table/view choice, over a catalogue in memory.
#include "ocx/formeditor/core/BindTables.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/text/testing/PrintCString.h"

namespace lumira {
namespace {

using tessaron::client::CColumn;

// Tables by lower-case name; a name it does not hold fails as the server would. Every request
// is logged as one line.
class MemoryCatalogue : public ITableCatalogue {
public:
    void ReadNames(std::vector<CString>* tables, std::vector<CString>* views) override {
        log.push_back("names");
        *tables = tableNames;
        if (failViews) throw CBPException(0xC0021001u, CString(u"views"));
        *views = viewNames;
    }
    void ReadColumns(const std::vector<CString>& tables,
                     const std::function<void(const CString&, CColumns&&)>& got) override {
        std::string line = "columns";
        for (const CString& t : tables) line += " " + t.ToUtf8();
        log.push_back(line);
        for (const CString& t : tables) {
            CString key = t;
            key.MakeLower();
            const auto at = columns.find(key.ToUtf8());
            if (at == columns.end()) throw CBPException(0xC002101Fu, t);
            CColumns copy = at->second;
            got(t, std::move(copy));
        }
    }
    void Add(const char* table, std::vector<const char16_t*> names) {
        CColumns list;
        for (const char16_t* n : names) {
            CColumn c;
            c.ColumnName = n;
            list.Add(c);
        }
        columns[table] = list;
    }

    std::map<std::string, CColumns> columns;
    std::vector<CString> tableNames;
    std::vector<CString> viewNames;
    bool failViews = false;
    std::vector<std::string> log;
};

std::vector<CString> Names(const CBindTables& tables) {
    std::vector<CString> out;
    for (const CBindTable& e : tables.Entries()) out.push_back(e.Name);
    return out;
}

struct BindWorld : ::testing::Test {
    void SetUp() override {
        catalogue.Add("orders", {u"Amount", u"Customer"});
        catalogue.Add("lines", {u"Qty"});
        catalogue.Add("staff", {u"Name"});
    }
    MemoryCatalogue catalogue;
    std::vector<CBPException> reported;
    CBindTables tables{catalogue, [this](const CBPException& e) { reported.push_back(e); }};
};

TEST_F(BindWorld, PagesAddTheirTablesOnceOverOneRequestAndStopAtAnUnknownOne) {
    EXPECT_EQ(tables.Load({u"Orders", u"Lines"}), (std::vector<CString>{u"Orders", u"Lines"}));
    // A second page adds only what is new (names in any case); the first page's stay.
    EXPECT_EQ(tables.Load({u"LINES", u"Staff", u"staff"}), (std::vector<CString>{u"Staff"}));
    EXPECT_EQ(Names(tables), (std::vector<CString>{u"Orders", u"Lines", u"Staff"}));
    EXPECT_EQ(catalogue.log, (std::vector<std::string>{"columns Orders Lines", "columns Staff"}));
    ASSERT_NE(tables.Find(u"orders"), nullptr);
    EXPECT_EQ(tables.Find(u"orders")->m_BindColumns.GetSize(), 2);
    // Nothing new: no request at all.
    EXPECT_TRUE(tables.Load({u"orders"}).empty());
    EXPECT_EQ(catalogue.log.size(), 2u);
    EXPECT_TRUE(reported.empty());

    CBindTables other{catalogue, [this](const CBPException& e) { reported.push_back(e); }};
    catalogue.Add("after", {u"x"});
    EXPECT_EQ(other.Load({u"Lines", u"Nope", u"After"}), (std::vector<CString>{u"Lines"}));
    EXPECT_EQ(Names(other), (std::vector<CString>{u"Lines"}));
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].GetErrCode(), 0xC002101Fu);
}

TEST_F(BindWorld, TypedNamesAndRefreshFetchColumnsAndKeepOldOnesAfterAFailure) {
    ASSERT_TRUE(tables.LoadTyped(u"Orders"));
    EXPECT_FALSE(tables.LoadTyped(u"Nope"));
    EXPECT_EQ(Names(tables), (std::vector<CString>{u"Orders"}));
    EXPECT_EQ(reported.size(), 1u);

    catalogue.Add("orders", {u"Amount", u"Customer", u"Placed"});
    EXPECT_TRUE(tables.Refresh(u"ORDERS"));
    EXPECT_EQ(tables.Find(u"Orders")->m_BindColumns.GetSize(), 3);
    // The table went away on the server: the columns fetched before stay, the error is shown.
    catalogue.columns.erase("orders");
    EXPECT_FALSE(tables.Refresh(u"Orders"));
    EXPECT_EQ(tables.Find(u"Orders")->m_BindColumns.GetSize(), 3);
    EXPECT_EQ(reported.size(), 2u);
    // No entry of that name: nothing is asked.
    const std::size_t asked = catalogue.log.size();
    EXPECT_FALSE(tables.Refresh(u"Lines"));
    EXPECT_EQ(catalogue.log.size(), asked);
}

TEST_F(BindWorld, EntriesFollowTheRowsAndTheLastOfOneNameStays) {
    struct Case {
        const char* what;
        std::vector<const char16_t*> loaded;  // each a typed load, in order
        std::vector<CString> rows;
        std::vector<CString> entries;
        int lastColumns;  // columns of the entry that stays for "Orders", -1 for none
    };
    const Case kCases[] = {
        {"all shown", {u"Orders", u"Lines"}, {u"Orders", u"Lines"}, {u"Orders", u"Lines"}, 2},
        {"deleted row", {u"Orders", u"Lines"}, {u"Lines"}, {u"Lines"}, -1},
        {"emptied list", {u"Orders", u"Lines"}, {}, {}, -1},
        {"rows in any case", {u"Orders"}, {u"ORDERS"}, {u"Orders"}, 2},
        {"same name typed again: last one stays, at the end",
         {u"Orders", u"Lines", u"orders"},
         {u"Lines", u"orders"},
         {u"Lines", u"orders"},
         3},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        CBindTables list{catalogue, [](const CBPException&) {}};
        catalogue.Add("orders", {u"Amount", u"Customer"});
        for (const char16_t* name : c.loaded) {
            // The later load of a table sees the server's newer columns.
            if (CString(name) == CString(u"orders"))
                catalogue.Add("orders", {u"Amount", u"Customer", u"Placed"});
            ASSERT_TRUE(list.LoadTyped(name));
        }
        list.Reconcile(c.rows);
        EXPECT_EQ(Names(list), c.entries);
        const CBindTable* orders = list.Find(u"Orders");
        EXPECT_EQ(orders == nullptr ? -1 : orders->m_BindColumns.GetSize(), c.lastColumns);
    }
}

TEST(BindTableRules, DuplicateRowsAndGridCells) {
    struct RowCase {
        int older;
        int edited;
        bool loaded;
        int expected;
    };
    for (const RowCase& c : {RowCase{0, 3, true, 0}, RowCase{2, 2, true, -1},
                             RowCase{-1, 3, true, -1}, RowCase{0, 3, false, -1}}) {
        EXPECT_EQ(DuplicateRowAfterEdit(c.older, c.edited, c.loaded), c.expected)
            << c.older << " " << c.edited << " " << c.loaded;
    }

    CColumn text;
    text.ColumnName = u"Customer";
    text.DataType = u"varchar";
    text.MaxLength = 40;
    text.IsNullable = 1;
    text.Default = CComVariant(u"none");
    CColumn number;
    number.ColumnName = u"Amount";
    number.DataType = u"int";
    number.MaxLength = 4;
    number.Default = CComVariant(7);
    CColumn bare;
    bare.ColumnName = u"Id";
    EXPECT_EQ(ColumnCells(text),
              (std::array<CString, 5>{u"Customer", u"varchar", u"40", u"Y", u"none"}));
    // A default that is not a text shows as empty.
    EXPECT_EQ(ColumnCells(number), (std::array<CString, 5>{u"Amount", u"int", u"4", u"N", u""}));
    EXPECT_EQ(ColumnCells(bare), (std::array<CString, 5>{u"Id", u"", u"0", u"N", u""}));
}

TEST(TableChoice, ListsReadOnceSelectionsKeptPerTabAndOkFollowsTheVisibleOne) {
    MemoryCatalogue catalogue;
    catalogue.tableNames = {u"Orders", u"Lines"};
    catalogue.viewNames = {u"BigOrders"};
    std::vector<CBPException> reported;
    const auto report = [&reported](const CBPException& e) { reported.push_back(e); };
    CTableChoice choice;
    choice.Read(catalogue, report);
    EXPECT_EQ(choice.Names(CTableChoice::kTablesTab), catalogue.tableNames);
    EXPECT_EQ(choice.Names(CTableChoice::kViewsTab), catalogue.viewNames);
    EXPECT_EQ(catalogue.log, (std::vector<std::string>{"names"}));
    EXPECT_FALSE(choice.CanConfirm());
    EXPECT_TRUE(choice.Chosen().IsEmpty());

    choice.Select(CTableChoice::kTablesTab, 1);
    EXPECT_TRUE(choice.CanConfirm());
    EXPECT_EQ(choice.Chosen(), CString(u"Lines"));
    // The views tab has no selection of its own yet: OK goes off, and the tables' stays kept.
    choice.ShowTab(CTableChoice::kViewsTab);
    EXPECT_FALSE(choice.CanConfirm());
    EXPECT_TRUE(choice.Chosen().IsEmpty());
    choice.Select(CTableChoice::kViewsTab, 0);
    EXPECT_EQ(choice.Chosen(), CString(u"BigOrders"));
    choice.ShowTab(CTableChoice::kTablesTab);
    EXPECT_EQ(choice.Chosen(), CString(u"Lines"));
    EXPECT_EQ(choice.Selected(CTableChoice::kViewsTab), 0);
    // An index outside the list clears the selection.
    choice.Select(CTableChoice::kTablesTab, 2);
    EXPECT_FALSE(choice.CanConfirm());

    EXPECT_EQ(CTableChoice::Texts(CTableChoice::kTablesTab).help, 207u);
    EXPECT_EQ(CTableChoice::Texts(CTableChoice::kViewsTab).title, 206u);
    EXPECT_TRUE(reported.empty());

    // A failure part way leaves both lists empty: only Cancel is useful.
    catalogue.failViews = true;
    choice.Read(catalogue, report);
    EXPECT_TRUE(choice.Names(CTableChoice::kTablesTab).empty());
    EXPECT_TRUE(choice.Names(CTableChoice::kViewsTab).empty());
    EXPECT_EQ(choice.Selected(CTableChoice::kViewsTab), -1);
    EXPECT_EQ(reported.size(), 1u);
}

}  // namespace
}  // namespace lumira
