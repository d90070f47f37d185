/*
 * Shows a form page in a web engine view for editing, while property and table commands work on a
 * C++ mirror of the selected part. Serve loads a text under a new lumira:/page/N address, and the
 * injected script reports back through CDesignBridge. A selection report builds a new mirror;
 * commands edit it, and Replay sends the recorded changes to the page. Changes of the page are
 * fetched as text by Serialised and stored by OnChanged in the history that Undo and Redo serve
 * again. Calls that need the page's answer wait in a nested event loop and throw CBPException when
 * time runs out.
 */
#include "ocx/formeditor/DesignView.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlSchemeHandler>
#include <algorithm>
#include <atomic>

#include "ocx/formeditor/Dialogs.h"
#include "ocx/formeditor/Lumira.h"
#include "ocx/formeditor/core/FormControlMarkup.h"

namespace lumira {

namespace {

// One line of text as a picture, for the design page's guides.
QByteArray PanelGuide(const QString& text) {
    // The text is escaped because it lands inside XML: a bare ampersand or angle bracket in it
    // would make the picture unreadable.
    return QStringLiteral(
               "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"800\" height=\"20\">"
               "<text x=\"0\" y=\"14\" font-family=\"sans-serif\" font-size=\"12\" "
               "fill=\"#5a6270\">%1</text></svg>")
        .arg(text.toHtmlEscaped())
        .toUtf8();
}

// The bridge's script, in its own world: node ids, snapshots, selection reports, the replay of
// the core's calls, insertion at the caret and the page's serialisation.
const char* const kBridgeScript = R"JS(
(function () {
  'use strict';
  const ids = new WeakMap();
  const nodes = new Map();
  let next = 1;
  let objects = [];
  let bridge = null;
  function idOf(n) {
    let i = ids.get(n);
    if (!i) { i = next++; ids.set(n, i); nodes.set(i, n); }
    return i;
  }
  function attrs(e) {
    const out = [];
    for (const a of e.attributes) out.push([a.name, a.value]);
    return out;
  }
  function snap(e) {
    const o = {id: idOf(e), tag: e.tagName, attrs: attrs(e), children: []};
    for (const c of e.childNodes) {
      if (c.nodeType === 1) o.children.push(snap(c));
      else if (c.nodeType === 3) o.children.push(c.data);
    }
    return o;
  }
  // The element, its outermost table and their ancestors (without their other children).
  function around(anchor) {
    if (!anchor || anchor === document.body || anchor === document.documentElement)
      return {next: next, chain: [], tree: null};
    let root = anchor;
    for (let p = anchor; p; p = p.parentElement) if (p.tagName === 'TABLE') root = p;
    const chain = [];
    for (let p = root.parentElement; p; p = p.parentElement)
      chain.unshift({id: idOf(p), tag: p.tagName, attrs: attrs(p), children: []});
    const tree = snap(root);
    return {next: next, chain: chain, tree: tree};
  }
  function serialise() {
    let s = '';
    for (const n of document.childNodes) {
      if (n.nodeType === 10) {
        s += '<!DOCTYPE ' + n.name + (n.publicId ? ' PUBLIC "' + n.publicId + '"' : '') +
             (n.systemId ? (n.publicId ? ' "' : ' SYSTEM "') + n.systemId + '"' : '') + '>';
      } else if (n.nodeType === 8) {
        s += '<!--' + n.data + '-->';
      } else if (n.nodeType === 1) {
        s += n.outerHTML;
      }
    }
    return s;
  }
  function report() {
    if (!bridge) return;
    let parent = null;
    if (!objects.length) {
      const s = document.getSelection();
      if (s && s.rangeCount) {
        let n = s.getRangeAt(0).commonAncestorContainer;
        if (n && n.nodeType !== 1) n = n.parentElement;
        parent = n;
      }
    }
    const anchor = objects.length ? objects[0] : parent;
    const r = around(objects.length > 1 ? document.body : anchor);
    if (objects.length > 1) {
      let common = objects[0].parentElement;
      while (common && !objects.every(o => common.contains(o))) common = common.parentElement;
      Object.assign(r, around(common));
    }
    r.parent = parent ? idOf(parent) : 0;
    r.objects = objects.map(idOf);
    bridge.selectionChanged(JSON.stringify(r));
  }
  const kObjects = 'input,select,textarea,button,img';
  // The objects are outlined by a sheet adopted by the document: it is no part of the page's
  // markup, so the serialisation never holds it. Each object is named by its path of child
  // positions from the root.
  const marks = new CSSStyleSheet();
  // Guides, in the same way no part of the markup: where the page's form lies (the fields a page
  // posts belong inside it) and where the task panel of the browser form control will show.
  const guides = new CSSStyleSheet();
  guides.replaceSync(
      "form { display: block; outline: 1px dashed #7f9db9; outline-offset: 1px; " +
      "min-height: 1.6em; }\n" +
      "form::before { content: 'form ' attr(name); display: block; color: #7f9db9; " +
      "font: 10px sans-serif; }\n" +
      "object[classid] { display: block; box-sizing: border-box; width: 100%; height: 28px; " +
      "border: 1px dashed #9a9a9a; " +
      "background: #eef0f4 url('lumira:/guide/panel.svg') no-repeat 6px center; }");
  document.adoptedStyleSheets = [...document.adoptedStyleSheets, guides, marks];
  function pathOf(e) {
    let s = '';
    for (; e && e !== document.documentElement; e = e.parentElement)
      s = ' > :nth-child(' + (Array.prototype.indexOf.call(e.parentElement.children, e) + 1) +
          ')' + s;
    return ':root' + s;
  }
  function mark() {
    const live = objects.filter(o => o.isConnected);
    marks.replaceSync(live.length ? live.map(pathOf).join(',\n') +
                      ' { outline: 1px dashed #316ac5 !important; outline-offset: 1px; }' : '');
  }
  function setObjects(list) {
    objects = list;
    mark();
    report();
  }
  // A click on a form control selects it as an object; with Shift or Ctrl it joins the objects
  // selected already (or leaves them when it was one). A click elsewhere ends the object
  // selection and the caret follows.
  document.addEventListener('mousedown', e => {
    const t = e.target && e.target.closest ? e.target.closest(kObjects) : null;
    if (!t) {
      // The caret may land where it was: the end of the objects is reported all the same, once
      // the press has placed the caret (the page runs no timers).
      if (objects.length) {
        objects = [];
        mark();
        document.addEventListener('mouseup', report, {once: true, capture: true});
      }
      return;
    }
    e.preventDefault();
    if ((e.shiftKey || e.ctrlKey) && objects.length)
      setObjects(objects.includes(t) ? objects.filter(o => o !== t) : objects.concat([t]));
    else setObjects([t]);
  }, true);
  document.addEventListener('selectionchange', () => { if (!objects.length) report(); });
  function replay(changes) {
    for (const c of changes) {
      const n = nodes.get(c.node);
      if (!n) continue;
      try {
        switch (c.op) {
          case 'setAttribute': n.setAttribute(c.name, c.value); break;
          case 'removeAttribute': n.removeAttribute(c.name); break;
          case 'setStyle':
            if (c.value === '') n.style.removeProperty(c.name);
            else n.style.setProperty(c.name, c.value);
            break;
          case 'insertRow': case 'insertCell': {
            const made = c.op === 'insertRow' ? n.insertRow(c.index) : n.insertCell(c.index);
            ids.set(made, c.created); nodes.set(c.created, made);
            next = Math.max(next, c.created + 1);
            break;
          }
          case 'deleteRow': n.deleteRow(c.index); break;
          case 'deleteCell': n.deleteCell(c.index); break;
        }
      } catch (err) { /* the mirror refused nothing the page would accept */ }
    }
    mark();
  }
  // An element goes in at the caret; a caret outside the page's form is moved to the form's end
  // first, so that the field is posted with the form.
  function insert(markup) {
    if (objects.length) return false;
    const form = document.querySelector('form');
    const s = document.getSelection();
    if (form && s) {
      const inside = s.rangeCount && form.contains(s.getRangeAt(0).commonAncestorContainer);
      if (!inside) {
        const range = document.createRange();
        range.selectNodeContents(form);
        range.collapse(false);
        s.removeAllRanges();
        s.addRange(range);
      }
    }
    return document.execCommand('insertHTML', false, markup);
  }
  // Changes of the page (typing, inserts, the core's replayed edits) are told as they come, with
  // a rising number; take hands the page's serialisation over, saying whether it changed since
  // the last one taken. The page runs no timers: the designer waits for a pause itself.
  let dirty = false;
  let version = 0;
  function take() {
    const was = dirty;
    dirty = false;
    return {path: location.pathname, version: version, text: serialise(), dirty: was};
  }
  new MutationObserver(() => {
    ++version;
    dirty = true;
    if (bridge) bridge.dirtied(location.pathname);
  }).observe(document.documentElement,
             {subtree: true, childList: true, attributes: true, characterData: true});
  // Undo, Redo and Save keys go to the designer, which keeps the page's history itself.
  document.addEventListener('keydown', e => {
    if (!(e.ctrlKey || e.metaKey) || e.altKey || !bridge) return;
    const key = e.key.toLowerCase();
    if (key === 'z' && !e.shiftKey) bridge.command('undo');
    else if (key === 'y' || (key === 'z' && e.shiftKey)) bridge.command('redo');
    else if (key === 's') bridge.command('save');
    else return;
    e.preventDefault();
    e.stopPropagation();
  }, true);
  // Elements selected as objects by their id attributes.
  function selectObjects(htmlIds) {
    const list = htmlIds.map(i => document.getElementById(i));
    if (list.some(e => !e)) return false;
    setObjects(list);
    return true;
  }
  function selectById(htmlId) {
    const e = document.getElementById(htmlId);
    if (!e) return false;
    if (e.matches(kObjects)) { setObjects([e]); return true; }
    objects = [];
    mark();
    const range = document.createRange();
    range.selectNodeContents(e);
    range.collapse(true);
    const s = document.getSelection();
    s.removeAllRanges();
    s.addRange(range);
    report();
    return true;
  }
  window.lumira = {
    serialise: serialise,
    snapshot: () => JSON.stringify({next: next, chain: [], tree: snap(document.documentElement)}),
    replay: json => replay(JSON.parse(json)),
    insert: insert,
    take: take,
    selectById: selectById,
    selectObjects: selectObjects,
  };
  document.designMode = 'on';
  new QWebChannel(qt.webChannelTransport, channel => {
    bridge = channel.objects.bridge;
    // The binding attributes of every element, in document order, for the bound-table scan.
    const bindings = [];
    for (const e of document.getElementsByTagName('*')) {
      const src = e.getAttribute('formdatasrc'), tag = e.getAttribute('formdatatag');
      if (src !== null || tag !== null) bindings.push([src || '', tag || '']);
    }
    bridge.loaded(serialise(), JSON.stringify(bindings));
  });
})();
)JS";

// These names are the cases of the script's replay switch and must match them letter for letter,
// since a name the switch lacks is passed over there without an error. The empty string for a
// value outside the enumeration is such a name.
const char* OpName(DomChange::Op op) {
    switch (op) {
        case DomChange::Op::kSetAttribute:
            return "setAttribute";
        case DomChange::Op::kRemoveAttribute:
            return "removeAttribute";
        case DomChange::Op::kSetStyle:
            return "setStyle";
        case DomChange::Op::kInsertRow:
            return "insertRow";
        case DomChange::Op::kDeleteRow:
            return "deleteRow";
        case DomChange::Op::kInsertCell:
            return "insertCell";
        case DomChange::Op::kDeleteCell:
            return "deleteCell";
    }
    return "";
}

// Reads what the script's snap wrote, going down recursively: a string child is text, an object
// child is an element. ids records the page's number for each element, and by that number the
// recorded edits later name the node to the page.
pelto::MemoryElement* BuildElement(pelto::MemoryDocument& doc, const QJsonObject& o,
                                   std::map<pelto::MemoryElement*, int>& ids) {
    pelto::MemoryElement* e = doc.Create(FromQString(o.value(QLatin1String("tag")).toString()));
    ids[e] = o.value(QLatin1String("id")).toInt();
    // Attributes come as an array of name and value pairs, which keeps the page's order; the keys
    // of a JSON object would come back sorted.
    for (const QJsonValue a : o.value(QLatin1String("attrs")).toArray()) {
        const QJsonArray pair = a.toArray();
        e->setAttribute(FromQString(pair.at(0).toString()), FromQString(pair.at(1).toString()));
    }
    for (const QJsonValue c : o.value(QLatin1String("children")).toArray()) {
        if (c.isString()) {
            e->AppendText(FromQString(c.toString()));
        } else {
            e->appendChild(BuildElement(doc, c.toObject(), ids));
        }
    }
    return e;
}

// Writes one line without spaces of its own, so that two trees can be compared as strings. A P
// element with class a and the text Hi gives P[class=a;]{"Hi"}.
void DumpInto(pelto::MemoryElement* e, QString& out) {
    out += ToQString(e->Tag());
    out += QLatin1Char('[');
    for (const auto& [name, value] : e->Attributes())
        out += ToQString(name) + QLatin1Char('=') + ToQString(value) + QLatin1Char(';');
    out += QLatin1String("]{");
    for (const pelto::MemoryElement::Node& n : e->Nodes()) {
        if (n.element != nullptr) {
            DumpInto(n.element, out);
        } else {
            out += QLatin1Char('"') + ToQString(n.text) + QLatin1Char('"');
        }
    }
    out += QLatin1Char('}');
}

// A text as a script's string literal.
QString JsString(const QString& text) {
    // The JSON writer does the escaping: the text is wrapped in a one-element array, and the
    // array's first and last characters, the brackets, are cut off. The text a"b becomes ["a\"b"]
    // and then "a\"b", quotes included, so callers add none.
    return QString::fromUtf8(
        QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact).mid(1).chopped(1));
}

}  // namespace

