// The link between the records' message catalogs and the event log, kept out of the records
// library so that it builds without the event log (the browser's build of the form control).
#include <memory>
#include <string>
#include <vector>

#include "foundation/records/BPException.h"
#include "platform/log/EventLog.h"

namespace tessaron {

void UseMessageCatalogBeside(const std::filesystem::path& programFolder) {
    CBPException::ms_strMsgFile = CString::FromUtf8((programFolder / "message.dll").string());
    std::shared_ptr<const MessageCatalog> catalog = CatalogFor(CBPException::ms_strMsgFile);
    SetEventTextSource([catalog](DWORD id, const std::vector<std::string>& inserts) {
        std::vector<MessageInsert> values;
        for (const std::string& s : inserts) values.emplace_back(CString::FromUtf8(s));
        const auto text = catalog->Text(id, 0, values);
        if (!text) return std::string();
        std::string out = text->ToUtf8();
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
        return out;
    });
}

}  // namespace tessaron
