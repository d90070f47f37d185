// CServerInfo: what the server reports about itself (database server, machine, login settings),
// and the update of the login settings (3, 4 and 5) it carries back.
#pragma once

#include "foundation/records/Records.h"
#include "platform/db/Database.h"
#include "platform/text/String.h"

namespace tessaron::server {

inline constexpr char16_t kProductText[] = u"Tessaron Workflow Server";
inline constexpr char16_t kProductVersion[] = u"3.0";

class CServerInfo : public CBServerInfo {
public:
    CServerInfo() = default;
    // Fills every field; `programFolder` is the server home (the folder of Attachments, Forms,
    // Reports and Temp).
    CServerInfo(int slot, tessaron::Connection& conn, const CString& programFolder);

    // Writes settings 3 (the flags in unsigned decimal), 4 and 5 from the record.
    void Update(int slot, tessaron::Connection& conn);
};

// The operating-system text of the machine ("Linux 6.1.0-13-amd64 #1 SMP ... x86_64").
CString OperatingSystemText();
// The name of the connection's database.
CString DatabaseNameOf(Connection& conn);

}  // namespace tessaron::server
