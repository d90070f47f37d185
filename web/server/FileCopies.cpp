/*
 * Refreshes local copies of forms and reports from the server and reads them back under a size
 * limit. ReadForm and ReadReport each hold the one mutex from the update check to the end of the
 * read, so forms and reports wait for each other. FormBindsTables builds on ReadForm, parses the
 * text and remembers its answer per form file.
 */
#include "web/server/FileCopies.h"

#include "foundation/client/Form.h"
#include "platform/fs/BeneathFolder.h"
#include "web/formcontrol/core/PageModel.h"
#include "web/formcontrol/html/HtmlDocument.h"

namespace tessaron::web {

namespace fs = std::filesystem;

bool IsPlainName(const CString& name) {
    if (name.IsEmpty() || name == u"." || name == u"..") return false;
    for (int i = 0; i < name.GetLength(); ++i) {
        const char16_t ch = name[i];
        if (ch == u'/' || ch == u'\\' || ch < 0x20 || ch == 0x7F) return false;
    }
    return true;
}

std::string ReadCopyBeneath(const fs::path& folder, const std::string& relative, bool& ok) {
    ok = false;
    int error = 0;
    const auto beneath = BeneathFolder::Open(folder, &error);
    if (!beneath) return std::string();
    const FileDescriptor fd =
        beneath->OpenFor(relative, FileUse::kRead, OpenWait::kNonBlocking, &error);
    if (!fd.Valid()) return std::string();
    const auto status = StatusOf(fd, &error);
    // Checked before the buffer is allocated; a file of exactly 16,777,216 bytes (16 << 20) still
    // passes. Anything but a regular file, such as a folder or a pipe, is refused.
    if (!status || !status->regular || status->size > (16u << 20)) return std::string();
    std::string text(static_cast<size_t>(status->size), '\0');
    const auto read = ReadAt(fd, 0, text.data(), text.size(), &error);
    if (!read) return std::string();
    // The read may return fewer bytes than asked for; without this cut the text would end in zero
    // bytes.
    text.resize(*read);
    ok = true;
    return text;
}

bool FileCopies::ReadForm(const client::CBPConnection& connection, const CString& name,
                          std::string& text, bool& changed) {
    const client::CForm form(name);
    const fs::path folder = m_home / "Forms";
    changed = false;
    std::lock_guard<std::mutex> lock(m_mutex);
    std::error_code ec;
    fs::create_directories(folder, ec);
    const CString local = CString::FromUtf8(folder.string());
    int exists = 0;
    if (form.IsNeedUpdate(connection, local, &exists)) {
        // Returning here keeps an older local copy from being read for a form the server does not
        // have.
        if (!exists) return false;
        client::CForm(form).Download(connection, local);
        changed = true;
    }
    bool ok = false;
    text = ReadCopyBeneath(folder, name.ToUtf8(), ok);
    return ok;
}

bool FileCopies::FormBindsTables(const client::CBPConnection& connection, const CString& name) {
    if (!IsPlainName(name) || client::CForm(name).GetFileName() != name) return false;
    std::string text;
    bool changed = false;
    if (!ReadForm(connection, name, text, changed)) return false;
    const std::string key = name.ToUtf8();
    {
        // ReadForm has released m_mutex by now. std::mutex is not recursive, so calling ReadForm
        // with the lock held would break; keep the two locked sections apart.
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto known = m_formBinds.find(key);
        if (!changed && known != m_formBinds.end()) return known->second;
    }
    // What the form control would post: the fields with a data tag and the grids' rows.
    const auto document = pelto::ParseHtmlDocument(text);
    const pelto::CFormPageModel model =
        pelto::ComputePageModel(*document, CString(), pelto::CSysVariables());
    const bool binds = !model.tagNames.empty() || model.gridTables.GetSize() > 0;
    // Parsing above runs without the lock, so other copies can be read meanwhile.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_formBinds[key] = binds;
    return binds;
}

bool FileCopies::ReadReport(const client::CBPConnection& connection, const client::CReport& report,
                            std::string& text) {
    const fs::path folder = m_home / "Reports";
    std::lock_guard<std::mutex> lock(m_mutex);
    std::error_code ec;
    fs::create_directories(folder, ec);
    const CString local = CString::FromUtf8(folder.string());
    // The caller's report is const, so the update check and download work on a copy.
    client::CReport copy = report;
    if (copy.IsNeedUpdate(connection, local)) copy.Download(connection, local);
    bool ok = false;
    text = ReadCopyBeneath(folder, report.Cat.ToUtf8() + "/" + report.FileName.ToUtf8(), ok);
    return ok;
}

}  // namespace tessaron::web