// Builds the document from a report of the script: chain holds the ancestors from the outermost
// inwards, without their other children, and tree the element with all it contains. A chain of
// HTML and BODY with a TABLE as tree gives HTML, BODY in it, TABLE in that. PageSnapshot sends an
// empty chain, and then the tree is the root. With neither, no root is set.
std::unique_ptr<CRecordingDocument> BuildMirror(const QJsonObject& snapshot) {
    auto doc = std::make_unique<pelto::MemoryDocument>();
    std::map<pelto::MemoryElement*, int> ids;
    pelto::MemoryElement* top = nullptr;
    pelto::MemoryElement* bottom = nullptr;
    for (const QJsonValue link : snapshot.value(QLatin1String("chain")).toArray()) {
        pelto::MemoryElement* e = BuildElement(*doc, link.toObject(), ids);
        if (bottom != nullptr) bottom->appendChild(e);
        if (top == nullptr) top = e;
        bottom = e;
    }
    const QJsonValue tree = snapshot.value(QLatin1String("tree"));
    if (tree.isObject()) {
        pelto::MemoryElement* root = BuildElement(*doc, tree.toObject(), ids);
        if (bottom != nullptr) bottom->appendChild(root);
        if (top == nullptr) top = root;
    }
    if (top != nullptr) doc->SetRoot(top);
    // Building the tree goes through the same calls as editing it, so the call record is emptied
    // before the document is handed over.
    doc->ResetCalls();
    // The document moves as a pointer, so the element addresses used as keys in ids stay valid.
    // The page's next free number goes along because new rows and cells need numbers the page has
    // not given out.
    return std::make_unique<CRecordingDocument>(std::move(doc), std::move(ids),
                                                snapshot.value(QLatin1String("next")).toInt());
}

