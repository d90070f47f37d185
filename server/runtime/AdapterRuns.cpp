/*
 * Turns an adapter step into a job that can run later without the request's connection.
 * PrepareAdapter works on its own copy of the node, fills in or loads whatever needs the
 * connection, and packs the results into a closure that it queues in rt.adapters under the node's
 * name. The closures capture by value, but env holds the profile as a pointer, so the runtime
 * environment must outlive the queued jobs. The transfers themselves are done by the functions of
 * DataAdapters.
 */
#include "server/runtime/AdapterRuns.h"

#include <map>
#include <memory>

#include "server/definitions/AdapterCredentials.h"
#include "server/definitions/FormData.h"
#include "server/directory/TextTemplate.h"
#include "server/runtime/DataAdapters.h"
#include "server/runtime/Task.h"
#include "server/sql/ServerFiles.h"

namespace tessaron::server {
namespace {

// Removes the file when it goes out of scope.
class TempFile {
public:
    explicit TempFile(CString path) : m_path(std::move(path)) {}
    ~TempFile() { RemoveFile(m_path); }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

private:
    CString m_path;
};

CString FolderText(const std::filesystem::path& folder) {
    return CString::FromUtf8(folder.string());
}

// The task's values of every table the map names, read now (on the worker, inside the request).
std::map<std::u16string, FormValues> LoadMappedTables(Connection& conn, const CStringArray& sources,
                                                      LONG taskId) {
    // Keys are lower-cased here and again at the lookup, so Orders and ORDERS reach the same
    // entry. A table without rows still gets an entry, holding an empty list.
    std::map<std::u16string, FormValues> tables;
    for (const CString& table : AdapterTables(sources)) {
        CFormFields rows;
        rows.OpenForTask(conn, table, taskId);
        FormValues values;
        for (const CFormField& f : rows) values.push_back(f);
        CString key = table;
        key.MakeLower();
        tables[key.Str()] = std::move(values);
    }
    return tables;
}

}  // namespace

void PrepareAdapter(RuntimeCall& rt, const CNode& stepNode, const CBTask& task) {
    // The passwords are opened in this copy only; the caller's node keeps them as stored.
    CNode node = stepNode;
    OpenCredentials(rt.env.home, node);

    AdapterEnvironment env;
    env.tempFolder = FolderText(rt.env.home / "Temp");
    env.attachmentFolder = FolderText(rt.env.home / "Attachments" / TaskFolderName(task.TASK_ID));
    env.limits = rt.env.adapterLimits;
    env.profile = &rt.env.profile;

    std::function<void()> run;
    switch (node.GetADType()) {
        case kAdapterXml: {
            const CString xml = CTextTemplate(node.GetXMLADXMLBody(), TemplateTarget::Xml)
                                    .Fill(rt.slot, rt.conn, rt.taskServices, nullptr, nullptr,
                                          &task, nullptr, nullptr, nullptr);
            const CString fileName = CTextTemplate(node.GetXMLADTagFileName(), TemplateTarget::Text)
                                         .Fill(rt.slot, rt.conn, rt.taskServices, nullptr, nullptr,
                                               &task, nullptr, nullptr, nullptr);
            run = [node, env, xml, fileName] {
                CString path, name;
                try {
                    SaveTextToTempFile(env.tempFolder, xml, CString(u"xml"), path, name);
                } catch (...) {
                    if (!path.IsEmpty()) RemoveFile(path);  // a file written in part
                    throw;
                }
                // Created only once the save has succeeded, since the path is not known earlier.
                // It removes the file after the upload, also when the upload throws.
                const TempFile remove(path);
                FtpUploadFile(node.GetXMLADFTPServer(), node.GetXMLADFTPUID(),
                              node.GetXMLADFTPPWD(), path, node.GetXMLADTagDir(), fileName,
                              env.limits);
            };
            break;
        }
        case kAdapterWeb:
        case kAdapterDb: {
            CStringArray sources, targets;
            if (node.GetADType() == kAdapterWeb) {
                node.GetWebADFieldsMap(sources, targets);
            } else {
                node.GetDBADFieldsMap(sources, targets);
            }
            // The map's left parts alone decide what to read; the run function parses the map
            // again to rename the fields. The shared pointer lets copies of env and of the closure
            // use one read-only set of values.
            auto tables = std::make_shared<const std::map<std::u16string, FormValues>>(
                LoadMappedTables(rt.conn, sources, task.TASK_ID));
            env.loadTaskFields = [tables](const CString& table) {
                CString key = table;
                key.MakeLower();
                const auto it = tables->find(key.Str());
                return it == tables->end() ? FormValues() : it->second;
            };
            const bool web = node.GetADType() == kAdapterWeb;
            run = [node, env, web] {
                if (web) {
                    RunWebAdapter(node, env);
                } else {
                    RunDbAdapter(node, env);
                }
            };
            break;
        }
        case kAdapterFile:
            // The task is copied because the caller's reference may be gone by the time the job
            // runs.
            run = [node, env, task = CBTask(task)] { RunFileAdapter(node, task, env); };
            break;
        default:
            // Returns before the push, so that no empty function is queued.
            return;
    }
    rt.adapters.push_back({node.NODE_NodeName, std::move(run)});
}

}  // namespace tessaron::server
