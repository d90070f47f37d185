// Fills a CQOrderListCtrl with 100,000 rows of three columns, selects 1,000 of them and sorts it
// by a click on the first column's header, for data already sorted, reversed and all equal. In
// the same rounds, interleaved, the same work on Qt's own QTreeWidget (fill, select, sortItems)
// and the bare sort of the column's texts (zintab::SortOrder) as baselines. Both lists are shown
// (offscreen) and the events are processed inside each timing, so layout and painting count.
// Prints the median of each figure over the rounds.
//
//   orderlist_bench [rounds]        (default 5)
#include <unistd.h>

#include <QApplication>
#include <QHeaderView>
#include <QTreeWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "bench/Figures.h"
#include "platform/fs/testing/TempFolder.h"
#include "ui/OrderListCtrl.h"
#include "ui/core/ListRules.h"

namespace {

constexpr int kRows = 100000;
// Selected rows lie kRows / kSelected = 100 apart, from row 0 to row 99,900. Keep it at or below
// kRows, or the distance becomes 0 and the same row is chosen again and again.
constexpr int kSelected = 1000;

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point since) {
    return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

// Builds the rows that both lists and the bare sort share. A kind other than "reversed" or "equal"
// gives ascending keys.
std::vector<QStringList> Data(const std::string& kind) {
    std::vector<QStringList> rows;
    rows.reserve(kRows);
    for (int i = 0; i < kRows; ++i) {
        // The key is padded to six digits so that text order equals number order. Reversed, row 0
        // gets key 99999 and the text "row 099999"; the last row gets "row 000000".
        const int key = kind == "reversed" ? kRows - 1 - i : i;
        const QString first = kind == "equal"
                                  ? QStringLiteral("same text")
                                  : QStringLiteral("row %1").arg(key, 6, 10, QLatin1Char('0'));
        rows.push_back({first, QStringLiteral("code %1").arg(i % 977), QStringLiteral("Y")});
    }
    return rows;
}

struct Figures {
    double fill = 0;
    double sort = 0;
};

// Times one fill and one sort on a fresh control, so nothing selected or sorted in an earlier run
// carries over. The control is shown before the clock starts, and creating it isn't counted.
Figures RunOrderList(const std::vector<QStringList>& data) {
    Figures f;
    CQOrderListCtrl list;
    list.setObjectName("bench");
    list.SaveColumnState(u"Bench", u"Unused");
    list.resize(600, 400);
    list.show();
    auto start = Clock::now();
    list.InsertColumn(0, u"Name", LVCFMT_LEFT, 150);
    list.InsertColumn(1, u"Code", LVCFMT_LEFT, 100);
    list.InsertColumn(2, u"On", LVCFMT_LEFT, 60);
    for (int r = 0; r < kRows; ++r) {
        // The conversion from QString is inside the timing, so it is part of the fill figure.
        list.InsertItem(r, FromQString(data[static_cast<std::size_t>(r)][0]));
        list.SetItemText(r, 1, FromQString(data[static_cast<std::size_t>(r)][1]));
        list.SetItemText(r, 2, FromQString(data[static_cast<std::size_t>(r)][2]));
    }
    QApplication::processEvents();
    f.fill = Ms(start);
    // Selecting falls between the two timings, and its events are processed before the clock
    // restarts, so its repaint isn't charged to the sort.
    CDWordArray selected;
    for (int i = 0; i < kSelected; ++i) selected.Add(static_cast<DWORD>(i * (kRows / kSelected)));
    list.ZSelItems(&selected);
    QApplication::processEvents();
    start = Clock::now();
    // Emits the header's signal directly in place of a mouse event, so the control sorts through
    // the same connection a real click would use.
    emit list.header()->sectionClicked(0);
    QApplication::processEvents();
    f.sort = Ms(start);
    // Read back after the clock has stopped. It compares only the number of selected rows, not
    // which rows they are, and a mismatch is reported without ending the run.
    CDWordArray after;
    list.ZGetSelItems(&after);
    if (after.GetSize() != kSelected)
        std::fprintf(stderr, "selection lost: %d rows\n", after.GetSize());
    list.SaveColumnState(u"Bench", u"Unused");
    return f;
}

// The baseline's counterpart of RunOrderList, with the same size, columns, selected positions and
// points of timing; keep the two in step or their figures no longer compare.
Figures RunTreeWidget(const std::vector<QStringList>& data) {
    Figures f;
    QTreeWidget tree;
    tree.setRootIsDecorated(false);
    tree.setUniformRowHeights(true);
    tree.setSelectionMode(QAbstractItemView::ExtendedSelection);
    tree.resize(600, 400);
    tree.show();
    auto start = Clock::now();
    tree.setHeaderLabels({"Name", "Code", "On"});
    QList<QTreeWidgetItem*> items;
    items.reserve(kRows);
    // The items have no parent until addTopLevelItems hands them to the tree, which then deletes
    // them. Sorting isn't enabled on the tree, so the fill doesn't sort as it inserts.
    for (const QStringList& row : data) items.push_back(new QTreeWidgetItem(row));
    tree.addTopLevelItems(items);
    QApplication::processEvents();
    f.fill = Ms(start);
    // Gathered first and applied in one call, so the selection model changes once instead of 1,000
    // times. The Rows flag widens each column 0 index to its whole row.
    QItemSelection selection;
    for (int i = 0; i < kSelected; ++i) {
        const QModelIndex index = tree.model()->index(i * (kRows / kSelected), 0);
        selection.select(index, index);
    }
    tree.selectionModel()->select(selection,
                                  QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    QApplication::processEvents();
    start = Clock::now();
    tree.sortItems(0, Qt::AscendingOrder);
    QApplication::processEvents();
    f.sort = Ms(start);
    return f;
}

// Times the sort alone: the views are built before the clock starts and point into the strings of
// `data`, which must stay alive and unchanged until the order is made.
double RunBareSort(const std::vector<QStringList>& data) {
    std::vector<std::u16string_view> texts;
    texts.reserve(data.size());
    for (const QStringList& row : data)
        texts.emplace_back(reinterpret_cast<const char16_t*>(row[0].utf16()),
                           static_cast<std::size_t>(row[0].size()));
    const auto start = Clock::now();
    const std::vector<int> order = zintab::SortOrder(texts, true);
    const double ms = Ms(start);
    // A check on the result's length only; it doesn't look at the order itself.
    if (order.size() != data.size()) std::fprintf(stderr, "bad order\n");
    return ms;
}

using tessaron::bench::Median;

}  // namespace

int main(int argc, char** argv) {
    // Must come before QApplication is constructed, since that is when Qt picks its platform
    // plugin. A value already set by the caller is kept.
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // atoi gives 0 for text that isn't a number, and max raises that to 1, so each figure has at
    // least one value for its median.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    QApplication app(argc, argv);
    // Column widths go to a profile of the benchmark's own, not the user's.
    const tessaron::testing::TempFolder folder("orderlist-bench");
    const std::string profile = (folder / "zintab.ini").string();
    CQOrderListCtrl::SetProfilePath(CString::FromUtf8(profile));
    const char* kinds[] = {"sorted", "reversed", "equal"};
    // Keyed by kind, with one value added per round.
    std::map<std::string, std::vector<double>> listFill, listSort, treeFill, treeSort, bareSort;
    for (int round = 0; round < rounds; ++round) {
        for (const char* kind : kinds) {
            // Made afresh for each kind and round outside the timings, then shared by the three
            // measurements so they work on the same texts.
            const std::vector<QStringList> data = Data(kind);
            // Alternate which one goes first, so neither always runs on a warmed-up heap.
            Figures list, tree;
            if (round % 2 == 0) {
                list = RunOrderList(data);
                tree = RunTreeWidget(data);
            } else {
                tree = RunTreeWidget(data);
                list = RunOrderList(data);
            }
            listFill[kind].push_back(list.fill);
            listSort[kind].push_back(list.sort);
            treeFill[kind].push_back(tree.fill);
            treeSort[kind].push_back(tree.sort);
            bareSort[kind].push_back(RunBareSort(data));
        }
    }
    std::printf("%d rows x 3 columns, %d rows selected, median of %d rounds (ms)\n", kRows,
                kSelected, rounds);
    std::printf("%-9s %14s %14s %14s %14s %12s\n", "data", "list fill", "QTreeWidget", "list sort",
                "QTreeWidget", "bare sort");
    // Walks the array rather than a map, which would print the kinds in alphabetical order.
    for (const char* kind : kinds) {
        std::printf("%-9s %14.1f %14.1f %14.1f %14.1f %12.1f\n", kind, Median(listFill[kind]),
                    Median(treeFill[kind]), Median(listSort[kind]), Median(treeSort[kind]),
                    Median(bareSort[kind]));
    }
    return 0;
}