QString DumpTree(pelto::MemoryElement* root) {
    QString out;
    if (root != nullptr) DumpInto(root, out);
    return out;
}

// ---- the bridge, the scheme and the refusal of every other request ---------------------------

class CDesignSchemeHandler : public QWebEngineUrlSchemeHandler {
public:
    explicit CDesignSchemeHandler(CQDesignView* view) : QWebEngineUrlSchemeHandler(view) {}
    // With hold set a request is kept without an answer until Release fails it. The entries are
    // QPointers because the engine may delete a job while it waits.
    void requestStarted(QWebEngineUrlRequestJob* job) override {
        if (hold) {
            held.push_back(job);
            return;
        }
        Answer(job);
    }
    // Knows two addresses, the guide picture and the page now served. Anything else fails as not
    // found, such as a relative picture in the page or the address of an earlier page.
    void Answer(QWebEngineUrlRequestJob* job) {
        if (job->requestUrl().path() == QLatin1String(kPanelGuide)) {
            // The buffer is a child of the job, so it lives as long as the reply is read and goes
            // with it.
            auto* buffer = new QBuffer(job);
            buffer->setData(panelGuide);
            job->reply(QByteArrayLiteral("image/svg+xml"), buffer);
            return;
        }
        if (job->requestUrl().path() != path) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        auto* buffer = new QBuffer(job);
        buffer->setData(page);
        job->reply(QByteArrayLiteral("text/html;charset=utf-8"), buffer);
    }
    // Fails the held jobs instead of answering them; those the engine has deleted meanwhile have
    // become null and are skipped.
    void Release() {
        for (const QPointer<QWebEngineUrlRequestJob>& job : held) {
            if (job) job->fail(QWebEngineUrlRequestJob::RequestAborted);
        }
        held.clear();
    }
    // The picture that names the task panel where the control's object lies.
    static constexpr char kPanelGuide[] = "/guide/panel.svg";
    // Serve sets path and page together before each load, so that an address goes with its own
    // text.
    QString path;
    QByteArray page;
    QByteArray panelGuide;
    bool hold = false;
    std::vector<QPointer<QWebEngineUrlRequestJob>> held;
};

