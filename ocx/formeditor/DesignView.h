// CQDesignView: the design half of the form editor, a browser engine view with the page in design
// mode. The page comes from the designer's own URL scheme as UTF-8, in a private profile; every
// other request is refused and page scripts never run. A bridge in a script world of its own
// reports loads and selection changes with snapshots of the page's elements; the core's rules run
// on those snapshots (RecordingDom.h) and the bridge replays the calls they made, by node id, in
// order. Server script survives the engine through the markup guard (DesignPage.h).
//
// Waits on the page are limited to PageWaitSeconds; a wait past it throws kErrPageWait.
//
// Everything here runs on the GUI thread.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QPointer>
#include <QStringList>
#include <QWebEngineView>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ocx/formeditor/core/DesignPage.h"
#include "ocx/formeditor/core/DesignRules.h"
#include "ocx/formeditor/core/RecordingDom.h"
#include "platform/text/String.h"

class QTimer;
class QWebChannel;
class QWebEngineProfile;
class QWebEngineUrlRequestJob;

namespace lumira {

class CQDesignView;
class CDesignSchemeHandler;

// What the page's bridge script calls, in its own script world only.
class CDesignBridge : public QObject {
    Q_OBJECT
public:
    explicit CDesignBridge(CQDesignView* view);
    // After a load: the page's serialisation and the binding attributes of its elements.
    Q_INVOKABLE void loaded(const QString& serialised, const QString& bindings);
    // At a selection change: the selection, its element's outermost table and their ancestors.
    Q_INVOKABLE void selectionChanged(const QString& json);
    // The page at `path` was changed.
    Q_INVOKABLE void dirtied(const QString& path);
    // A key of the designer's own typed in the page: "undo", "redo" or "save".
    Q_INVOKABLE void command(const QString& name);

private:
    CQDesignView* m_view;
};

class CDesignInterceptor;

// A page's elements from a snapshot (the bridge's JSON) as a mirror document.
std::unique_ptr<CRecordingDocument> BuildMirror(const QJsonObject& snapshot);
// The element tree of a memory document in one canonical line (tags, attributes in order,
// texts), for comparing two documents.
QString DumpTree(pelto::MemoryElement* root);

class CQDesignView : public QWebEngineView {
    Q_OBJECT
public:
    explicit CQDesignView(QWidget* parent = nullptr);
    ~CQDesignView() override;

    // Loads a page (its text as stored) and waits until the engine has it. Throws
    // kErrPageWait.
    void SetDocumentHTML(const CString& text);
    // The page's text: as loaded while unchanged, else the engine's serialisation with the
    // server script put back. Throws kErrPageWait.
    CString GetDocumentHTML();
    // Server script blocks of the loaded page that the current page no longer holds.
    std::vector<CString> MissingBlocks();

    // The page's history since its load: each pause in editing, and each change of the
    // designer's own (EditText), is one step; Undo and Redo show the step before or after
    // (reloading the page). At most kHistorySteps steps are kept.
    static constexpr std::size_t kHistorySteps = 200;
    // Edits with less time between them make one step.
    static constexpr int kEditPauseMs = 500;
    bool CanUndo() const { return m_pending || m_at > 0; }
    bool CanRedo() const { return !m_pending && m_at + 1 < m_history.size(); }
    void Undo();
    void Redo();
    // The page's text at the last pause in editing; changes since are pending.
    const CString& LastText() const { return m_lastText; }
    bool HasPendingEdit() const { return m_pending; }
    // Changes the page's text (as its serialisation shows it, server script guarded) as one step
    // of its history; the page reloads. Throws kErrPageWait.
    void EditText(const std::function<CString(const CString&)>& edit);

    // The element the attribute pane shows (null: none) and its rows.
    IDomElement* CurrentElement() const { return m_current; }
    const std::vector<PropertyItem>& Properties() const { return m_properties; }
    // Writes an edited property; beeps when there is no current element.
    void ApplyElementProperty(const PropertyItem& item, const CString& value);
    // Element and table commands.
    bool IsCommandEnabled(UINT id) const;
    void OnCommand(UINT id);
    // Inserts markup at the caret, not when an element is selected as an object.
    void InsertHTML(const CString& markup);
    // Tables the loaded page binds (names in first use order).
    const std::vector<CString>& BoundTables() const { return m_boundTables; }
    void SetSystemVariables(std::vector<CString> variables) { m_variables = std::move(variables); }

    // For tests and benchmarks: the page's whole element tree now (DumpTree form); selecting an
    // element of the page by its id attribute (as an object for form controls, else a caret in
    // it) and waiting for the bridge to report it; requests refused so far; holding requests
    // unanswered; running the core's table command on the mirror and replaying it.
    QString PageTree();
    QJsonObject PageSnapshot();
    void SelectById(const QString& htmlId);
    // Selects the elements with these id attributes as objects, as clicks with Shift do.
    void SelectObjects(const QStringList& htmlIds);
    // A mouse press on the element with this id attribute, with or without Shift.
    void ClickObject(const QString& htmlId, bool shift);
    int RefusedRequests() const;
    void SetHoldRequests(bool hold);
    CRecordingDocument* Mirror() const { return m_mirror.get(); }
    // Runs script in the bridge's world and waits for its result.
    QVariant RunBridgeScript(const QString& script);

signals:
    void propertiesChanged();
    void boundTablesChanged();
    void commandStateChanged();
    // The page's text or its history changed (also when an edit is only pending).
    void pageChanged();
    // Undo, Redo or Save typed in the page (a command id), sent once the key's event is over.
    void commandKey(UINT id);

private:
    friend class CDesignBridge;
    void OnLoaded(const QString& serialised, const QString& bindings);
    void OnSelection(const QString& json);
    void OnDirtied(const QString& path);
    void OnChanged(const QString& path, int version, const QString& serialised);
    // Takes the pending changes into the history now.
    void Flush();
    // Loads page text the engine is given as it stands (placeholders in place); `restore` keeps
    // the history and the loaded page's record. Throws kErrPageWait.
    void Serve(const QByteArray& page, bool restore);
    // Adds a step after the current one (dropping the steps that were undone).
    void Push(std::string serialised);
    // Sends the mirror's recorded calls to the page.
    void Replay();
    void WaitForPage(const std::function<bool()>& done);
    // Runs a selecting script of the bridge; when it selected, waits for the bridge's report.
    void RunSelection(const QString& script);
    // The engine's serialisation of the page now (UTF-8); pending changes become a step of the
    // history.
    std::string Serialised();

    QWebEngineProfile* m_profile;
    CDesignSchemeHandler* m_scheme;
    CDesignInterceptor* m_interceptor;
    QWebChannel* m_channel;
    CDesignBridge* m_bridge;
    QTimer* m_pause;
    CDesignPage m_page;
    QByteArray m_served;
    int m_loadSerial = 0;
    bool m_loaded = false;
    int m_selectionSerial = 0;
    std::unique_ptr<CRecordingDocument> m_mirror;
    IDomElement* m_current = nullptr;
    int m_lastCurrentId = 0;
    bool m_objectSelected = false;
    std::vector<PropertyItem> m_properties;
    std::vector<CString> m_boundTables;
    std::vector<CString> m_variables;
    // The history: serialisations (placeholders in place), the step shown, and the last change
    // number taken from the page (older reports are stale).
    std::vector<std::string> m_history;
    std::size_t m_at = 0;
    int m_version = 0;
    bool m_pending = false;
    bool m_restoring = false;
    CString m_lastText;
};

}  // namespace lumira
