// Reports and statistics (Routes.h): the list of reports, one report from its file and the
// report database, and the workflows' statistics.
#include <filesystem>
#include <vector>

#include "foundation/client/PerfItem.h"
#include "foundation/client/Report.h"
#include "platform/db/Database.h"
#include "web/pageobjects/AspReport.h"
#include "web/pageobjects/AspTree.h"
#include "web/pageobjects/NavigateBar.h"
#include "web/pageobjects/ReportDefinition.h"
#include "web/pageobjects/WebText.h"
#include "web/server/PageBook.h"
#include "web/server/PageParts.h"
#include "web/server/RouteHelpers.h"
#include "web/server/Routes.h"
#include "web/server/WebApp.h"
#include "web/server/WebPages.h"

namespace tessaron::web {
namespace {

// The report a request names ("category/file.xml"), each part one name, as kaServer lists it in
// its category (whose name it takes when the list gives none); false when it lists no such
// report.
bool FindListedReport(const client::CBPConnection& connection, const CString& xmlfile,
                      client::CReport& found) {
    const int slash = xmlfile.Find(u'/');
    const CString category = slash < 0 ? CString() : xmlfile.Left(slash);
    const CString file = slash < 0 ? CString() : xmlfile.Mid(slash + 1);
    if (!IsPlainName(category) || !IsPlainName(file)) return false;
    client::CReports reports;
    reports.Open(connection, category);
    const client::CReport* listed = nullptr;
    for (const client::CReport& report : reports)
        if (report.FileName == file && report.IsXMLFile()) listed = &report;
    if (!listed || !IsPlainName(listed->Cat.IsEmpty() ? category : listed->Cat)) return false;
    found = *listed;
    if (found.Cat.IsEmpty()) found.Cat = category;
    return true;
}

// The report engine set up from a report file's definition, linking the site's images and a
// row's task to the task's page (which shows its data and links its form).
void DefineReport(const CXMLReport& definition, const PageContext& context, CASPReport& report) {
    const CReportDefinition& d = definition.Definition();
    report.m_strResourceDir = context.prefix + u"/img/";
    report.m_strOpenFormLink = Link(context, u"/bin/detail/default.asp", u"tid=");
    report.m_strSQL = definition.GetSQL();
    for (size_t i = 0; i < d.Columns.size(); ++i) {
        const long id = static_cast<long>(i) + 1;
        report.PutColumnText(id, d.Columns[i].text);
        report.PutColumnWidth(id, d.Columns[i].width);
        report.PutColumnAlign(id, d.Columns[i].align);
    }
    report.m_links = d.Links;
    report.m_pageItems = d.PageItems;
    report.m_strLanguage = d.Language;
    report.m_strUseDateField =
        d.DateField.ColumnName.IsEmpty() ? CString() : d.DateField.GetFullName();
    report.m_endDayOfMonth = d.MonthEndDay;
}

void ReportsPage(SessionCall& call) {
    client::CReportCats categories;
    categories.Open(call.Connection());
    CASPTree tree;
    tree.m_strImageDir = call.context.prefix + u"/img";
    for (const client::CReportCat& category : categories) {
        tree.AddNode(1, category.Name);
        client::CReports reports;
        reports.Open(call.Connection(), category.Name);
        for (const client::CReport& report : reports) {
            if (!report.IsXMLFile()) continue;
            tree.AddNode(2, report.Title.IsEmpty() ? report.FileName : report.Title,
                         Link(call.context, u"/Report.asp",
                              u"xmlfile=" + UrlEncodePart(category.Name + u"/" + report.FileName)));
        }
    }
    CString page = tree.GenTree(call.page);
    if (page.IsEmpty()) page = parts::Empty(parts::Caption(call.context, WebText::kNoReports));
    Send(call, Text(call.context.language, WebText::kReports), page);
}

void ReportPage(SessionCall& call) {
    // Read from Home/Reports only, and only a report kaServer lists.
    client::CReport report;
    std::string text;
    CXMLReport definition;
    if (call.app.Options().config.reportConnectionString.empty() ||
        !FindListedReport(call.Connection(), CString::FromUtf8(call.request.Query("xmlfile")),
                          report) ||
        !call.app.Copies().ReadReport(call.Connection(), report, text) ||
        !definition.LoadUtf8(text))
        return SendNotFound(call);
    CASPReport aspReport;
    DefineReport(definition, call.context, aspReport);
    if (const CString secret = SecretColumnIn(aspReport.m_strSQL); !secret.IsEmpty()) {
        CString message;
        message.Format(Text(call.context.language, WebText::kSecretColumn), secret.GetString());
        SendError(call, 400, 0, message);
        return;
    }
    Connection db;
    ConnectionOptions options;
    options.createDatabase = false;
    options.readOnly = true;
    db.SetOptions(options);
    CString rows;
    const COleDateTime today = call.app.Options().clock->Now();
    try {
        db.Open(CString::FromUtf8(call.app.Options().config.reportConnectionString));
        rows = aspReport.GetReportHTML(db, call.page, today);
    } catch (const DbError& e) {
        SendError(call, 500, static_cast<DWORD>(e.Code()), e.Description());
        return;
    }
    const CNavigateBar bar = parts::Pager(call.context, aspReport.m_pageItems, aspReport.m_curPage,
                                          aspReport.m_totalItems);
    const bool dated = !aspReport.m_strUseDateField.IsEmpty();
    const CString& title = definition.Definition().Title;
    // The date bar as a form that reloads the report without a script.
    Send(call, title.IsEmpty() ? report.FileName : title,
         RenderReportPage(
             title, dated ? aspReport.GetDateNavigateForm(call.page, today) : CString(),
             aspReport.GetReportPeriod(call.page, today), rows, bar.NavigateText(call.page)));
}

void StatsPage(SessionCall& call) {
    // The browser picks the period, order and direction by name; the server gets fixed numbers.
    StatView view;
    view.workflow = Trimmed(call.request.Query("wf"));
    view.node = view.workflow.IsEmpty() ? CString() : Trimmed(call.request.Query("node"));
    view.periodKey = CString::FromUtf8(call.request.Query("months"));
    view.orderKey = CString::FromUtf8(call.request.Query("order"));
    view.directionKey = CString::FromUtf8(call.request.Query("dir"));
    const LONG months = FindStatChoice(StatPeriods(), view.periodKey).value;
    const LONG order = FindStatChoice(StatOrders(), view.orderKey).value;
    const LONG ascending = FindStatChoice(StatDirections(), view.directionKey).value;
    client::CPerfItems items;
    if (view.workflow.IsEmpty()) {
        items.OpenRoot(call.Connection(), months, order, ascending);
    } else if (view.node.IsEmpty()) {
        items.OpenFlow(call.Connection(), view.workflow, months, order, ascending);
    } else {
        items.OpenNode(call.Connection(), view.workflow, view.node, months, order, ascending);
    }
    view.maxTime = items.MaxTime();
    std::vector<StatRow> rows;
    for (const client::CPerfItem& item : items)
        rows.push_back({item.Title, item.UsedTime, item.Count});
    if (!view.node.IsEmpty()) {
        // A node's rows are its handlers: shown by their names, linked by their accounts.
        PageBook book;
        std::vector<CString> handlers;
        for (const StatRow& row : rows) handlers.push_back(row.title);
        AddNames(call.Connection(), handlers, book);
        for (StatRow& row : rows) row.label = book.NameOf(row.title);
    }
    Send(call, Text(call.context.language, WebText::kStatistics),
         RenderStatsPage(call.context, rows, view));
}

constexpr PageRoute kPages[] = {
    {"GET", "/reports", &ReportsPage},
    {"GET", "/Report.asp", &ReportPage},
    {"GET", "/stats", &StatsPage},
};

}  // namespace

RouteFamily ReportRoutes() {
    return {kPages};
}

}  // namespace tessaron::web