class CDesignInterceptor : public QWebEngineUrlRequestInterceptor {
public:
    explicit CDesignInterceptor(QObject* parent) : QWebEngineUrlRequestInterceptor(parent) {}
    void interceptRequest(QWebEngineUrlRequestInfo& info) override {
        // The page and the guide picture have the lumira scheme and pass. A request with another
        // scheme, say a picture on a web server, is blocked and counted.
        if (info.requestUrl().scheme() == QLatin1String("lumira")) return;
        info.block(true);
        ++refused;
    }
    std::atomic<int> refused{0};
};

namespace {
class CDesignPageObject : public QWebEnginePage {
public:
    using QWebEnginePage::QWebEnginePage;

protected:
    // Keeps the view on the served page: a link to another scheme is not followed, and frames
    // inside the page are not loaded even with the lumira scheme.
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override {
        return isMainFrame && url.scheme() == QLatin1String("lumira");
    }
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int,
                                  const QString&) override {}
};
}  // namespace

CDesignBridge::CDesignBridge(CQDesignView* view) : QObject(view), m_view(view) {}

// The script calls loaded, selectionChanged, dirtied and command by these names through the web
// channel, so a rename here needs the same change in the script.
void CDesignBridge::loaded(const QString& serialised, const QString& tree) {
    m_view->OnLoaded(serialised, tree);
}

void CDesignBridge::selectionChanged(const QString& json) {
    m_view->OnSelection(json);
}

void CDesignBridge::dirtied(const QString& path) {
    m_view->OnDirtied(path);
}

