// formcontrol_bench: the form engine over a MemoryDom page of 500 bound fields (every tenth one
// calculated from two others) and a grid of 1,000 records (row check, quantity, price, a
// calculated amount, a radio pair, move and delete buttons) whose footer sums the amounts.
//
// Each operation runs in rounds; every round first walks the same page bare (all elements, each
// element's tag and parent: the least any pass over the page costs) and then runs the operation,
// so the two figures share the machine's state. Reported: the median time of each, and the DOM
// calls (in a browser, script crossings) of each. Then an onchange's DOM calls for grids of 250
// to 2,000 records, which should grow in proportion to the page.
//
//   formcontrol_bench [--rounds N] [--records N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/Figures.h"
#include "web/formcontrol/core/MemoryDom.h"
#include "web/formcontrol/core/Pelto.h"

namespace {

using namespace pelto;
using Clock = std::chrono::steady_clock;

// BenchServer's columns and stored values and BuildPage's inputs both run over this count, so
// every bound field on the page finds its column. Inputs whose number ends in 9 are the calculated
// ones, which makes 50 of 500.
constexpr int kFields = 500;
constexpr LONG kTask = 7;

// The stored rows of the page's tables, served from memory.
class BenchServer : public IFormServerConnector, public IFormServer {
public:
    // Fills both tables once; the getters below only hand these lists out, so every load in a run
    // starts from the same rows. Orders is a single row whose field F<i> holds the number i.
    // Lines.Amount and Orders.Total get no column here, because the page produces them by formula
    // alone.
    explicit BenchServer(int records) {
        auto column = [](const CString& table, const CString& name, const CString& type) {
            CColumn c;
            c.TableName = table;
            c.ColumnName = name;
            c.DataType = type;
            c.MaxLength = 50;
            return c;
        };
        for (int i = 0; i < kFields; ++i) {
            m_orders.Add(column(u"Orders", FormatString(u"F%d", i), u"float"));
            CFormField f(FormatString(u"Orders.F%d", i));
            f.Value = CComVariant(static_cast<double>(i));
            m_orderRow.Add(f);
        }
        m_lines.Add(column(u"Lines", u"Qty", u"int"));
        m_lines.Add(column(u"Lines", u"Price", u"money"));
        m_lines.Add(column(u"Lines", u"Kind", u"nvarchar"));
        // The records lie flat in one list, three fields each in the order Qty, Price, Kind, with
        // nothing else marking where a record ends. The values cycle by record number: r = 0 gives
        // 1, 1.25 and "a"; r = 8 gives 8 % 7 + 1 = 2, 1.25 * 4 = 5 and "a".
        for (int r = 0; r < records; ++r) {
            CFormField qty(u"Lines.Qty"), price(u"Lines.Price"), kind(u"Lines.Kind");
            qty.Value = CComVariant(r % 7 + 1);
            price.Value = CComVariant(1.25 * (r % 5 + 1));
            kind.Value = CComVariant(r % 2 == 0 ? u"a" : u"b");
            m_lineRows.Add(qty);
            m_lineRows.Add(price);
            m_lineRows.Add(kind);
        }
    }
    // Gives the caller a connection of its own to destroy, while the data stays in the one
    // BenchServer that each call is forwarded to.
    std::unique_ptr<IFormServer> Open() override {
        struct Connection : IFormServer {
            explicit Connection(BenchServer& s) : server(s) {}
            void OpenSysVariables(const CString& a, CSysVariables& v) override {
                server.OpenSysVariables(a, v);
            }
            void GetColumns(const CString& t, CColumns& c) override { server.GetColumns(t, c); }
            void GetFields(const CString& t, DWORD id, CFormFields& f) override {
                server.GetFields(t, id, f);
            }
            void GetAllFields(const CString& t, CFormFields& f) override {
                server.GetAllFields(t, f);
            }
            BOOL IsFormInputed(const CBTask& t, const CBForm& f, const CBProc& p) override {
                return server.IsFormInputed(t, f, p);
            }
            // Not owned: the BenchServer must outlive every connection it has opened.
            BenchServer& server;
        };
        return std::make_unique<Connection>(*this);
    }
    void OpenSysVariables(const CString&, CSysVariables& variables) override {
        variables.RemoveAll();
    }
    void GetColumns(const CString& table, CColumns& columns) override {
        // The name is compared without regard to case, and any table other than Orders is answered
        // as Lines. A third table on the page would need its own branch here and in GetFields.
        columns = table.CompareNoCase(CString(u"Orders")) == 0 ? m_orders : m_lines;
    }
    void GetAllFields(const CString& table, CFormFields& fields) override {
        GetFields(table, 0, fields);
    }
    // The row id is ignored, so whichever task is asked for gets the same rows; that is why
    // GetAllFields can pass 0.
    void GetFields(const CString& table, DWORD, CFormFields& fields) override {
        fields = table.CompareNoCase(CString(u"Orders")) == 0 ? m_orderRow : m_lineRows;
    }
    BOOL IsFormInputed(const CBTask&, const CBForm&, const CBProc&) override { return TRUE; }

private:
    CColumns m_orders, m_lines;
    CFormFields m_orderRow, m_lineRows;
};

class SilentHost : public IPageHost {
public:
    // An error ends the whole run with status 1, so no median is printed from rounds in which the
    // engine reported a failure.
    void ReportError(const CBPException& e) override {
        std::fprintf(stderr, "error: %s\n", e.what());
        std::exit(1);
    }
    void Beep() override {}
};

// The attributes are set before the element joins its parent. Returning the new element lets calls
// nest: the inner Add makes the row and the outer one puts a cell into it.
MemoryElement* Add(MemoryDocument& doc, MemoryElement* parent, const char16_t* tag,
                   std::initializer_list<std::pair<const char16_t*, CString>> attributes) {
    MemoryElement* e = doc.Create(tag);
    for (const auto& [name, value] : attributes) e->setAttribute(name, value);
    parent->appendChild(e);
    return e;
}

// The page as the form designer writes it: fields in a table of rows, then the grid with one
// template record and its footer.
std::unique_ptr<MemoryDocument> BuildPage() {
    auto doc = std::make_unique<MemoryDocument>();
    MemoryElement* form = Add(*doc, doc->Body(), u"form", {});
    MemoryElement* fields = Add(*doc, form, u"table", {{u"formBindTable", u"Orders"}});
    MemoryElement* body = Add(*doc, fields, u"tbody", {});
    for (int i = 0; i < kFields; ++i) {
        MemoryElement* cell = Add(*doc, Add(*doc, body, u"tr", {}), u"td", {});
        // For i = 9 the source reads Orders.F9:Orders.F8*2+Orders.F7, which with the stored values
        // is 8 * 2 + 7 = 23. The two operands end in 8 and 7, so they are always plain inputs and
        // no calculated field waits for another.
        if (i % 10 == 9) {
            Add(*doc, cell, u"input",
                {{u"type", u"text"},
                 {u"formDataSrc",
                  FormatString(u"Orders.F%d:Orders.F%d*2+Orders.F%d", i, i - 1, i - 2)},
                 {u"formDataTag", FormatString(u"Orders.F%d", i)},
                 {u"formDataFormat", u".2"}});
        } else {
            Add(*doc, cell, u"input",
                {{u"type", u"text"},
                 {u"formDataSrc", FormatString(u"F%d", i)},
                 {u"formDataTag", FormatString(u"Orders.F%d", i)}});
        }
    }
    // The two row counts describe the rows appended below: one heading row, then one template
    // record, with the footer after them. Adding a heading or record row means changing the
    // matching count.
    MemoryElement* grid = Add(*doc, form, u"table",
                              {{u"id", u"lines"},
                               {u"FORMGRID", u""},
                               {u"formBindTable", u"Lines"},
                               {u"gridHeadRows", u"1"},
                               {u"gridDynamicRows", u"1"}});
    MemoryElement* rows = Add(*doc, grid, u"tbody", {});
    Add(*doc, Add(*doc, rows, u"tr", {}), u"td", {})->AppendText(u"Lines");
    // Inputs are later picked by their position within the row, the check box being 0 and the
    // quantity 1, so a new input placed ahead of these shifts the indexes passed to RowInput.
    MemoryElement* record = Add(*doc, rows, u"tr", {});
    Add(*doc, Add(*doc, record, u"td", {}), u"input",
        {{u"type", u"checkbox"}, {u"GRIDROWCHECK", u""}, {u"name", u"pick"}});
    Add(*doc, Add(*doc, record, u"td", {}), u"input",
        {{u"type", u"text"}, {u"formDataSrc", u"Lines.Qty"}, {u"formDataTag", u"Lines.Qty"}});
    Add(*doc, Add(*doc, record, u"td", {}), u"input",
        {{u"type", u"text"}, {u"formDataSrc", u"Lines.Price"}, {u"formDataTag", u"Lines.Price"}});
    // Depends on two inputs of the same record; the first stored record gives 1 * 1.25 = 1.25. The
    // footer sums this field, so a changed quantity reaches the total through it.
    Add(*doc, Add(*doc, record, u"td", {}), u"input",
        {{u"type", u"text"},
         {u"formDataSrc", u"Lines.Amount:Lines.Qty*Lines.Price"},
         {u"formDataFormat", u".2"}});
    MemoryElement* kinds = Add(*doc, record, u"td", {});
    // Both buttons share the name and the field tag and differ only in value, which must match the
    // "a" and "b" that BenchServer stores for Kind.
    for (const char16_t* v : {u"a", u"b"})
        Add(*doc, kinds, u"input",
            {{u"type", u"radio"},
             {u"name", u"kind"},
             {u"value", v},
             {u"formDataTag", u"Lines.Kind"}});
    MemoryElement* buttons = Add(*doc, record, u"td", {});
    for (const char16_t* t : {u"moveup", u"movedn", u"delete"})
        Add(*doc, buttons, u"input", {{u"type", u"button"}, {u"buttonType", t}});
    MemoryElement* footer = Add(*doc, rows, u"tr", {});
    Add(*doc, Add(*doc, footer, u"td", {}), u"input",
        {{u"type", u"text"},
         {u"id", u"total"},
         {u"formDataSrc", u"Orders.Total:sum(Lines.Amount)"},
         {u"formDataFormat", u".2"}});
    MemoryElement* commands = Add(*doc, footer, u"td", {});
    // These buttons carry ids so that main can find addnew with ById; the buttons in the template
    // record have none, since that row stands for many records.
    for (const char16_t* t : {u"addnew", u"movedn", u"delete"})
        Add(*doc, commands, u"input", {{u"type", u"button"}, {u"id", t}, {u"buttonType", t}});
    // Discards whatever calls building the page has counted, so a caller starts from zero.
    doc->ResetCalls();
    return doc;
}

// Members are destroyed in reverse order, so pelto goes before the document it was loaded on and
// before the texts, host and server it was constructed with. Keep pelto last. The struct lives on
// the heap, so host and texts keep their addresses when the owning pointer is moved.
struct Loaded {
    std::unique_ptr<BenchServer> server;
    SilentHost host;
    CControlTexts texts;
    std::unique_ptr<MemoryDocument> doc;
    std::unique_ptr<CPelto> pelto;
};

// Builds and loads a page outside any clock, for the operations that need a filled form. It starts
// in the same mode and with the same task as the timed load in main, and a failed load ends the
// program.
std::unique_ptr<Loaded> LoadPage(int records) {
    auto p = std::make_unique<Loaded>();
    p->server = std::make_unique<BenchServer>(records);
    p->doc = BuildPage();
    p->pelto = std::make_unique<CPelto>(*p->server, p->host, p->texts);
    CPageStart start;
    start.mode = 2;
    start.task.TASK_ID = kTask;
    if (!p->pelto->Load(*p->doc, start)) std::exit(1);
    return p;
}

// The least a pass over the page costs: every element with its tag and parent.
void BareWalk(IDomDocument& doc) {
    // Summing the tag lengths and parents gives every read a result that is used, and the check at
    // the end stops the run if the page had no elements.
    std::size_t n = 0;
    for (IDomElement* e : doc.getElementsByTagName(u"*")) {
        n += static_cast<std::size_t>(e->tagName().GetLength());
        n += e->parentElement() != nullptr ? 1 : 0;
    }
    if (n == 0) std::exit(1);
}

// Row counts the heading as row 0, so the first record is row 1; input counts the row's inputs in
// document order. Neither index is checked, so both must exist. The downcasts hold because the
// elements come from a MemoryDocument.
MemoryElement* RowInput(MemoryDocument& doc, int row, int input) {
    MemoryElement* grid = doc.ById(u"lines");
    return static_cast<MemoryElement*>(
        grid->rows()[static_cast<std::size_t>(row)]->getElementsByTagName(
            u"input")[static_cast<std::size_t>(input)]);
}

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

using tessaron::bench::Median;

// The times keep one entry per round for the median, while the call counts are overwritten each
// round and so end as those of the last one.
struct Figures {
    std::vector<double> time, bareTime;
    std::size_t calls = 0, bareCalls = 0;
};

// Rounds of (bare walk, operation) on pages prepared outside the clock; for a load the walk
// follows the operation, so that it walks the page the load filled.
Figures Measure(int rounds, const std::function<MemoryDocument&()>& prepare,
                const std::function<void()>& operation, bool walkAfter = false) {
    Figures f;
    for (int r = 0; r < rounds; ++r) {
        // Called once per round, before any clock starts. The document it returns must stay alive
        // until the round ends, as both the walk and the operation use it.
        MemoryDocument& doc = prepare();
        auto walk = [&] {
            doc.ResetCalls();
            const auto t0 = Clock::now();
            BareWalk(doc);
            f.bareTime.push_back(Ms(Clock::now() - t0));
            f.bareCalls = doc.Calls();
        };
        if (!walkAfter) walk();
        // The counter is cleared again here because the walk has just used it; without this the
        // operation's figure would include the bare walk's calls.
        doc.ResetCalls();
        const auto t0 = Clock::now();
        operation();
        f.time.push_back(Ms(Clock::now() - t0));
        f.calls = doc.Calls();
        if (walkAfter) walk();
    }
    return f;
}

void Print(const char* name, const Figures& f) {
    std::printf("%-28s %10.3f ms %10.3f ms %10zu %10zu\n", name, Median(f.time), Median(f.bareTime),
                f.calls, f.bareCalls);
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 7;
    int records = 1000;
    // Options are read in pairs, so a trailing option without a value is ignored and an unknown
    // pair is skipped. Text that is not a number becomes 0 in atoi and is then raised to 1.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--records") == 0) records = std::max(1, std::atoi(argv[i + 1]));
    }
    std::printf("page: %d fields, grid of %d records; median of %d rounds\n", kFields, records,
                rounds);
    std::printf("%-28s %13s %13s %10s %10s\n", "operation", "time", "bare walk", "DOM calls",
                "bare calls");

