#include "web/formcontrol/core/Pelto.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "web/formcontrol/core/testing/HtmlFixture.h"

namespace pelto {
namespace {

using testing::ById;
using testing::LoadFixture;
using testing::MemoryFormServer;
using testing::ParseHtml;
using testing::RecordingHost;

// The task whose stored rows the load is expected to show; rows of task 8 lie beside them in the
// same tables.
constexpr LONG kTask = 7;

// The tables of testdata/order.html: task 7 has an order and three lines, task 8 others.
void FillOrderServer(MemoryFormServer& server, int lines = 3) {
    server.AddVariable(u"sysLoginUser.Account", u"ann");
    // The order of the columns matters: AddRow gives its values in the same order, so the third
    // value of an Orders row is Name.
    server.AddColumn(u"Orders", u"TaskID", u"int");
    server.AddColumn(u"Orders", u"Amount", u"money");
    // Length and default are both used later: 20 is the limit of the key checks and of the "too
    // long" message, and "N/A" is what start mode shows.
    server.AddColumn(u"Orders", u"Name", u"nvarchar", 20, CComVariant(u"N/A"));
    server.AddColumn(u"Orders", u"Note", u"nvarchar", 50, CComVariant(u"default note"));
    server.AddColumn(u"Orders", u"Kind", u"nvarchar", 1);
    server.AddColumn(u"Orders", u"City", u"nvarchar", 10);
    server.AddColumn(u"Orders", u"Memo", u"ntext");
    server.AddColumn(u"Orders", u"Day", u"datetime");
    // Other has a default and no row at all, so its field shows "dflt" in every mode.
    server.AddColumn(u"Other", u"X", u"nvarchar", 10, CComVariant(u"dflt"));
    server.AddColumn(u"Lines", u"TaskID", u"int");
    server.AddColumn(u"Lines", u"Qty", u"int");
    server.AddColumn(u"Cities", u"Code", u"nvarchar");
    server.AddColumn(u"Cities", u"Sub", u"nvarchar");
    server.AddColumn(u"Cities", u"Name", u"nvarchar");
    // Seven values for eight columns: Day, the last, gets none. Note is an explicit null, which is
    // a stored value and not a missing one.
    server.AddRow(
        u"Orders", kTask,
        {CComVariant(kTask), CComVariant(12.5), CComVariant(u"Stored"), CComVariant::Null(),
         CComVariant(u"b"), CComVariant(u"SH;1"), CComVariant(u"memo text")});
    // A load that ignored the task would pick up this row, and the amount and name checks would
    // fail.
    server.AddRow(u"Orders", 8, {CComVariant(8), CComVariant(1.0), CComVariant(u"Other task")});
    // The first three quantities are 1, 2 and 4, so a lost or doubled line changes the total. From
    // the fourth on the quantity is the index itself, which keeps the shift small when a test asks
    // for hundreds of lines.
    for (int i = 0; i < lines; ++i)
        server.AddRow(u"Lines", kTask, {CComVariant(kTask), CComVariant(i < 3 ? (1 << i) : i)});
    server.AddRow(u"Lines", 8, {CComVariant(8), CComVariant(9)});
    // The -1 stands where other rows have their task: a lookup table is read whole, with the
    // request "fields Cities all".
    server.AddRow(u"Cities", -1, {CComVariant(u"SH"), CComVariant(u"1"), CComVariant(u"Shanghai")});
    // With an empty Code the option's value must be "2", with no leading semicolon.
    server.AddRow(u"Cities", -1, {CComVariant(u""), CComVariant(u"2"), CComVariant(u"Nowhere")});
}

// The order page of testdata/order.html over a server holding its tables.
class OrderPage : public ::testing::Test {
protected:
    // CPelto keeps references to server, host and texts, so these must be built before it and
    // outlive it; the order of the member declarations below sees to that.
    OrderPage() : doc(LoadFixture("order.html")), pelto(server, host, texts) {
        FillOrderServer(server);
    }