// A name other than the three gives 0 and is dropped. The queued call has the view as its context
// object, so it is discarded if the view is destroyed before its turn.
void CDesignBridge::command(const QString& name) {
    const UINT id = name == QLatin1String("undo")   ? UINT{kCommandUndo}
                    : name == QLatin1String("redo") ? UINT{kCommandRedo}
                    : name == QLatin1String("save") ? UINT{kCommandSave}
                                                    : 0U;
    if (id == 0) return;
    // Not inside the page's call: the command may wait on the page itself.
    QMetaObject::invokeMethod(
        m_view, [view = m_view, id] { emit view->commandKey(id); }, Qt::QueuedConnection);
}

// ---- view ------------------------------------------------------------------------------------

CQDesignView::CQDesignView(QWidget* parent)
    : QWebEngineView(parent),
      m_profile(new QWebEngineProfile(this)),
      m_scheme(new CDesignSchemeHandler(this)),
      m_interceptor(new CDesignInterceptor(this)),
      m_channel(new QWebChannel(this)),
      m_bridge(new CDesignBridge(this)),
      m_pause(new QTimer(this)) {
    // Single shot: OnDirtied starts the timer again at each change, so it fires once, after
    // kEditPauseMs without a further change.
    m_pause->setSingleShot(true);
    m_pause->setInterval(kEditPauseMs);
    connect(m_pause, &QTimer::timeout, this, [this] {
        try {
            Flush();
        } catch (const CBPException&) {
            // The page did not answer: the edits stay pending until the next look at the page.
        }
    });
    m_scheme->panelGuide = PanelGuide(ToQString(LoadFormString(text::kTaskPanel)));
    // Handler and interceptor are in place before the page is made with this profile, so its first
    // load already goes through them.
    m_profile->installUrlSchemeHandler("lumira", m_scheme);
    m_profile->setUrlRequestInterceptor(m_interceptor);
    m_profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    m_profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    auto* page = new CDesignPageObject(m_profile, this);
    QWebEngineSettings* settings = page->settings();
    // Page scripts never run: only the bridge's own world has script.
    settings->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    m_channel->registerObject(QStringLiteral("bridge"), m_bridge);
    // The channel and the script must share one world: the script finds qt.webChannelTransport
    // only in the world the channel was set for.
    page->setWebChannel(m_channel, QWebEngineScript::ApplicationWorld);
    QFile channelScript(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    channelScript.open(QIODevice::ReadOnly);
    QWebEngineScript script;
    script.setName(QStringLiteral("lumira-bridge"));
    script.setWorldId(QWebEngineScript::ApplicationWorld);
    // The script reads the document element and the page's form and starts its observer at once,
    // so it has to wait until the document is parsed.
    script.setInjectionPoint(QWebEngineScript::DocumentReady);
    script.setRunsOnSubFrames(false);
    // The channel library goes first, because the bridge script uses the QWebChannel it defines.
    script.setSourceCode(QString::fromUtf8(channelScript.readAll()) +
                         QString::fromUtf8(kBridgeScript));
    page->scripts().insert(script);
    setPage(page);
}

CQDesignView::~CQDesignView() {
    // Held requests are failed while the page they belong to still exists.
    m_scheme->Release();
    // The page goes before its profile.
    delete page();
}

// Turns the engine's asynchronous answers into a plain call: the condition is tested, then events
// run for about 20 ms, and so on. An already true condition returns at once, and a limit of 5
// seconds throws at the first failed test from 5000 ms on. User input is left out, but timers,
// signals and the bridge's reports still run, so members can change during the wait.
void CQDesignView::WaitForPage(const std::function<bool()>& done) {
    const int seconds = PageWaitSeconds();
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() >= static_cast<qint64>(seconds) * 1000)
            throw CBPException(kErrPageWait, seconds);
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
}

// What is shown is the text m_page.Load returns, not the one passed in; GetDocumentHTML goes
// through m_page.Text on the way back. As this is not a restore, OnLoaded starts a new history,
// and edits not yet stored are given up.
void CQDesignView::SetDocumentHTML(const CString& text) {
    const std::string guarded = m_page.Load(text.ToUtf8());
    Serve(QByteArray(guarded.data(), static_cast<qsizetype>(guarded.size())), false);
}

void CQDesignView::Serve(const QByteArray& served, bool restore) {
    m_restoring = restore;
    m_served = served;
    m_loaded = false;
    // Edits still waiting for their pause belong to the page being left, so the timer must not
    // fire for the new one. Callers that want to keep them call Flush first.
    m_pause->stop();
    m_mirror.reset();
    // m_current points into the mirror just destroyed, so it is cleared before the signal below
    // lets listeners ask about the selection.
    m_current = nullptr;
    m_lastCurrentId = 0;
    m_objectSelected = false;
    m_properties.clear();
    emit propertiesChanged();
    // The rising number gives each load an address of its own, by which late change reports of the
    // page before, say /page/3 while /page/4 loads, are told apart and ignored.
    const QString path = QStringLiteral("/page/%1").arg(++m_loadSerial);
    m_scheme->path = path;
    m_scheme->page = m_served;
    page()->load(QUrl(QStringLiteral("lumira:") + path));
    try {
        WaitForPage([this] { return m_loaded; });
    } catch (...) {
        m_restoring = false;
        throw;
    }
    m_restoring = false;
}