    std::unique_ptr<Loaded> fresh;
    std::unique_ptr<MemoryDocument> unloaded;
    BenchServer server(records);
    SilentHost host;
    const CControlTexts texts;
    Print("load (process mode)", Measure(
                                     rounds,
                                     [&]() -> MemoryDocument& {
                                         // Each round needs a page that has not been loaded yet.
                                         // The previous one is released here, after the CPelto
                                         // that loaded it has already gone at the end of its
                                         // operation.
                                         unloaded = BuildPage();
                                         return *unloaded;
                                     },
                                     [&] {
                                         // Constructed and destroyed inside the operation, so the
                                         // time covers the engine's whole life and not just Load.
                                         // The rows were built beforehand in server and are not
                                         // part of it.
                                         CPelto pelto(server, host, texts);
                                         CPageStart start;
                                         start.mode = 2;
                                         start.task.TASK_ID = kTask;
                                         pelto.Load(*unloaded, start);
                                     },
                                     true));

    // From here on every operation shares this one page, and each round starts from what the
    // previous one left behind. Reordering the operations can therefore change their figures.
    std::unique_ptr<Loaded> page = LoadPage(records);
    auto same = [&]() -> MemoryDocument& { return *page->doc; };
    Print("recalculation",
          Measure(rounds, same, [&] { page->pelto->Recalculate(*page->doc, nullptr); }));
    // Increased before use, so the rounds write 2, 3, 4 and so on, and each one brings a quantity
    // different from the round before.
    int value = 1;
    Print("onchange in a row", Measure(rounds, same, [&] {
              // Finding the input and setting its value happen inside the clock here, so the time
              // covers them as well as OnChange.
              MemoryElement* qty = RowInput(*page->doc, records / 2, 1);
              qty->setValue(FormatString(u"%d", ++value));
              MemoryEvent change(qty, u"change");
              page->pelto->OnChange(*page->doc, change);
          }));
    Print("AddNew (and recalculation)", Measure(rounds, same, [&] {
              MemoryEvent click(page->doc->ById(u"addnew"), u"click");
              page->pelto->OnMouseClick(*page->doc, click);
          }));
    Print("move a record down", Measure(rounds, same, [&] {
              MemoryEvent click(RowInput(*page->doc, records / 2, 5), u"click");
              page->pelto->OnMouseClick(*page->doc, click);
          }));
    // The caret is put at the start of the first record's quantity and the key "5" is offered
    // there. The operation only hands over the keypress and does not write the digit into the
    // input itself.
    Print("key check", Measure(rounds, same, [&] {
              MemoryElement* qty = RowInput(*page->doc, 1, 1);
              qty->SetSelectionRange(0, 0);
              MemoryEvent key(qty, u"keypress", u"5");
              page->pelto->OnBeforeChange(*page->doc, key);
          }));

    std::printf("\nonchange in a row as the grid grows\n%10s %12s %12s %14s\n", "records",
                "DOM calls", "elements", "calls/element");
    // Each size gets a freshly loaded page and a single change, since calls are counted here and
    // not timed. In BuildPage's markup a field takes 3 elements and a record 16, so going from 250
    // to 2,000 records takes the page from about 5,500 elements to about 33,500, roughly six times
    // and not eight. The last column divides by elements for that reason: it stays level when the
    // cost follows the page.
    for (int n : {250, 500, 1000, 2000}) {
        std::unique_ptr<Loaded> p = LoadPage(n);
        MemoryElement* qty = RowInput(*p->doc, n / 2, 1);
        qty->setValue(u"3");
        // Reset only after the input has been found and set, so the count holds OnChange alone.
        p->doc->ResetCalls();
        MemoryEvent change(qty, u"change");
        p->pelto->OnChange(*p->doc, change);
        // Read before the elements are listed, so that listing them cannot add to the figure.
        const std::size_t calls = p->doc->Calls();
        const std::size_t elements = p->doc->All().size();
        std::printf("%10d %12zu %12zu %14.2f\n", n, calls, elements,
                    static_cast<double>(calls) / static_cast<double>(elements));
    }
    return 0;
}
