// The data adapters of adapter nodes: an XML file built from a template and uploaded by FTP, the
// task's attachments uploaded by FTP, the form data posted to a web address, and the form data
// inserted into another database. Their settings are the node's (NODE_SPM1 the type, NODE_SPM2 the
// connection text, NODE_SPM3 the folder, NODE_SPM4 the file name, NODE_TPM1 the body or field
// map); the task's form values come from a loader the runtime passes in.
//
// Every transfer has connect and total time-outs and blocks the calling thread until it ends:
// the runtime runs adapters off the worker thread. The XML adapter's temporary file is removed
// whatever happens. No error text holds a connection text, a password or a URL's query.
#pragma once

#include <functional>
#include <vector>

#include "foundation/protocol/ErrorCodes.h"
#include "foundation/records/Records.h"
#include "platform/config/Profile.h"
#include "platform/db/Database.h"
#include "platform/inet/Transfer.h"
#include "platform/text/String.h"
#include "server/definitions/FormData.h"
#include "server/directory/TaskServices.h"

namespace tessaron::server {

// Adapter types of NODE_SPM1.
inline constexpr int kAdapterXml = 1;
inline constexpr int kAdapterWeb = 2;
inline constexpr int kAdapterDb = 3;
inline constexpr int kAdapterFile = 4;

using FormValues = std::vector<CBFormField>;

// What an adapter needs beyond the node and the task.
struct AdapterEnvironment {
    CString tempFolder;        // the server's Temp folder
    CString attachmentFolder;  // the task's attachment folder
    inet::TransferLimits limits;
    const Profile* profile = nullptr;  // the data sources of the database adapter
    // Every column of the table with its value in the task's row, named "table.column".
    std::function<FormValues(const CString& table)> loadTaskFields;
};

// The text as the web adapter encodes it: UTF-8 bytes, letters and * @ - _ . / as they are, every
// other byte (digits included) as %XX with upper-case hexadecimal digits.
CString UrlEncode(const CString& text);
void PercentEncodeByte(BYTE byte, CString& out);
// "name=value" pairs (the values' texts) joined by "&", both sides encoded.
CString UrlEncodedForm(const FormValues& fields);

// The distinct tables ("table" of "table.column", without regard to case) in order of first
// mention; names without a table are skipped.
CStringArray AdapterTables(const CStringArray& names);
// The loaded fields that the map names (without regard to case), in load order, each renamed to
// its pair's right part.
FormValues MapAdapterFields(const CStringArray& sources, const CStringArray& targets,
                            const FormValues& loaded);

// One FTP upload; raises the FTP codes above (kErrFileRead when the local file cannot be read).
void FtpUploadFile(const CString& server, const CString& user, const CString& password,
                   const CString& localPath, const CString& folder, const CString& fileName,
                   const inet::TransferLimits& limits = {});
// One form post; any status from 300 up is a failure (the HTTP codes above).
void HttpPostForm(const CString& url, const FormValues& fields,
                  const inet::TransferLimits& limits = {});

// The connection string of the database adapter's connection text: "DSN=name;uid=..;pwd=.."
// names a data source of the profile's section TessaronDataSources (uid and pwd are added when
// the data source has no Uid or Pwd of its own); a text without DSN is a connection string.
CString AdapterConnectionString(const CString& connectionText, const Profile& profile);
// Inserts every row of every table the fields name, the tables' columns read from `conn`;
// raises the value codes above or the database's error.
void InsertAdapterRows(Connection& conn, const FormValues& fields);

void RunXmlAdapter(int slot, Connection& conn, TaskServices& tasks, const CBNode& node,
                   const CBTask& task, const AdapterEnvironment& env);
void RunFileAdapter(const CBNode& node, const CBTask& task, const AdapterEnvironment& env);
void RunWebAdapter(const CBNode& node, const AdapterEnvironment& env);
void RunDbAdapter(const CBNode& node, const AdapterEnvironment& env);
// Runs the adapter of the node's type; a node of no adapter type runs nothing.
void RunAdapter(int slot, Connection& conn, TaskServices& tasks, const CBNode& node,
                const CBTask& task, const AdapterEnvironment& env);

}  // namespace tessaron::server
