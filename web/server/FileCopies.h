// The tier's own copies of stored forms and reports beneath its home (Forms/, Reports/), brought
// up to date from kaServer before they are read, and the file-name rules of the routes that read
// them or a task's attachment.
//
// Thread-safety: a FileCopies object is safe to use from several threads: one download at a time,
// and no copy is read while it is being written.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include "foundation/client/BPConnection.h"
#include "foundation/client/Report.h"
#include "platform/text/String.h"

namespace tessaron::web {

// One path component: not empty, not "." or "..", no separator or control character.
bool IsPlainName(const CString& name);

// The tier's own copy `relative` beneath `folder`, opened with no symbolic link followed (a link
// planted in the tier's home is not read through); at most 16 MB. `ok` false when it cannot be
// read.
std::string ReadCopyBeneath(const std::filesystem::path& folder, const std::string& relative,
                            bool& ok);

class FileCopies {
public:
    // `home`: the tier's home folder (WebConfig::home).
    explicit FileCopies(std::filesystem::path home) : m_home(std::move(home)) {}

    // The copy of the stored form `name`, brought up to date; false when the server has none.
    // `changed` tells that the copy was downloaded anew.
    bool ReadForm(const client::CBPConnection& connection, const CString& name, std::string& text,
                  bool& changed);
    // True when the stored form binds tables (fields it posts, grids), read from its copy; false
    // for a name that is no plain form file or a form the server does not have.
    bool FormBindsTables(const client::CBPConnection& connection, const CString& name);
    // The copy of a listed report (its category set), brought up to date; false when it cannot
    // be read.
    bool ReadReport(const client::CBPConnection& connection, const client::CReport& report,
                    std::string& text);

private:
    const std::filesystem::path m_home;
    std::mutex m_mutex;                       // downloads into the copies, one at a time
    std::map<std::string, bool> m_formBinds;  // FormBindsTables by form file, under m_mutex
};

}  // namespace tessaron::web