// m_at is the index of the step now shown. Steps after it are dropped first, since a new edit ends
// what could be redone: with five steps and m_at at 2, three are kept, the new one becomes the
// fourth and m_at is 3.
void CQDesignView::Push(std::string serialised) {
    if (m_history.empty()) {
        m_history.push_back(std::move(serialised));
        m_at = 0;
        return;
    }
    m_history.resize(m_at + 1);
    m_history.push_back(std::move(serialised));
    // Over the limit the oldest step goes. m_at is then taken from the size, because erasing the
    // first step moved the others down by one.
    if (m_history.size() > kHistorySteps) m_history.erase(m_history.begin());
    m_at = m_history.size() - 1;
}

void CQDesignView::OnDirtied(const QString& path) {
    if (path != m_scheme->path) return;
    // A pause of the edits makes them a step of the history.
    m_pause->start();
    // The first change since the last stored text announces it; further ones just prolong the
    // pause. OnChanged and OnLoaded clear the flag.
    if (m_pending) return;
    m_pending = true;
    emit pageChanged();
    emit commandStateChanged();
}

// Stores the page's text as a new step unless it equals the current one, so edits that cancel out
// add nothing. The page counts its changes from 0 at each load and OnLoaded sets m_version to 0,
// so the first change arrives as version 1 and passes.
void CQDesignView::OnChanged(const QString& path, int version, const QString& serialised) {
    // A report of an earlier page, or one that a flush took already, is stale.
    if (path != m_scheme->path || version <= m_version || m_history.empty()) return;
    m_version = version;
    m_pending = false;
    const QByteArray bytes = serialised.toUtf8();
    std::string text(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    // m_lastText holds the text as m_page.Text gives it, while the history keeps the page's own
    // serialisation, which can be served again without going through m_page.Load.
    m_lastText = CString::FromUtf8(m_page.Text(text));
    if (text != m_history[m_at]) Push(std::move(text));
    emit pageChanged();
    emit commandStateChanged();
}

// Called for what Serialised does on the way, storing changes not yet taken; its text is dropped.
// Until a load has finished there is no page to ask.
void CQDesignView::Flush() {
    if (m_loaded) Serialised();
}

void CQDesignView::Undo() {
    // Unstored typing becomes a step first, so that Undo takes back just that and Redo can return
    // it. With steps A and B and new typing C, the history becomes A, B, C, and B is shown.
    Flush();
    if (m_at == 0 || m_history.empty()) return;
    --m_at;
    const std::string& step = m_history[m_at];
    Serve(QByteArray(step.data(), static_cast<qsizetype>(step.size())), true);
}

void CQDesignView::Redo() {
    // Storing new typing drops the steps after the current one, so the test below then finds
    // nothing to redo.
    Flush();
    if (m_at + 1 >= m_history.size()) return;
    ++m_at;
    const std::string& step = m_history[m_at];
    Serve(QByteArray(step.data(), static_cast<qsizetype>(step.size())), true);
}

// edit receives the current step, which is the page's own serialisation and not the text of
// GetDocumentHTML. An unchanged result adds no step and loads nothing.
void CQDesignView::EditText(const std::function<CString(const CString&)>& edit) {
    Flush();
    if (m_history.empty()) return;
    const std::string edited = edit(CString::FromUtf8(m_history[m_at])).ToUtf8();
    if (edited == m_history[m_at]) return;
    // The step is pushed before it is served: OnLoaded, in a restore, writes the page's text into
    // the step at m_at, which must already be the new one.
    Push(edited);
    Serve(QByteArray(edited.data(), static_cast<qsizetype>(edited.size())), true);
}

void CQDesignView::OnLoaded(const QString& serialised, const QString& bindings) {
    const QByteArray bytes = serialised.toUtf8();
    std::string text(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    if (m_restoring && !m_history.empty()) {
        // A step of the history shown again: it stays the step it was.
        m_history[m_at] = text;
    } else {
        // A page loaded afresh: m_page is told how the page wrote its text, and the history starts
        // again with that text as its first step.
        m_page.Loaded(text);
        m_history.clear();
        Push(text);
    }
    m_version = 0;
    m_pending = false;
    m_lastText = CString::FromUtf8(m_page.Text(text));
    // The scan runs on the binding elements alone, in page order.
    pelto::MemoryDocument elements;
    for (const QJsonValue pair : QJsonDocument::fromJson(bindings.toUtf8()).array()) {
        pelto::MemoryElement* e = elements.Create(u"SPAN");
        const QJsonArray values = pair.toArray();
        if (!values.at(0).toString().isEmpty())
            e->setAttribute(u"formDataSrc", FromQString(values.at(0).toString()));
        if (!values.at(1).toString().isEmpty())
            e->setAttribute(u"formDataTag", FromQString(values.at(1).toString()));
        elements.Body()->appendChild(e);
    }
    m_boundTables.clear();
    CollectBoundTables(elements, m_variables, m_boundTables);
    // Then the tables the control's object names (the page posts them too).
    for (const CString& table : SplitTableList(BindTablesOf(m_lastText))) {
        // Names are compared without regard to case: Orders is not added when ORDERS was already
        // found in the bindings.
        if (std::none_of(m_boundTables.begin(), m_boundTables.end(),
                         [&table](const CString& t) { return t.CompareNoCase(table) == 0; }))
            m_boundTables.push_back(table);
    }
    // Set before the signals, since Flush does nothing until it is true and a listener may ask for
    // the page's text. It also ends the wait in Serve.
    m_loaded = true;
    // A step of the history shown again changes nothing in the bound-table pane.
    if (!m_restoring) emit boundTablesChanged();
    emit pageChanged();
    emit commandStateChanged();
}

// Returns the page's text as it is now and, when it changed since the last take, stores it through
// OnChanged. If the page has no bridge yet, the script gives null, the map is empty and so is the
// returned text, with the history left alone.
std::string CQDesignView::Serialised() {
    // Stopped before asking, because timers still run during the wait and this one would call
    // Flush in the middle of it.
    m_pause->stop();
    const QVariantMap taken =
        RunBridgeScript(QStringLiteral("window.lumira ? window.lumira.take() : null")).toMap();
    const QString text = taken.value(QStringLiteral("text")).toString();
    // Changes not handed over yet become a step of the history first.
    if (taken.value(QStringLiteral("dirty")).toBool())
        OnChanged(taken.value(QStringLiteral("path")).toString(),
                  taken.value(QStringLiteral("version")).toInt(), text);
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// Asking for the text can add a step to the history and emit signals, as it goes through
// Serialised.
CString CQDesignView::GetDocumentHTML() {
    return CString::FromUtf8(m_page.Text(Serialised()));
}

std::vector<CString> CQDesignView::MissingBlocks() {
    std::vector<CString> out;
    for (const std::string& block : m_page.MissingBlocks(Serialised()))
        out.push_back(CString::FromUtf8(block));
    return out;
}

// Runs script in the bridge's world, where window.lumira is, and waits for its result. Called from
// a slot of the bridge it would wait on a page that is itself in a call, which is why key commands
// are queued.
QVariant CQDesignView::RunBridgeScript(const QString& script) {
    bool done = false;
    QVariant value;
    page()->runJavaScript(script, QWebEngineScript::ApplicationWorld,
                          [&done, &value](const QVariant& result) {
                              value = result;
                              done = true;
                          });
    WaitForPage([&done] { return done; });
    return value;
}

// The script hands its snapshot over as JSON text; a result that is no such text gives an empty
// object.
QJsonObject CQDesignView::PageSnapshot() {
    return QJsonDocument::fromJson(
               RunBridgeScript(QStringLiteral("window.lumira.snapshot()")).toString().toUtf8())
        .object();
}

QString CQDesignView::PageTree() {
    const std::unique_ptr<CRecordingDocument> whole = BuildMirror(PageSnapshot());
    return DumpTree(whole->Memory().Root());
}

void CQDesignView::SelectById(const QString& htmlId) {
    RunSelection(QStringLiteral("window.lumira.selectById(%1)").arg(JsString(htmlId)));
}

// The compact JSON array is itself a valid script array, so it goes into the call without further
// quoting. If one id is not found, the script selects nothing.
void CQDesignView::SelectObjects(const QStringList& htmlIds) {
    const QString list = QString::fromUtf8(
        QJsonDocument(QJsonArray::fromStringList(htmlIds)).toJson(QJsonDocument::Compact));
    RunSelection(QStringLiteral("window.lumira.selectObjects(%1)").arg(list));
}

// Sends the press that the page's own mousedown handler answers, so with shift the object joins or
// leaves the selection. The id should name a form control or image, or something inside one: only
// such a press is reported at once, and RunSelection waits for the report.
void CQDesignView::ClickObject(const QString& htmlId, bool shift) {
    RunSelection(
        QStringLiteral("(() => { const e = document.getElementById(%1); if (!e) return "
                       "false; e.dispatchEvent(new MouseEvent('mousedown', {bubbles: "
                       "true, cancelable: true, shiftKey: %2})); return true; })()")
            .arg(JsString(htmlId), shift ? QStringLiteral("true") : QStringLiteral("false")));
}

void CQDesignView::RunSelection(const QString& script) {
    // Read before the script runs, because the report can arrive before the script's result; read
    // afterwards, it could already include that report and the wait would not end. A script that
    // returns false found no element, and nothing is waited for.
    const int before = m_selectionSerial;
    if (RunBridgeScript(script).toBool())
        WaitForPage([this, before] { return m_selectionSerial > before; });
}

int CQDesignView::RefusedRequests() const {
    return m_interceptor->refused.load();
}

// While requests are held a load cannot finish, so Serve ends with the time-out of WaitForPage.
// Switching off fails the held requests; it does not answer them late.
void CQDesignView::SetHoldRequests(bool hold) {
    m_scheme->hold = hold;
    if (!hold) m_scheme->Release();
}

void CQDesignView::OnSelection(const QString& json) {
    const QJsonObject report = QJsonDocument::fromJson(json.toUtf8()).object();
    // This destroys the mirror m_current points into, so m_current must not be used until it is
    // set again below.
    m_mirror = BuildMirror(report);
    DomSelection selection;
    // The page sends 0 as parent when objects are selected or there is no selection.
    selection.textParent = m_mirror->ById(report.value(QLatin1String("parent")).toInt());
    for (const QJsonValue id : report.value(QLatin1String("objects")).toArray()) {
        if (IDomElement* e = m_mirror->ById(id.toInt())) selection.objects.push_back(e);
    }
    // Objects whose common ancestor is the body are not in the snapshot: they still count.
    m_objectSelected = !report.value(QLatin1String("objects")).toArray().isEmpty();
    IDomElement* selected = SelectedElement(selection);
    // Counts each report, even one that selects the same element again, since RunSelection waits
    // for this number to rise.
    ++m_selectionSerial;
    // The mirror is new at every report: the rows are rebuilt when the page's element changed.
    const int before = m_lastCurrentId;
    m_current = selected;
    // Elements are compared by the page's number because their addresses change with each mirror.
    // The script keeps a node's number while the page lives, so a caret moving within one cell
    // reports the same number and the property rows stay.
    m_lastCurrentId = m_current != nullptr ? m_mirror->IdOf(m_current) : 0;
    if (before != m_lastCurrentId) {
        m_properties = BuildElementProperties(m_current);
        emit propertiesChanged();
    }
    emit commandStateChanged();
}

// Brings the page in line with edits already made to the mirror. It does not wait for an answer:
// the page's observer sees the changes and reports them through OnDirtied, by which they reach the
// history like typing.
void CQDesignView::Replay() {
    if (!m_mirror || m_mirror->Changes().empty()) return;
    QJsonArray changes;
    for (const DomChange& c : m_mirror->Changes()) {
        changes.append(QJsonObject{{QStringLiteral("op"), QLatin1String(OpName(c.op))},
                                   {QStringLiteral("node"), c.node},
                                   {QStringLiteral("name"), ToQString(c.name)},
                                   {QStringLiteral("value"), ToQString(c.value)},
                                   {QStringLiteral("index"), c.index},
                                   {QStringLiteral("created"), c.created}});
    }
    // Cleared as soon as they are copied, so that the next command on the same mirror does not
    // send them a second time.
    m_mirror->ClearChanges();
    const QString json = QString::fromUtf8(QJsonDocument(changes).toJson(QJsonDocument::Compact));
    // The changes are encoded twice: the array becomes JSON text, and that text becomes a string
    // literal, because the script's replay parses a string.
    const QString literal = JsString(json);
    page()->runJavaScript(QStringLiteral("window.lumira.replay(%1)").arg(literal),
                          QWebEngineScript::ApplicationWorld);
}

void CQDesignView::ApplyElementProperty(const PropertyItem& item, const CString& value) {
    // The qualified name is needed: the member of the same name hides the free function. A refused
    // value beeps and sends nothing to the page.
    if (!lumira::ApplyElementProperty(m_current, item, value)) {
        MessageBeep(-1);
        return;
    }
    Replay();
}

bool CQDesignView::IsCommandEnabled(UINT id) const {
    return IsDesignCommandEnabled(id, m_current);
}

void CQDesignView::OnCommand(UINT id) {
    // The row and cell commands are tested as a range, so their ids must stay consecutive and no
    // other command may be numbered between them.
    if (id >= kCommandInsertRowAbove && id <= kCommandDeleteCell) {
        RunTableCommand(id, m_current);
        Replay();
        return;
    }
    if (id == kCommandTable) {
        CNewTableDialog dialog(this);
        InsertHTML(dialog.DoModal() == IDOK ? dialog.Markup() : CString());
        return;
    }
    // An id without a template gives an empty text, and the command does nothing.
    const CString markup = ElementTemplate(id, LoadFormString(text::kAutoGenerate));
    if (!markup.IsEmpty()) InsertHTML(markup);
}

void CQDesignView::InsertHTML(const CString& markup) {
    // With objects selected there is no caret to insert at. The script refuses in the same case;
    // testing here saves the wait for its answer.
    if (m_objectSelected) return;
    RunBridgeScript(QStringLiteral("window.lumira.insert(%1)").arg(JsString(ToQString(markup))));
}

}  // namespace lumira
