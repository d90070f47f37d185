/*
 * Builds a new database from an embedded DDL text and a table of starting settings, and answers
 * questions about both. CreateDatabase splits the DDL with SchemaStatements and runs the pieces,
 * then adds the triggers, the first user and the settings in one transaction. MissingTables and
 * DeclaredTextLength read the same DDL as plain text instead of asking the database for its
 * definitions, so the DDL stays the single source for table names and column lengths. These
 * readers are simple scanners, not SQL parsers, and depend on how the DDL is laid out.
 */
#include "server/schema/Schema.h"

#include <cctype>
#include <cstdlib>
#include <map>
#include <set>
#include <string>

#include "server/schema/Tallies.h"

namespace tessaron::server {

namespace {

// The include pastes string literal text in as the initialiser, which is why the semicolon stands
// on a line of its own. The layout of that text matters: SchemaTables wants CREATE TABLE in
// capitals at the start of a line, and SchemaStatements wants a statement to end with a semicolon
// directly followed by a line feed.
constexpr const char kSchemaSql[] =
#include "SchemaSql.inc"
    ;

// One row of SYS_BPS_SYSSETTINGS: the code, then SETTING_DESC, then SETTING_VALUE. Each code may
// be listed once only, because CreateDatabase inserts every entry while DefaultSettingValue stops
// at the first one with the code.
struct Setting {
    int code;
    const char16_t* description;
    const char16_t* value;
};

// The settings a new installation starts with. Texts of codes 100..10000 have a Chinese variant
// under code + 10000. The notice texts (201-218) are HTML bodies that name the workflow, the task,
// the step and its initiator and link to the step (or, once a task has ended, to the task), so
// that a mail can be acted on without opening anything else first.
const Setting kSettings[] = {
    {1, u"Text reported with the server information", u"Tessaron"},
    {2, u"Base URL of the web pages", u""},
    // Stored passwords accepted in both login modes; the web server checks Windows-style users
    // with a password (0x02 | 0x20 | 0x100).
    {3, u"Authentication flags", u"290"},
    {4, u"Domain prefix tried before an account", u""},
    {5, u"Default language", u"EN"},
    {103, u"Text of the link to process a step", u"Process the form"},
    {104, u"Text of the link to show a form", u"Show the form"},
    {105, u"Note of an automatic processing of an overdue step",
     u"Processed automatically after the deadline"},
    {106, u"Note of an automatic forwarding of an overdue step",
     u"Forwarded automatically after the deadline"},
    {201, u"Subject of the notice of a new step",
     u"New step: <%=sysCurrentStepName%> - <%=sysWorkflowName%> #<%=sysTaskID%>"},
    {202, u"Body of the notice of a new step",
     u"<p>A new step is waiting for you.</p>\n<p>Workflow: <%=sysWorkflowName%><br>\nTask: "
     u"#<%=sysTaskID%><br>\nStep: <%=sysCurrentStepName%><br>\nStarted by: "
     u"<%=sysInitiator%><br>\nLast step: <%=sysFromStepName%> "
     u"(<%=sysFromActionName%>)<br>\nReceived: <%=sysReceiveDate%><br>\nPriority: "
     u"<%=sysPriority%></p>\n<p><%=mailOpenFormProcLink%></p>"},
    {203, u"Subject of the notice that a task was approved",
     u"Task approved: <%=sysWorkflowName%> #<%=sysTaskID%>"},
    {204, u"Body of the notice that a task was approved",
     u"<p>Your task #<%=sysTaskID%> has been approved.</p>\n<p>Workflow: "
     u"<%=sysWorkflowName%><br>\nTask: #<%=sysTaskID%><br>\nStarted by: "
     u"<%=sysInitiator%><br>\nLast step: <%=sysFromStepName%> "
     u"(<%=sysFromActionName%>)<br>\nPriority: <%=sysPriority%></p>\n<p><%=mailShowFormLink%></p>"},
    {205, u"Subject of the notice that a task ended",
     u"Task ended: <%=sysWorkflowName%> #<%=sysTaskID%>"},
    {206, u"Body of the notice that a task ended",
     u"<p>Your task #<%=sysTaskID%> has ended.</p>\n<p>Workflow: <%=sysWorkflowName%><br>\nTask: "
     u"#<%=sysTaskID%><br>\nStarted by: <%=sysInitiator%><br>\nLast step: <%=sysFromStepName%> "
     u"(<%=sysFromActionName%>)<br>\nPriority: <%=sysPriority%></p>\n<p><%=mailShowFormLink%></p>"},
    {207, u"Subject of the notice of a forwarded step",
     u"Step forwarded to you: <%=sysCurrentStepName%> - <%=sysWorkflowName%> #<%=sysTaskID%>"},
    {208, u"Body of the notice of a forwarded step",
     u"<p>A step has been forwarded to you.</p>\n<p>Workflow: <%=sysWorkflowName%><br>\nTask: "
     u"#<%=sysTaskID%><br>\nStep: <%=sysCurrentStepName%><br>\nStarted by: "
     u"<%=sysInitiator%><br>\nLast step: <%=sysFromStepName%> "
     u"(<%=sysFromActionName%>)<br>\nReceived: <%=sysReceiveDate%><br>\nPriority: "
     u"<%=sysPriority%></p>\n<p><%=mailOpenFormProcLink%></p>"},
    {209, u"Subject of the notice of a step sent back",
     u"Step sent back to you: <%=sysCurrentStepName%> - <%=sysWorkflowName%> #<%=sysTaskID%>"},
    {210, u"Body of the notice of a step sent back",
     u"<p>A step has been sent back to you.</p>\n<p>Workflow: <%=sysWorkflowName%><br>\nTask: "
     u"#<%=sysTaskID%><br>\nStep: <%=sysCurrentStepName%><br>\nStarted by: "
     u"<%=sysInitiator%><br>\nLast step: <%=sysFromStepName%> "
     u"(<%=sysFromActionName%>)<br>\nReceived: <%=sysReceiveDate%><br>\nPriority: "
     u"<%=sysPriority%></p>\n<p><%=mailOpenFormProcLink%></p>"},
    {211, u"Subject of the notice of a return from a sent-back step",
     u"Step returned: <%=sysCurrentStepName%> - <%=sysWorkflowName%> #<%=sysTaskID%>"},
    {212, u"Body of the notice of a return from a sent-back step",
     u"<p>A step sent back has returned to you.</p>\n<p>Workflow: <%=sysWorkflowName%><br>\nTask: "
     u"#<%=sysTaskID%><br>\nStep: <%=sysCurrentStepName%><br>\nStarted by: "
     u"<%=sysInitiator%><br>\nLast step: <%=sysFromStepName%> "
     u"(<%=sysFromActionName%>)<br>\nReceived: <%=sysReceiveDate%><br>\nPriority: "
     u"<%=sysPriority%></p>\n<p><%=mailOpenFormProcLink%></p>"},
    {213, u"Subject of the notice of a new shared step",
     u"New shared step: <%=sysCurrentStepName%> - <%=sysWorkflowName%> #<%=sysTaskID%>"},
    {214, u"Body of the notice of a new shared step",
     u"<p>A shared step is offered to you.</p>\n<p>Workflow: <%=sysWorkflowName%><br>\nTask: "
     u"#<%=sysTaskID%><br>\nStep: <%=sysCurrentStepName%><br>\nStarted by: "
     u"<%=sysInitiator%><br>\nLast step: <%=sysFromStepName%> "
     u"(<%=sysFromActionName%>)<br>\nReceived: <%=sysReceiveDate%><br>\nPriority: "
     u"<%=sysPriority%></p>\n<p><%=mailOpenFormProcLink%></p>"},
    {215, u"Subject of the reminder of an overdue step",
     u"Step overdue: <%=sysCurrentStepName%> - <%=sysWorkflowName%> #<%=sysTaskID%>"},
    {216, u"Body of the reminder of an overdue step",
     u"<p>A step waiting for you is overdue.</p>\n<p>Workflow: <%=sysWorkflowName%><br>\nTask: "
     u"#<%=sysTaskID%><br>\nStep: <%=sysCurrentStepName%><br>\nStarted by: "
     u"<%=sysInitiator%><br>\nReceived: <%=sysReceiveDate%><br>\nPriority: "
     u"<%=sysPriority%></p>\n<p><%=mailOpenFormProcLink%></p>"},
    {217, u"Subject of the notice of a task started by a schedule",
     u"Scheduled task started: <%=sysWorkflowName%> #<%=sysTaskID%>"},
    {218, u"Body of the notice of a task started by a schedule",
     u"<p>A schedule has started a task for you.</p>\n<p>Workflow: <%=sysWorkflowName%><br>\nTask: "
     u"#<%=sysTaskID%><br>\nStep: <%=sysCurrentStepName%><br>\nStarted by: "
     u"<%=sysInitiator%><br>\nReceived: <%=sysReceiveDate%><br>\nPriority: "
     u"<%=sysPriority%></p>\n<p><%=mailOpenFormProcLink%></p>"},
    {301, u"Date pattern of sysPostDate", u"%Y/%m/%d %H:%M"},
    {302, u"Date pattern of sysReceiveDate", u"%Y/%m/%d %H:%M"},
    {401, u"Name of priority 0", u"Normal"},
    {402, u"Name of priority 1", u"High"},
    {403, u"Name of priority 2", u"Urgent"},
    {10103, u"Text of the link to process a step (Chinese)", u"处理表单"},
    {10104, u"Text of the link to show a form (Chinese)", u"查看表单"},
    {10105, u"Note of an automatic processing (Chinese)", u"超时自动处理"},
    {10106, u"Note of an automatic forwarding (Chinese)", u"超时自动转发"},
    {10201, u"Subject of the notice of a new step (Chinese)",
     u"新的待办步骤：<%=sysCurrentStepName%> - <%=sysWorkflowName%> #<%=sysTaskID%>"},
    {10202, u"Body of the notice of a new step (Chinese)",
     u"<p>有新的步骤等待您处理。</"
     u"p>\n<p>流程：<%=sysWorkflowName%><br>\n任务：#<%=sysTaskID%><br>\n步骤：<%="
     u"sysCurrentStepName%><br>\n发起人：<%=sysInitiator%><br>\n上一步骤：<%=sysFromStepName%>（<%="
     u"sysFromActionName%>）<br>\n收到时间：<%=sysReceiveDate%><br>\n优先级：<%=sysPriority%></"
     u"p>\n<p><%=mailOpenFormProcLink%></p>"},
    {10203, u"Subject of the notice that a task was approved (Chinese)",
     u"任务已批准：<%=sysWorkflowName%> #<%=sysTaskID%>"},
    {10204, u"Body of the notice that a task was approved (Chinese)",
     u"<p>您的任务 #<%=sysTaskID%> "
     u"已获批准。</"
     u"p>\n<p>流程：<%=sysWorkflowName%><br>\n任务：#<%=sysTaskID%><br>\n发起人：<%=sysInitiator%><"
     u"br>\n上一步骤：<%=sysFromStepName%>（<%=sysFromActionName%>）<br>\n优先级：<%=sysPriority%><"
     u"/p>\n<p><%=mailShowFormLink%></p>"},
    {10205, u"Subject of the notice that a task ended (Chinese)",
     u"任务已结束：<%=sysWorkflowName%> #<%=sysTaskID%>"},
    {10206, u"Body of the notice that a task ended (Chinese)",
     u"<p>您的任务 #<%=sysTaskID%> "
     u"已结束。</"
     u"p>\n<p>流程：<%=sysWorkflowName%><br>\n任务：#<%=sysTaskID%><br>\n发起人：<%=sysInitiator%><"
     u"br>\n上一步骤：<%=sysFromStepName%>（<%=sysFromActionName%>）<br>\n优先级：<%=sysPriority%><"
     u"/p>\n<p><%=mailShowFormLink%></p>"},
    {10207, u"Subject of the notice of a forwarded step (Chinese)",
     u"步骤已转发给您：<%=sysCurrentStepName%> - <%=sysWorkflowName%> #<%=sysTaskID%>"},
    {10208, u"Body of the notice of a forwarded step (Chinese)",
     u"<p>有步骤已转发给您。</"
     u"p>\n<p>流程：<%=sysWorkflowName%><br>\n任务：#<%=sysTaskID%><br>\n步骤：<%="
     u"sysCurrentStepName%><br>\n发起人：<%=sysInitiator%><br>\n上一步骤：<%=sysFromStepName%>（<%="
     u"sysFromActionName%>）<br>\n收到时间：<%=sysReceiveDate%><br>\n优先级：<%=sysPriority%></"
     u"p>\n<p><%=mailOpenFormProcLink%></p>"},
    {10209, u"Subject of the notice of a step sent back (Chinese)",
     u"步骤已退回给您：<%=sysCurrentStepName%> - <%=sysWorkflowName%> #<%=sysTaskID%>"},
    {10210, u"Body of the notice of a step sent back (Chinese)",
     u"<p>有步骤已退回给您。</"
     u"p>\n<p>流程：<%=sysWorkflowName%><br>\n任务：#<%=sysTaskID%><br>\n步骤：<%="
     u"sysCurrentStepName%><br>\n发起人：<%=sysInitiator%><br>\n上一步骤：<%=sysFromStepName%>（<%="
     u"sysFromActionName%>）<br>\n收到时间：<%=sysReceiveDate%><br>\n优先级：<%=sysPriority%></"
     u"p>\n<p><%=mailOpenFormProcLink%></p>"},
    {10211, u"Subject of the notice of a return (Chinese)",
     u"步骤已返回：<%=sysCurrentStepName%> - <%=sysWorkflowName%> #<%=sysTaskID%>"},
    {10212, u"Body of the notice of a return (Chinese)",
     u"<p>退回的步骤已返回给您。</"
     u"p>\n<p>流程：<%=sysWorkflowName%><br>\n任务：#<%=sysTaskID%><br>\n步骤：<%="
     u"sysCurrentStepName%><br>\n发起人：<%=sysInitiator%><br>\n上一步骤：<%=sysFromStepName%>（<%="
     u"sysFromActionName%>）<br>\n收到时间：<%=sysReceiveDate%><br>\n优先级：<%=sysPriority%></"
     u"p>\n<p><%=mailOpenFormProcLink%></p>"},
    {10213, u"Subject of the notice of a new shared step (Chinese)",
     u"新的共享步骤：<%=sysCurrentStepName%> - <%=sysWorkflowName%> #<%=sysTaskID%>"},
    {10214, u"Body of the notice of a new shared step (Chinese)",
     u"<p>有共享步骤可供您处理。</"
     u"p>\n<p>流程：<%=sysWorkflowName%><br>\n任务：#<%=sysTaskID%><br>\n步骤：<%="
     u"sysCurrentStepName%><br>\n发起人：<%=sysInitiator%><br>\n上一步骤：<%=sysFromStepName%>（<%="
     u"sysFromActionName%>）<br>\n收到时间：<%=sysReceiveDate%><br>\n优先级：<%=sysPriority%></"
     u"p>\n<p><%=mailOpenFormProcLink%></p>"},
    {10215, u"Subject of the reminder of an overdue step (Chinese)",
     u"步骤已超时：<%=sysCurrentStepName%> - <%=sysWorkflowName%> #<%=sysTaskID%>"},
    {10216, u"Body of the reminder of an overdue step (Chinese)",
     u"<p>您的待办步骤已超时。</"
     u"p>\n<p>流程：<%=sysWorkflowName%><br>\n任务：#<%=sysTaskID%><br>\n步骤：<%="
     u"sysCurrentStepName%><br>\n发起人：<%=sysInitiator%><br>\n收到时间：<%=sysReceiveDate%><br>"
     u"\n优先级：<%=sysPriority%></p>\n<p><%=mailOpenFormProcLink%></p>"},
    {10217, u"Subject of the notice of a scheduled task (Chinese)",
     u"定时任务已启动：<%=sysWorkflowName%> #<%=sysTaskID%>"},
    {10218, u"Body of the notice of a scheduled task (Chinese)",
     u"<p>已为您启动一个定时任务。</"
     u"p>\n<p>流程：<%=sysWorkflowName%><br>\n任务：#<%=sysTaskID%><br>\n步骤：<%="
     u"sysCurrentStepName%><br>\n发起人：<%=sysInitiator%><br>\n收到时间：<%=sysReceiveDate%><br>"
     u"\n优先级：<%=sysPriority%></p>\n<p><%=mailOpenFormProcLink%></p>"},
    {10301, u"Date pattern of sysPostDate (Chinese)", u"%Y年%m月%d日 %H:%M"},
    {10302, u"Date pattern of sysReceiveDate (Chinese)", u"%Y年%m月%d日 %H:%M"},
    {10401, u"Name of priority 0 (Chinese)", u"普通"},
    {10402, u"Name of priority 1 (Chinese)", u"高"},
    {10403, u"Name of priority 2 (Chinese)", u"紧急"},
};

// Turns a text into an SQL string literal for statements put together by hand. Quotes are doubled
// before the outer ones are added, otherwise the outer ones would be doubled as well: O'Neil
// becomes N'O''Neil'. The work is done on a copy, so the caller's text is unchanged.
CString Literal(const CString& text) {
    CString escaped = text;
    escaped.Replace(CString(u"'"), CString(u"''"));
    return CString(u"N'") + escaped + u"'";
}

// The names after "CREATE TABLE " at the start of a line of the schema.
std::vector<std::string> SchemaTables() {
    // The names come back in the order and spelling of the DDL; MissingTables relies on this to
    // report them as the schema writes them.
    std::vector<std::string> names;
    const std::string ddl = kSchemaSql;
    const std::string mark = "CREATE TABLE ";
    for (size_t at = ddl.find(mark); at != std::string::npos; at = ddl.find(mark, at + 1)) {
        // A match in the middle of a line, for example in a comment, is no table definition. A
        // match at offset 0 has no character before it and counts as a line start.
        if (at > 0 && ddl[at - 1] != '\n') continue;
        size_t begin = at + mark.size();
        // The name ends at the first space, parenthesis or line feed, so "CREATE TABLE
        // SYS_INST_TASKS (" gives SYS_INST_TASKS. Words such as IF NOT EXISTS before the name
        // would be taken for the name, so the DDL has to do without them.
        size_t end = ddl.find_first_of(" (\n", begin);
        names.push_back(ddl.substr(begin, end - begin));
    }
    return names;
}

}  // namespace

// Gives out the embedded constant itself, which lives as long as the program and must not be
// freed.
const char* SchemaSql() {
    return kSchemaSql;
}

// Looks at the built-in defaults, not at the database, so the answer is the same whatever an
// installation has stored. UpgradeNoticeTexts takes null as a sign to skip the code. The pointer
// refers to a literal and stays valid.
const char16_t* DefaultSettingValue(int code) {
    for (const Setting& s : kSettings)
        if (s.code == code) return s.value;
    return nullptr;
}

namespace {

// Changes letters one byte at a time, so the result has the same length as the input and an offset
// found in it also fits the original; ReadDeclaredLengths needs that. The cast to unsigned char is
// required because std::tolower is undefined for negative values, which a plain char above 127 can
// have.
std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// "table.column" -> declared length, read from the DDL once: every "CREATE TABLE name (" and in
// it every column element "name type(n) ..." whose type is a text type with a length.
std::map<std::string, int> ReadDeclaredLengths() {
    std::map<std::string, int> lengths;
    const std::string ddl = kSchemaSql;
    std::size_t at = 0;
    for (;;) {
        // Only the text from the current position on is lowered, so the offset found here is
        // relative to it. The lowered copy serves the search alone; names are cut from the
        // original.
        const std::string lower = Lower(ddl.substr(at));
        const std::size_t create = lower.find("create table ");
        if (create == std::string::npos) break;
        // 13 is the length of "create table " with its final space, so this points at the first
        // character of the table name.
        std::size_t i = at + create + 13;
        const std::size_t open = ddl.find('(', i);
        if (open == std::string::npos) break;
        std::string table = ddl.substr(i, open - i);
        // Cuts the blanks between name and parenthesis. "SYS_INST_TASKS " would otherwise make a
        // key that no lookup finds.
        table.erase(table.find_last_not_of(" \t\r\n") + 1);
        // The elements of the column list, split at commas outside parentheses.
        int depth = 0;
        // Collects the column list with a line feed in place of each separating comma. The line
        // feeds of the DDL itself are copied too, so the later split works at commas and at line
        // ends alike, and a column's name and type have to stand on one line.
        std::string element;
        std::size_t k = open + 1;
        for (; k < ddl.size(); ++k) {
            const char c = ddl[k];
            if (c == '(') ++depth;
            // The depth is tested before it is lowered: at depth 0 this is the parenthesis that
            // closes the column list, deeper it only closes an inner pair. In "A nvarchar(50), B
            // decimal(10,2))" the first comma is met at depth 0 and splits, the one in (10,2) at
            // depth 1 and stays, and the last parenthesis ends the list. Parentheses in comments
            // or quoted defaults are counted too, so they must balance.
            if (c == ')' && depth-- == 0) break;
            element.push_back(c == ',' && depth == 0 ? '\n' : c);
        }
        std::size_t start = 0;
        while (start < element.size()) {
            std::size_t end = element.find('\n', start);
            if (end == std::string::npos) end = element.size();
            const std::string part = element.substr(start, end - start);
            // Moved on before the checks below, so that each of their continue statements goes to
            // the next part instead of repeating this one.
            start = end + 1;
            std::size_t p = part.find_first_not_of(" \t\r");
            if (p == std::string::npos) continue;
            const std::size_t nameEnd = part.find_first_of(" \t", p);
            // A part of a single word has no type behind its name and declares no length.
            if (nameEnd == std::string::npos) continue;
            const std::string column = part.substr(p, nameEnd - p);
            const std::size_t typeStart = part.find_first_not_of(" \t", nameEnd);
            if (typeStart == std::string::npos) continue;
            // For "USER_Account nvarchar(50) NOT NULL" the type is the text from typeStart up to
            // the parenthesis, "nvarchar". Without a parenthesis, as in "TASK_ID int", the type is
            // left empty and fails the test below. "PRIMARY KEY (A, B)" gives "key " and fails as
            // well, so table constraints are not taken for columns.
            const std::size_t paren = part.find('(', typeStart);
            const std::string type =
                Lower(part.substr(typeStart, paren == std::string::npos ? 0 : paren - typeStart));
            if (type != "nvarchar" && type != "varchar" && type != "nchar" && type != "char")
                continue;
            // The type test has passed, so paren is a real position here. std::atoi stops at the
            // closing parenthesis, so "(50)" gives 50, while a word such as "(max)" gives 0 and is
            // not recorded.
            const int n = std::atoi(part.c_str() + paren + 1);
            if (n > 0) lengths[Lower(table) + "." + Lower(column)] = n;
        }
        // Goes on behind this table's columns. If the list was never closed, k equals the size of
        // the DDL, the next substring is empty and the search ends the loop.
        at = k;
    }
    return lengths;
}

}  // namespace

// The map is built at the first call and only read afterwards; C++ makes the initialisation of a
// local static happen once even with several threads. Both names are lowered just as the keys
// were, so letter case does not matter. The result is -1 for an unknown table or column and for
// one without a positive text length, so callers must check for it before using it as a limit.
int DeclaredTextLength(std::string_view table, std::string_view column) {
    static const std::map<std::string, int> lengths = ReadDeclaredLengths();
    const auto it = lengths.find(Lower(table) + "." + Lower(column));
    return it == lengths.end() ? -1 : it->second;
}

// Compares names in lower case because databases differ in the case they report; PostgreSQL, for
// one, folds unquoted names to lower case. Only the presence of a table is checked, not its
// columns or indexes. An empty result means that every table of the schema exists.
std::vector<std::string> MissingTables(Connection& connection) {
    std::set<std::string> present;
    for (const std::string& name : connection.TableNames()) present.insert(Lower(name));
    std::vector<std::string> missing;
    for (const std::string& name : SchemaTables())
        if (!present.count(Lower(name))) missing.push_back(name);
    return missing;
}

// Returns the statements in DDL order, without their closing semicolon, so that they can be run
// one at a time. Comments in front of a statement stay in its text.
std::vector<std::string> SchemaStatements() {
    std::vector<std::string> statements;
    const std::string ddl = kSchemaSql;
    size_t start = 0;
    while (start < ddl.size()) {
        // A semicolon inside a line does not split, but one at a line end always does, even in a
        // comment or a quoted text; no line within a statement may therefore end with one. A last
        // statement without the line feed runs to the end of the DDL.
        size_t end = ddl.find(";\n", start);
        std::string statement =
            ddl.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? ddl.size() : end + 2;
        // Skip what holds only comments and blank lines.
        bool code = false;
        size_t pos = 0;
        while (pos < statement.size()) {
            size_t nl = statement.find('\n', pos);
            std::string line =
                statement.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
            size_t first = line.find_first_not_of(" \t\r");
            // One line that is neither blank nor a comment is enough to keep the piece. This
            // drops, for example, closing remarks after the last statement, which would otherwise
            // be sent to the database as a statement without content.
            if (first != std::string::npos && line.compare(first, 2, "--") != 0) code = true;
            pos = nl == std::string::npos ? statement.size() : nl + 1;
        }
        if (code) statements.push_back(statement);
    }
    return statements;
}

void CreateDatabase(Connection& connection, const CString& saVerifier) {
    // Begun outside the try block, so a failure to begin does not lead to a rollback of a
    // transaction that was never opened.
    connection.BeginTrans();
    try {
        for (const std::string& statement : SchemaStatements())
            connection.Execute(CString::FromUtf8(statement));
        // The triggers come after the DDL because a trigger can only be made on a table that
        // exists.
        InstallTallyTriggers(connection);
        // Without a verifier the password column is NULL rather than an empty text. A given
        // verifier goes through Literal, so a quote in it cannot end the SQL string early.
        connection.Execute(
            CString(
                u"INSERT INTO SYS_BPS_USERS (USER_Account, USER_PWD, USER_DspName, USER_Language, "
                u"USER_DataAccess) VALUES (N'sa', ") +
            (saVerifier.IsEmpty() ? CString(u"NULL") : Literal(saVerifier)) +
            u", N'Super administrator', N'EN', -1)");
        // Descriptions and values are quoted by Literal too; the code is a number and goes in as
        // plain digits.
        for (const Setting& s : kSettings) {
            connection.Execute(CString(u"INSERT INTO SYS_BPS_SYSSETTINGS (SETTING_CODE, "
                                       u"SETTING_DESC, SETTING_VALUE) VALUES (") +
                               CString::FromUtf8(std::to_string(s.code)) + u", " +
                               Literal(s.description) + u", " + Literal(s.value) + u")");
        }
        connection.CommitTrans();
    } catch (...) {
        // Undoes the whole creation, whatever was thrown, so that a failed run leaves no
        // half-filled schema where the database can roll back DDL, as SQLite and PostgreSQL can.
        // The original exception is then passed on to the caller.
        connection.RollbackTrans();
        throw;
    }
}

}  // namespace tessaron::server