    BOOL Load(int mode, BOOL inputed = FALSE) {
        // The server's answer to whether the step has already stored the form; process mode asks
        // for it.
        server.inputed = inputed;
        CPageStart start;
        start.mode = mode;
        start.account = u"ann";
        // A page that starts a task has no task yet, so mode 1 passes -1 and the other modes pass
        // task 7.
        start.task.TASK_ID = mode == 1 ? -1 : kTask;
        start.step.PRC_ID = 30;
        return pelto.Load(*doc, start);
    }
    CString Value(const char16_t* id) { return ById(*doc, id)->Value(); }
    // Requests are compared as whole texts: "fields Orders all" and "fields Orders 7" are
    // different entries, and each has to be asked for by itself.
    bool Requested(const CString& request) const {
        return std::find(server.requests.begin(), server.requests.end(), request) !=
               server.requests.end();
    }
    // Reads one input of each grid record, top to bottom. The column counts the inputs in a row,
    // not its cells: 0 is the quantity, 1 the calculated amount.
    std::vector<CString> RecordValues(int column) {
        std::vector<CString> out;
        const DomElements rows = ById(*doc, u"lines")->rows();
        // The first row is the header and the last the footer: five rows give records 1 to 3.
        // Writing r + 1 < size, not r < size - 1, keeps the unsigned arithmetic from wrapping when
        // the table has no rows.
        for (std::size_t r = 1; r + 1 < rows.size(); ++r) {
            out.push_back(
                static_cast<MemoryElement*>(
                    rows[r]->getElementsByTagName(u"input")[static_cast<std::size_t>(column)])
                    ->Value());
        }
        return out;
    }

