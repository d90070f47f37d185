/*
 * Loads pages for tests and plays the server from plain vectors. A test fills a MemoryFormServer,
 * and the code under test calls Open() and talks to the connection it gets. Connections keep no
 * data of their own: they read the tables, log requests and update counters in the one server
 * object, which must therefore outlive them.
 */
#include "web/formcontrol/core/testing/HtmlFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "web/formcontrol/html/HtmlDocument.h"

namespace pelto::testing {

std::unique_ptr<MemoryDocument> ParseHtml(std::string_view html) {
    std::unique_ptr<MemoryDocument> document = ParseHtmlDocument(html);
    // Drops whatever building the page counted, so a test sees only calls made afterwards.
    document->ResetCalls();
    return document;
}

std::unique_ptr<MemoryDocument> LoadFixture(const std::string& name) {
    // Without the variable the path starts at the working directory, which must then be the source
    // root.
    const char* source = std::getenv("TESSARON_SOURCE_DIR");
    const std::string path =
        std::string(source != nullptr ? source : ".") + "/web/formcontrol/core/testdata/" + name;
    std::ifstream in(path);
    if (!in) throw std::runtime_error("no fixture " + path);
    std::stringstream content;
    content << in.rdbuf();
    return ParseHtml(content.str());
}

MemoryElement* ById(MemoryDocument& document, const char16_t* id) {
    MemoryElement* e = document.ById(id);
    // EXPECT_NE records the failure but carries on; the throw below keeps callers from using a
    // null element.
    EXPECT_NE(e, nullptr) << CString(id).ToUtf8();
    if (e == nullptr) throw std::runtime_error("no element " + CString(id).ToUtf8());
    return e;
}

// ---- the server in memory ----

class MemoryConnection : public IFormServer {
public:
    // opened only grows, while open falls again in the destructor, so a nonzero open after use
    // reveals a connection still held.
    explicit MemoryConnection(MemoryFormServer& server) : m_server(server) {
        ++m_server.opened;
        ++m_server.open;
    }
    ~MemoryConnection() override { --m_server.open; }

    void OpenSysVariables(const CString& account, CSysVariables& variables) override {
        Log(u"variables " + account);
        variables = m_server.m_variables;
    }
    void GetColumns(const CString& table, CColumns& columns) override {
        Log(u"columns " + table);
        const MemoryFormServer::Table* t = m_server.Find(table);
        if (t == nullptr) throw CBPException(0xC002100F, table);
        columns = t->columns;
    }
    void GetFields(const CString& table, DWORD taskId, CFormFields& fields) override {
        Log(FormatString(u"fields %s %u", table, taskId));
        Rows(table, static_cast<LONG>(taskId), fields);
    }
    void GetAllFields(const CString& table, CFormFields& fields) override {
        Log(FormatString(u"fields %s all", table));
        Rows(table, std::nullopt, fields);
    }
    BOOL IsFormInputed(const CBTask&, const CBForm&, const CBProc&) override {
        Log(u"inputed");
        return m_server.inputed;
    }

private:
    void Rows(const CString& table, std::optional<LONG> taskId, CFormFields& fields) {
        const MemoryFormServer::Table* t = m_server.Find(table);
        if (t == nullptr) throw CBPException(0xC002100F, table);
        fields.RemoveAll();
        for (const auto& [task, values] : t->rows) {
            // An absent task id selects every row; task 0 is an ordinary filter value.
            if (taskId && task != *taskId) continue;
            for (int c = 0; c < t->columns.GetSize(); ++c) {
                CFormField f(t->name + u"." + t->columns[c].ColumnName);
                // Fields are appended row by row, and a row shorter than the columns is filled
                // with nulls: two values under three columns give a null third field.
                f.Value = static_cast<std::size_t>(c) < values.size()
                              ? values[static_cast<std::size_t>(c)]
                              : CComVariant::Null();
                fields.Add(f);
            }
        }
    }
    // Runs first in each request, so a refused request is still logged and leaves the caller's
    // output untouched.
    void Log(const CString& request) {
        m_server.requests.push_back(request);
        if (m_server.failWith != 0) {
            const DWORD code = m_server.failWith;
            // Cleared before the throw, so one setting fails one request and a retry is answered.
            m_server.failWith = 0;
            throw CBPException(u"server", code, u"refused");
        }
    }
    MemoryFormServer& m_server;
};

// Names match without regard to case. The pointer goes into m_tables and is invalid once a table
// is added.
MemoryFormServer::Table* MemoryFormServer::Find(const CString& name) {
    for (Table& t : m_tables) {
        if (t.name.CompareNoCase(name) == 0) return &t;
    }
    return nullptr;
}

void MemoryFormServer::AddColumn(const CString& table, const CString& column, const CString& type,
                                 LONG maxLength, const CComVariant& defaultValue) {
    Table* t = Find(table);
    if (t == nullptr) {
        m_tables.push_back(Table{table, {}, {}});
        t = &m_tables.back();
    }
    CColumn c;
    c.TableName = t->name;
    c.ColumnName = column;
    c.DataType = type;
    // The tests' columns take NULL unless a test says otherwise.
    c.IsNullable = 1;
    c.MaxLength = maxLength;
    c.Default = defaultValue;
    // Ordinals count from 1 in the order of the calls: the first column sees size 0 and gets 1.
    c.Ordinal = t->columns.GetSize() + 1;
    t->columns.Add(c);
}

void MemoryFormServer::AddRow(const CString& table, LONG taskId, std::vector<CComVariant> values) {
    // The table must already exist through AddColumn. The number of values is not checked here;
    // Rows copes with short rows.
    Table* t = Find(table);
    if (t == nullptr) throw std::runtime_error("no table " + table.ToUtf8());
    t->rows.emplace_back(taskId, std::move(values));
}

void MemoryFormServer::AddVariable(const CString& name, const CString& value) {
    m_variables.Add(CSysVariable(name, value));
}

std::unique_ptr<IFormServer> MemoryFormServer::Open() {
    return std::make_unique<MemoryConnection>(*this);
}

void RecordingHost::ReportError(const CBPException& error) {
    // Recorded before the callback runs, so whileShown already finds the error in errors.
    errors.push_back(error);
    if (whileShown) whileShown(error);
}

}  // namespace pelto::testing
