// Test support of the form engine: HTML parsed as a browser parses it (TBODY included) into a
// MemoryDocument (web/formcontrol/html), the fixture pages of testdata/, a server held in memory
// behind the server-access interface, and a host that records what it is asked to show.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text/testing/PrintCString.h"
#include "web/formcontrol/core/FormServer.h"
#include "web/formcontrol/core/MemoryDom.h"
#include "web/formcontrol/core/PageHost.h"

namespace pelto::testing {

// The page of the HTML text; the call counts start at zero.
std::unique_ptr<MemoryDocument> ParseHtml(std::string_view html);
// A page of web/formcontrol/core/testdata (read from the source tree).
std::unique_ptr<MemoryDocument> LoadFixture(const std::string& name);
// The element whose id attribute is the text; the test fails when there is none.
MemoryElement* ById(MemoryDocument& document, const char16_t* id);

// Tables, rows and system variables in memory. Every request is logged ("variables account",
// "columns T", "fields T 7", "fields T all", "inputed"), and the connections it opens are counted.
class MemoryFormServer : public IFormServerConnector {
public:
    struct Table {
        CString name;
        CColumns columns;
        std::vector<std::pair<LONG, std::vector<CComVariant>>>
            rows;  // task id, one value per column
    };

    // Adds a column (creating the table on first use).
    void AddColumn(const CString& table, const CString& column, const CString& type,
                   LONG maxLength = -1, const CComVariant& defaultValue = CComVariant::Null());
    void AddRow(const CString& table, LONG taskId, std::vector<CComVariant> values);
    void AddVariable(const CString& name, const CString& value);

    std::unique_ptr<IFormServer> Open() override;

    BOOL inputed = FALSE;
    // Thrown by the next request instead of answering it (code 0: none).
    DWORD failWith = 0;
    std::vector<CString> requests;
    int opened = 0;
    int open = 0;

private:
    friend class MemoryConnection;
    Table* Find(const CString& name);
    std::vector<Table> m_tables;
    CSysVariables m_variables;
};

class RecordingHost : public IPageHost {
public:
    void ReportError(const CBPException& error) override;
    void Beep() override { ++beeps; }

    std::vector<CBPException> errors;
    // Called while an error is shown (the page as the user sees it then).
    std::function<void(const CBPException&)> whileShown;
    int beeps = 0;
};

}  // namespace pelto::testing