    MemoryFormServer server;
    RecordingHost host;
    CControlTexts texts;
    std::unique_ptr<MemoryDocument> doc;
    CPelto pelto;
};

TEST_F(OrderPage, StartModeShowsVariablesDefaultsAndInitialRecords) {
    ASSERT_TRUE(Load(1)) << (host.errors.empty() ? "" : host.errors[0].what());
    EXPECT_EQ(Value(u"user"), CString(u"ann"));
    EXPECT_EQ(Value(u"name"), CString(u"N/A"));
    EXPECT_EQ(Value(u"note"), CString(u"default note"));
    EXPECT_EQ(Value(u"other"), CString(u"dflt"));
    EXPECT_EQ(Value(u"copy"), CString(u"N/A"));
    // The page brings three records of its own. Their quantities are empty, which the calculation
    // takes as zero.
    EXPECT_EQ(RecordValues(1), (std::vector<CString>{u"0.00", u"0.00", u"0.00"}));
    EXPECT_EQ(Value(u"sum"), CString(u"0"));
    // Select options from the lookup table: value columns joined with ";", an empty one left out.
    const DomElements options = ById(*doc, u"city")->options();
    // Cities holds two rows, so one option comes from elsewhere than the lookup table; the rows
    // follow it at positions 1 and 2.
    ASSERT_EQ(options.size(), 3u);
    EXPECT_EQ(static_cast<MemoryElement*>(options[1])->Value(), CString(u"SH;1"));
    EXPECT_EQ(static_cast<MemoryElement*>(options[1])->Text(), CString(u"Shanghai"));
    EXPECT_EQ(static_cast<MemoryElement*>(options[2])->Value(), CString(u"2"));
    // No stored rows in start mode; each select list has a connection of its own; all closed.
    EXPECT_FALSE(Requested(u"fields Orders all"));
    EXPECT_FALSE(Requested(FormatString(u"fields Orders %d", kTask)));
    EXPECT_TRUE(Requested(u"fields Cities all"));
    EXPECT_EQ(server.opened, 2);
    EXPECT_EQ(server.open, 0);
    // Grid records' tags name their table among the field tables too; the cache holds it once.
    EXPECT_EQ(pelto.GetFormTables().GetAllTables(), CString(u"Orders,Other,Lines,Lines"));
    EXPECT_EQ(pelto.GetTableCache().ToString(), CString(u"Orders,Other,Lines"));
}

TEST_F(OrderPage, ViewModeShowsStoredRowsOnly) {
    ASSERT_TRUE(Load(3));
    EXPECT_EQ(Value(u"user"), CString());  // a variable shows only when it was stored
    // A money column shows its two decimals.
    EXPECT_EQ(Value(u"amount"), CString(u"12.50"));
    EXPECT_EQ(Value(u"name"), CString(u"Stored"));
    // The null replaces the column default "default note" that was written before it; it does not
    // leave the default standing.
    EXPECT_EQ(Value(u"note"), CString());  // stored as null
    // The column defaults are written before the stored values, in every mode.
    EXPECT_EQ(Value(u"other"), CString(u"dflt"));
    EXPECT_EQ(Value(u"pair"), CString());  // a tag of several names matches no stored field
    EXPECT_EQ(Value(u"memo"), CString(u"memo text"));
    EXPECT_TRUE(ById(*doc, u"kindB")->IsChecked());
    EXPECT_FALSE(ById(*doc, u"kindA")->IsChecked());
    // The stored text has the same joined form as the option values, code and sub-code with a
    // semicolon, and so finds its option.
    EXPECT_EQ(static_cast<MemoryElement*>(ById(*doc, u"city"))->Value(), CString(u"SH;1"));
    // Three stored rows: three records, the k-th showing the k-th row; the sum over them.
    EXPECT_EQ(RecordValues(0), (std::vector<CString>{u"1", u"2", u"4"}));
    EXPECT_EQ(RecordValues(1), (std::vector<CString>{u"2.00", u"4.00", u"8.00"}));
    // Each record's amount is twice its quantity: 2 + 4 + 8 = 14.
    EXPECT_EQ(Value(u"sum"), CString(u"14"));
    // Viewing does not depend on what a step has stored, so the server is not asked.
    EXPECT_FALSE(Requested(u"inputed"));
    // Only the model's tables are read.
    for (const CString& request : server.requests) {
        // A request is a verb, a table and sometimes a range. In "fields Orders 7" the first space
        // is at 6, the rest is "Orders 7", and cutting at its own space leaves "Orders".
        const int space = request.Find(u' ');
        if (request.Left(space) != u"columns" && request.Left(space) != u"fields") continue;
        CString table = request.Mid(space + 1);
        if (table.Find(u' ') >= 0) table = table.Left(table.Find(u' '));
        EXPECT_TRUE(pelto.GetPageModel().HasTable(table)) << request.ToUtf8();
    }
}

TEST_F(OrderPage, ProcessModeFillsByWhatTheStepStored) {
    ASSERT_TRUE(Load(2, TRUE));
    EXPECT_TRUE(Requested(u"inputed"));
    // The step stored the form: only stored values, no system variable.
    EXPECT_EQ(Value(u"user"), CString());
    EXPECT_EQ(Value(u"name"), CString(u"Stored"));
    EXPECT_EQ(Value(u"other"), CString(u"dflt"));

    // The second load needs a fresh page, because the first has already written values into the
    // old one. The same CPelto serves both, so a load must replace what the previous one left.
    doc = LoadFixture("order.html");
    ASSERT_TRUE(Load(2, FALSE));
    EXPECT_EQ(Value(u"user"), CString(u"ann"));
    // Where the step has stored nothing, the variable is shown, but a value the task already holds
    // still wins over the column default "N/A".
    EXPECT_EQ(Value(u"name"), CString(u"Stored"));
}

TEST_F(OrderPage, AServerErrorEndsTheLoadAndIsReported) {
    // The code must reach the host unchanged, and the failure must be reported once.
    server.failWith = 0xC0022003;
    EXPECT_FALSE(Load(1));
    ASSERT_EQ(host.errors.size(), 1u);
    EXPECT_EQ(host.errors[0].GetErrCode(), 0xC0022003u);
    // The connection is closed on the failure path too.
    EXPECT_EQ(server.open, 0);
}

TEST(PeltoTest, TablesOfBareNamesAndAmbiguousColumns) {
    struct Case {
        const char* html;
        bool readsOrders;
    };
    // A column name without a table gets one from the formBindTable around it. With no such table
    // the load still succeeds and reads no rows of Orders.
    const Case kCases[] = {
        {"<table formBindTable=Orders><tr><td><input formDataSrc=Amount></td></tr></table>", true},
        {"<input formDataSrc=Amount>", false},
    };
    for (const Case& c : kCases) {
        MemoryFormServer server;
        server.AddColumn(u"Orders", u"Amount", u"money");
        RecordingHost host;
        const CControlTexts texts;
        CPelto pelto(server, host, texts);
        auto doc = ParseHtml(c.html);
        CPageStart start;
        start.mode = 3;
        start.task.TASK_ID = kTask;
        EXPECT_TRUE(pelto.Load(*doc, start));
        // Counting the exact request, not just finding it, also catches a table that is read
        // twice.
        EXPECT_EQ(std::count(server.requests.begin(), server.requests.end(),
                             FormatString(u"fields Orders %d", kTask)),
                  c.readsOrders ? 1 : 0)
            << c.html;
    }
    // A bare tag name that two cached tables hold stops the load (its column default is looked up).
    MemoryFormServer server;
    server.AddColumn(u"T1", u"Amount", u"money");
    server.AddColumn(u"T2", u"Amount", u"money");
    RecordingHost host;
    const CControlTexts texts;
    CPelto pelto(server, host, texts);
    // The page itself names no table. The bound list puts both into the cache, where Amount then
    // matches two columns; it has to be set before the load.
    pelto.SetBindTables(u"T1;T2");
    auto doc = ParseHtml("<input formDataTag=Amount>");
    EXPECT_FALSE(pelto.Load(*doc, CPageStart()));
    ASSERT_EQ(host.errors.size(), 1u);
    EXPECT_EQ(host.errors[0].GetErrCode(), kErrAmbiguousColumn);
}

TEST_F(OrderPage, PostingSendsTheTagFields) {
    ASSERT_TRUE(Load(1));
    ById(*doc, u"kindB")->setChecked(true);
    // One element can feed several columns: its text is split at the semicolon and the parts go to
    // the tag's names in order, here A and B.
    ById(*doc, u"pair")->setValue(u"1;2");
    CPostedForm posted = pelto.CollectPostFields(*doc);
    EXPECT_EQ(posted.gridTables, CString(u"Lines"));
    // Gives the n-th field of that name, counted from 0, or null. It captures posted by reference,
    // so after the reassignment below it searches the new fields; pointers it returned earlier
    // must not be used from then on.
    auto find = [&](const char16_t* name, int n = 0) -> const CFormField* {
        const int i = posted.fields.Find(name, n);
        return i < 0 ? nullptr : &posted.fields[i];
    };
    // One field for the radio group, with the checked button's value.
    ASSERT_NE(find(u"Orders.Kind"), nullptr);
    EXPECT_EQ(find(u"Orders.Kind", 1), nullptr);
    EXPECT_EQ(find(u"Orders.Kind")->Text, CString(u"b"));
    EXPECT_EQ(find(u"Orders.A")->Text, CString(u"1"));
    EXPECT_EQ(find(u"Orders.B")->Text, CString(u"2"));
    const CFormField* serial = find(u"Orders.No");
    ASSERT_NE(serial, nullptr);
    EXPECT_EQ(serial->FieldType, 2);
    // The pattern is sent as it stands in the page; no number is put into it here.
    EXPECT_EQ(serial->Text, CString(u"ORD-%4N"));
    EXPECT_EQ(serial->strParam1, CString(u"append"));
    // The three records of the page send three Lines.Qty fields, 0 to 2. An empty one is still
    // sent, with empty text.
    EXPECT_EQ(find(u"Lines.Qty", 2)->Text, CString());
    EXPECT_EQ(find(u"Lines.Qty", 3), nullptr);
    // Elements without formDataTag send nothing.
    EXPECT_EQ(find(u"Orders.Copy"), nullptr);
    // The parameter is the element's source index, and names the element it came from.
    const CFormField* name = find(u"Orders.Name");
    EXPECT_EQ(posted.elements.at(name->lParam), ById(*doc, u"name"));
    // The index counts all elements in document order, so it holds only as long as no element is
    // added or removed before the field.
    EXPECT_EQ(doc->getElementsByTagName(u"*")[static_cast<std::size_t>(name->lParam)],
              ById(*doc, u"name"));

    // With fewer parts than names the remaining columns are sent empty, not left out: "1" gives A
    // = "1" and B = "".
    ById(*doc, u"pair")->setValue(u"1");
    posted = pelto.CollectPostFields(*doc);
    EXPECT_EQ(find(u"Orders.A")->Text, CString(u"1"));
    EXPECT_EQ(find(u"Orders.B")->Text, CString());
}

// Numbers are read with the page's decimal mark into the server's form; text that is no number
// in the page's way, and a required field left empty, are refused with a message at the field
// that names it by its label, and nothing is sent.
TEST_F(OrderPage, PostedNumbersAndRequiredFieldsAreCheckedAtTheirFields) {
    // The mark must be set before the load, which already writes numbers into the fields with it.
    pelto.SetDecimalMark(u',');
    // The requirement has to be on the element before the load, since that is when required fields
    // are marked.
    ById(*doc, u"note")->setAttribute(u"required", u"");
    ASSERT_TRUE(Load(1));
    EXPECT_EQ(ById(*doc, u"note")->getAttribute(u"aria-required"), CString(u"true"));
    EXPECT_EQ(ById(*doc, u"amount")->getAttribute(u"inputmode"), CString(u"decimal"));
    // Field and message span are tied by the same value in their data-tessaron-note attributes. A
    // hidden span counts as no message, and so does a field without the attribute.
    const auto message = [&](const char16_t* id) {
        const std::optional<CString> key = ById(*doc, id)->getAttribute(u"data-tessaron-note");
        for (IDomElement* span : doc->getElementsByTagName(u"span"))
            if (key && span->getAttribute(u"data-tessaron-note") == key &&
                !span->getAttribute(u"hidden"))
                return span->textContent();
        return CString();
    };
    struct Case {
        const char16_t* amount;
        const char16_t* note;
        const char16_t* refused;  // the message, or empty when it is sent
        const char16_t* sent;
    };
    // Spaces around a number are dropped, and an empty number passes because Amount is not
    // required. A point is refused even as a thousands mark, while text that is no number in
    // either notation gets a different message. A note of spaces counts as empty.
    const Case kCases[] = {
        {u"64,90", u"n", u"", u"64.90"},
        {u" 1234 ", u"n", u"", u"1234"},
        {u"", u"n", u"", u""},
        {u"64.90", u"n",
         u"Amount: numbers here are written with \",\" before the decimals, as in 64,90.", u""},
        {u"1.234,50", u"n",
         u"Amount: numbers here are written with \",\" before the decimals, as in 64,90.", u""},
        {u"abc", u"n", u"Amount takes a number: digits, with \",\" before the decimals.", u""},
        {u"5", u"  ", u"Note is required.", u""},
    };
    for (const Case& c : kCases) {
        ById(*doc, u"amount")->setValue(c.amount);
        ById(*doc, u"note")->setValue(c.note);
        CPostedForm posted = pelto.CollectPostFields(*doc);
        // The check rewrites the number texts in posted itself, so the fields to send are the ones
        // read after this call: "64,90" has become "64.90".
        const std::optional<CString> refused = pelto.CheckPostFields(posted);
        EXPECT_EQ(refused.value_or(CString()), CString(c.refused)) << CString(c.amount).ToUtf8();
        if (!refused) {
            EXPECT_EQ(posted.fields[posted.fields.Find(u"Orders.Amount", 0)].Text, CString(c.sent))
                << CString(c.amount).ToUtf8();
            continue;
        }
        // The message starts with the label of its field, so its first six characters tell which
        // element should carry it.
        const bool amount = CString(c.refused).Left(6) == u"Amount";
        const char16_t* at = amount ? u"amount" : u"note";
        EXPECT_EQ(message(at), CString(c.refused));
        EXPECT_EQ(ById(*doc, at)->getAttribute(u"aria-invalid"), CString(u"true"));
        EXPECT_EQ(doc->Focused(), ById(*doc, at));
    }
}

// A view of a task shows the stored amount with its column's decimals and the page's mark, and
// its fields take no typing.
TEST_F(OrderPage, AViewShowsNumbersInThePagesWayAndTakesNoInput) {
    pelto.SetDecimalMark(u',');
    ASSERT_TRUE(Load(3));
    // The stored 12.5 gets the two decimals of a money column and the page's comma.
    EXPECT_EQ(Value(u"amount"), CString(u"12,50"));
    EXPECT_TRUE(ById(*doc, u"amount")->getAttribute(u"readonly").has_value());
    EXPECT_TRUE(ById(*doc, u"memo")->getAttribute(u"readonly").has_value());
    // Buttons and radio buttons are disabled instead, because HTML's readonly has no effect on
    // them.
    EXPECT_TRUE(ById(*doc, u"add")->Attribute(u"disabled").has_value());
    EXPECT_TRUE(ById(*doc, u"kindA")->Attribute(u"disabled").has_value());
}

TEST_F(OrderPage, FieldErrorsMarkTheFieldThisCommandSent) {
    ASSERT_TRUE(Load(1));
    // The errors below are matched against this collection: its parameters lead back to the
    // elements.
    const CPostedForm posted = pelto.CollectPostFields(*doc);
    auto paramOf = [&](const char16_t* name) {
        return posted.fields[posted.fields.Find(name, 0)].lParam;
    };
    // Builds an error as the server returns it: the block of an ordinary exception, with the
    // parameter of the refused field put at index 3.
    auto error = [](DWORD code, LONG extra) {
        CBlock block = CBPException(u"kaServer", code, u"[Tessaron]refused").GetBlock();
        block.m_Fields[3] = CField(extra);
        return CBPException(block);
    };
    // While the message is shown the field is red and has the focus; afterwards its colour is back.
    ById(*doc, u"name")->setStyleBackgroundColor(u"white");
    std::vector<CString> colours;
    // The host calls this while it reports the error, after the marking and before the restoring,
    // which is the one moment the red can be seen. Colours are collected in the order name, kindA,
    // kindB, kindC.
    host.whileShown = [&](const CBPException&) {
        for (const char16_t* id : {u"name", u"kindA", u"kindB", u"kindC"})
            colours.push_back(ById(*doc, id)->BackgroundColor());
    };
    pelto.ShowFieldError(*doc, posted, error(0xC0021017, paramOf(u"Orders.Name")));
    ASSERT_EQ(host.errors.size(), 1u);
    // The label comes from the field and the 20 from the length of the Orders.Name column.
    EXPECT_EQ(host.errors[0].GetDescription(),
              CString(u"Name is too long: it takes at most 20 characters."));
    EXPECT_EQ(colours, (std::vector<CString>{u"red", u"", u"", u""}));
    EXPECT_EQ(ById(*doc, u"name")->BackgroundColor(), CString(u"white"));
    EXPECT_EQ(doc->Focused(), ById(*doc, u"name"));

    // An empty choice marks the whole radio group.
    colours.clear();
    pelto.ShowFieldError(*doc, posted, error(0xC0021011, paramOf(u"Orders.Kind")));
    EXPECT_EQ(host.errors[1].GetDescription(),
              CString(u"Kind is required: choose at least one item."));
    // The name is white again, as the first error was restored, and all three buttons are red
    // though the parameter names a single element.
    EXPECT_EQ(colours, (std::vector<CString>{u"white", u"red", u"red", u"red"}));
    EXPECT_EQ(ById(*doc, u"kindB")->BackgroundColor(), CString());

    // Not a field error, no element, or a parameter this command did not send: shown as it came.
    for (const CBPException& plain : {error(0xC0021001, paramOf(u"Orders.Name")),
                                      error(0xC0021012, -1), error(0xC0021012, 99999)}) {
        // Clearing inside the loop makes the size check below mean exactly one report for each
        // error.
        host.errors.clear();
        pelto.ShowFieldError(*doc, posted, plain);
        ASSERT_EQ(host.errors.size(), 1u);
        // The description is left whole, prefix included; the first error shows that a valid
        // parameter is not enough when the code is not a field error.
        EXPECT_EQ(host.errors[0].GetDescription(), CString(u"[Tessaron]refused"));
    }
}

TEST_F(OrderPage, KeyChecksAgainstTheColumn) {
    ASSERT_TRUE(Load(1));
    struct Case {
        const char16_t* id;
        const char16_t* value;
        int start, end;
        const char16_t* type;
        const char16_t* key;
        bool refused;
    };
    // The check looks at the text that would result, with the selection replaced. At 20
    // characters, one more makes 21 and is refused, but over a selection of three it makes 20 - 3
    // + 1 = 18 and passes. Pasting ".345" after "12" would give a third decimal, ".34" does not.
    // "Backspace" names a key and is not text to insert.
    const Case kCases[] = {
        {u"amount", u"12", 0, 0, u"keypress", u"-", true},  // money takes no minus sign
        {u"amount", u"12", 2, 2, u"keypress", u"5", false},
        {u"amount", u"12", 2, 2, u"keypress", u"Backspace", false},
        {u"amount", u"12", 2, 2, u"paste", u".345", true},  // checked character by character
        {u"amount", u"12", 2, 2, u"paste", u".34", false},
        {u"amount", u"12", 0, 2, u"paste", u"x", true},
        {u"name", u"12345678901234567890", 20, 20, u"keypress", u"x", true},
        {u"name", u"12345678901234567890", 0, 3, u"keypress", u"x", false},
        {u"name", u"1234567890123456789", 19, 19, u"paste", u"ab", true},
        {u"day", u"", 0, 0, u"keypress", u"1", true},
        {u"copy", u"", 0, 0, u"keypress", u"x", false},  // no tag: not checked
    };
    for (const Case& c : kCases) {
        MemoryElement* e = ById(*doc, c.id);
        e->setValue(c.value);
        // The selection is set after the value because its positions refer to the new text.
        e->SetSelectionRange(c.start, c.end);
        // The host counts beeps over all cases, so each case compares with the count before it.
        const int beeps = host.beeps;
        MemoryEvent event(e, c.type, c.key);
        pelto.OnBeforeChange(*doc, event);
        EXPECT_EQ(event.Prevented(), c.refused)
            << CString(c.id).ToUtf8() << " " << CString(c.key).ToUtf8();
        EXPECT_EQ(host.beeps - beeps, c.refused ? 1 : 0);
    }
    // A refused key is answered by the beep and the prevented event; it is not an error for the
    // host.
    EXPECT_TRUE(host.errors.empty());
    // A key check asks the page for a few things only (once a key let in has taken away the
    // message an earlier refusal showed).
    MemoryEvent clearing(ById(*doc, u"amount"), u"keypress", u"5");
    // This first accepted key uses up the one-time cost of removing the message, so the count
    // below covers an ordinary key press.
    pelto.OnBeforeChange(*doc, clearing);
    doc->ResetCalls();
    MemoryEvent event(ById(*doc, u"amount"), u"keypress", u"5");
    pelto.OnBeforeChange(*doc, event);
    EXPECT_LE(doc->Calls(), 8u);
}

TEST_F(OrderPage, ClicksAndChangesRecalculate) {
    ASSERT_TRUE(Load(3));
    MemoryEvent add(ById(*doc, u"add"), u"click");
    // A grid button is handled in full here; a value comes back only when the shell has a calendar
    // to open.
    EXPECT_EQ(pelto.OnMouseClick(*doc, add), std::nullopt);
    EXPECT_EQ(RecordValues(0).size(), 4u);
    // The rows are fetched after the click so that the new record is among them: header at 0, the
    // stored records at 1 to 3, the new one at 4.
    const DomElements rows = ById(*doc, u"lines")->rows();
    auto* qty = static_cast<MemoryElement*>(rows[4]->getElementsByTagName(u"input")[0]);
    // Setting the value raises no event, so the change has to be passed on by hand.
    qty->setValue(u"10");
    MemoryEvent change(qty, u"change");
    pelto.OnChange(*doc, change);
    // The new record adds 2 * 10 to the earlier 14.
    EXPECT_EQ(Value(u"sum"), CString(u"34"));
    EXPECT_EQ(RecordValues(1).back(), CString(u"20.00"));
    // The footer's delete with nothing checked deletes nothing, and still recalculates.
    MemoryEvent del(ById(*doc, u"del"), u"click");
    pelto.OnMouseClick(*doc, del);
    EXPECT_EQ(RecordValues(0).size(), 4u);
    // A date button names the element before it for the calendar.
    MemoryEvent pick(ById(*doc, u"pick"), u"click");
    const auto all = doc->getElementsByTagName(u"*");
    // The position in the list of all elements is the source index, the same numbering that field
    // parameters use.
    const auto day = std::find(all.begin(), all.end(), ById(*doc, u"day")) - all.begin();
    EXPECT_EQ(pelto.OnMouseClick(*doc, pick), std::optional<int>(static_cast<int>(day)));
    EXPECT_TRUE(host.errors.empty());
}

// An onchange over a page costs DOM calls in proportion to the page: doubling the grid
// records doubles them, give or take the fixed part.
TEST(PeltoTest, OnChangeCostsDomCallsLinearInThePage) {
    // Builds a complete page with the given number of records and gives the DOM calls of one
    // change in its first record.
    auto callsFor = [](int records) {
        MemoryFormServer server;
        FillOrderServer(server, records);
        RecordingHost host;
        const CControlTexts texts;
        CPelto pelto(server, host, texts);
        auto doc = LoadFixture("order.html");
        CPageStart start;
        start.mode = 3;
        start.task.TASK_ID = kTask;
        EXPECT_TRUE(pelto.Load(*doc, start));
        // An error could cut the calculation short and make the count look cheap, so there must be
        // none.
        EXPECT_TRUE(host.errors.empty());
        auto* qty = static_cast<MemoryElement*>(
            ById(*doc, u"lines")->rows()[1]->getElementsByTagName(u"input")[0]);
        qty->setValue(u"5");
        // The load and the search for the input also make calls; the count starts after them.
        doc->ResetCalls();
        MemoryEvent change(qty, u"change");
        pelto.OnChange(*doc, change);
        return static_cast<double>(doc->Calls());
    };
    const double small = callsFor(100);
    const double large = callsFor(400);
    // Records grow fourfold, so the calls may grow by 2.7 to 4.4 times; the fixed part keeps the
    // ratio somewhat under 4. Quadratic work would come near 16 times and fail.
    EXPECT_GT(large, 3.0 * small * 0.9);
    EXPECT_LT(large, 4.0 * small * 1.1);
}

TEST(PeltoTest, SignatureTable) {
    MemoryFormServer server;
    RecordingHost host;
    const CControlTexts english;
    const CControlTexts chinese(CControlTexts::kChinese);
    // Makes a step that differs only in type, finished flag, node name and note; user and time are
    // the same for all.
    auto step = [](LONG type, LONG finished, const char16_t* node, const char16_t* note) {
        CBProc p;
        p.PRC_Type = type;
        p.PRC_Finished = finished;
        p.PRC_NodeName = node;
        p.PRC_ProcUser = u"ann";
        p.PRC_ProcTime = COleDateTime(2024, 3, 5, 14, 7, 0);
        p.PRC_Note = note;
        return p;
    };
    CPageStart start;
    start.mode = 3;
    start.task.TASK_ID = kTask;
    // Three of the five steps are expected in the table: the unfinished one is left out, and so is
    // the one of type 8 although it is finished.
    start.allSteps = {step(1, 1, u"Start", u"<b>ok</b> & \"done\""), step(8, 1, u"End", u""),
                      step(2, 0, u"Open", u""), step(2, 1, u"Check", u""),
                      step(9, 1, u"HQ", u"fine")};
    auto doc = ParseHtml("<p id=form>form</p>");
    CPelto pelto(server, host, english);
    ASSERT_TRUE(pelto.Load(*doc, start));
    const auto children = doc->Body()->Children();
    // The form's paragraph stays first; two line breaks and the table are appended after it.
    ASSERT_EQ(children.size(), 4u);
    EXPECT_EQ(children[1]->Tag(), CString(u"BR"));
    EXPECT_EQ(children[2]->Tag(), CString(u"BR"));
    MemoryElement* table = children[3];
    EXPECT_EQ(table->Attribute(u"id"), CString(u"sysTbSign"));
    const DomElements rows = table->rows();
    ASSERT_EQ(rows.size(), 4u);
    auto cell = [&](std::size_t r, std::size_t c) {
        return static_cast<MemoryElement*>(rows[r])->Children()[c];
    };
    EXPECT_EQ(cell(0, 0)->Children()[0]->Tag(), CString(u"STRONG"));
    EXPECT_EQ(cell(0, 3)->Text(), CString(u"DateTime"));
    EXPECT_EQ(cell(0, 4)->Attribute(u"width"), CString(u"43%"));
    // Colours alternate over the rows shown, not over the steps: Check is the fourth step but the
    // second row, hence LightYellow. The running number in the first cell counts the same way.
    const char16_t* const kColours[] = {u"GhostWhite", u"LightYellow", u"GhostWhite"};
    const char16_t* const kNodes[] = {u"Start", u"Check", u"HQ"};
    for (std::size_t r = 1; r < 4; ++r) {
        EXPECT_EQ(static_cast<MemoryElement*>(rows[r])->Attribute(u"bgcolor"),
                  CString(kColours[r - 1]));
        EXPECT_EQ(cell(r, 0)->Text(), FormatString(u"%d", static_cast<int>(r)));
        EXPECT_EQ(cell(r, 1)->Text(), CString(kNodes[r - 1]));
        EXPECT_EQ(cell(r, 3)->Text(), CString(u"2024/03/05 14:07"));
    }
    // Notes are text: markup stays literal; an empty one is a no-break space.
    EXPECT_EQ(cell(1, 4)->Text(), CString(u"<b>ok</b> & \"done\""));
    // No child elements means that the note was set as text and its tags were not parsed.
    EXPECT_TRUE(cell(1, 4)->Children().empty());
    EXPECT_EQ(cell(2, 4)->Text(), CString(u"\u00A0"));
    EXPECT_EQ(cell(1, 4)->Attribute(u"align"), CString(u"left"));

    // A new page is used because the first one already holds a table with this id.
    auto chineseDoc = ParseHtml("<p>form</p>");
    CPelto chinesePelto(server, host, chinese);
    ASSERT_TRUE(chinesePelto.Load(*chineseDoc, start));
    MemoryElement* chineseTable = chineseDoc->ById(u"sysTbSign");
    ASSERT_NE(chineseTable, nullptr);
    auto* row1 = static_cast<MemoryElement*>(chineseTable->rows()[1]);
    EXPECT_EQ(row1->Children()[3]->Text(), CString(u"2024年03月05日 14:07"));
    EXPECT_EQ(static_cast<MemoryElement*>(chineseTable->rows()[0])->Children()[0]->Text(),
              CString(u"序号"));

    // A page that starts a task gets none.
    auto startDoc = ParseHtml("<p>form</p>");
    // The steps stay in the start data, so it is the mode, not an empty list, that keeps the table
    // away.
    start.mode = 1;
    CPelto startPelto(server, host, english);
    ASSERT_TRUE(startPelto.Load(*startDoc, start));
    EXPECT_EQ(startDoc->ById(u"sysTbSign"), nullptr);
}

TEST(PeltoTest, PageModelIsAFunctionOfThePage) {
    auto doc = LoadFixture("order.html");
    CSysVariables variables;
    // The variable's name has a dot like a table column. Knowing it is a variable keeps
    // sysLoginUser out of the tables, as checked below.
    variables.Add(CSysVariable(u"sysLoginUser.Account", u""));
    const CFormPageModel model = ComputePageModel(*doc, u"Extra", variables);
    // The extra table comes first in the cached list and is missing from the stored tables, which
    // come from the page alone. The lookup table Cities is in neither, yet HasTable counts it.
    EXPECT_EQ(model.GetCachedTables(), CString(u"Extra,Orders,Other,Lines"));
    EXPECT_EQ(model.storedTables.ToString(), CString(u"Orders,Lines,Other"));
    EXPECT_EQ(model.selectTables.ToString(), CString(u"Cities"));
    // Table and column names are compared without regard to case.
    EXPECT_TRUE(model.HasTable(u"cities"));
    EXPECT_FALSE(model.HasTable(u"sysLoginUser"));
    EXPECT_TRUE(model.HasColumn(u"Cities.Sub"));
    EXPECT_TRUE(model.HasColumn(u"orders.amount"));
    EXPECT_TRUE(model.HasTagName(u"Orders.No"));
    // Orders.Copy belongs to an element without formDataTag, so it is not a tag name.
    EXPECT_FALSE(model.HasTagName(u"Orders.Copy"));
}

}  // namespace
}  // namespace pelto
