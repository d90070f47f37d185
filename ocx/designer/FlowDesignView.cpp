/*
 * Carries a workflow diagram controller on a scrolling Qt widget. Input events are shifted from
 * viewport to document coordinates and handed to the controller, and for the mouse gestures Apply
 * carries out the MouseResult that comes back: repaint, cursor, timer, pointer move or node drag.
 * Painting reads the controller's current state, so a change becomes visible once the viewport is
 * updated. A node drag spans several handlers: the press marks it pending, a move past the start
 * distance runs it, and EndNodeDrag closes it. Controller calls that may throw go through Guard,
 * with results preset to their failure value.
 */
#include "ocx/designer/FlowDesignView.h"

#include <QApplication>
#include <QClipboard>
#include <QDrag>
#include <QDragEnterEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QScrollBar>
#include <QToolTip>
#include <numeric>

#include "ocx/designer/Daskin.h"
#include "ocx/designer/FlowMimeData.h"
#include "ocx/designer/FlowPainter.h"
#include "ocx/designer/core/DesignerTexts.h"

namespace daskin {

namespace {
// kLineX and kLineY are the scroll bars' single steps in pixels and also the smallest page steps;
// page steps are cut down to a multiple of kGrid.
constexpr int kLineX = 40;
constexpr int kLineY = 30;
constexpr int kGrid = 6;
constexpr int kScrollInset = 11;

// Shift and Control can both be set in the result; other modifiers are dropped.
UINT KeysOf(Qt::KeyboardModifiers modifiers) {
    UINT keys = 0;
    if (modifiers & Qt::ShiftModifier) keys |= kKeyShift;
    if (modifiers & Qt::ControlModifier) keys |= kKeyControl;
    return keys;
}

// The system clipboard under the node format: in-process pastes keep the adapters' passwords,
// a package from another program arrives without them and says so once.
class CQtClipboard : public CFlowClipboard {
public:
    // The namespace qualifier is needed: inside this class the plain name finds this method and
    // not the free function.
    BOOL HasNodeFormat() const override {
        return daskin::HasNodeFormat(QGuiApplication::clipboard()->mimeData()) ? TRUE : FALSE;
    }
    // The clipboard takes ownership of the mime object, so it is not deleted here.
    BOOL SetNodes(const CFlowDataSource& payload) override {
        QGuiApplication::clipboard()->setMimeData(new CFlowMimeData(payload));
        return TRUE;
    }
    BOOL GetNodes(CFlowDataSource& target) override {
        bool foreign = false;
        const BOOL read = ReadMimeData(QGuiApplication::clipboard()->mimeData(), target, &foreign);
        if (read && foreign) TellPasswordsNotCopied();
        return read;
    }
};

// Qt names the diagonals by slash direction: SizeBDiag is the "/" arrow (north-east to
// south-west), SizeFDiag the "\" one.
QCursor CursorOf(ViewCursor cursor) {
    switch (cursor) {
        case ViewCursor::kArrow:
            return Qt::ArrowCursor;
        case ViewCursor::kSizeNeSw:
            return Qt::SizeBDiagCursor;
        case ViewCursor::kSizeNwSe:
            return Qt::SizeFDiagCursor;
        case ViewCursor::kSizeNorthSouth:
            return Qt::SizeVerCursor;
        case ViewCursor::kSizeWestEast:
            return Qt::SizeHorCursor;
        case ViewCursor::kHand:
            return Qt::PointingHandCursor;
        case ViewCursor::kPort:
            return Qt::CrossCursor;
        case ViewCursor::kLinkAllowed:
            return Qt::DragLinkCursor;
        case ViewCursor::kLinkRefused:
            return Qt::ForbiddenCursor;
        default:
            return Qt::ArrowCursor;
    }
}

// Translates the action a finished drag reports. Anything but copy or move, a link action
// included, counts as no effect.
DropEffect EffectOf(Qt::DropAction action) {
    switch (action) {
        case Qt::CopyAction:
            return DropEffect::kCopy;
        case Qt::MoveAction:
            return DropEffect::kMove;
        default:
            return DropEffect::kNone;
    }
}

// Counterpart of EffectOf for answering drag events; kNone becomes IgnoreAction.
Qt::DropAction ActionOf(DropEffect effect) {
    switch (effect) {
        case DropEffect::kCopy:
            return Qt::CopyAction;
        case DropEffect::kMove:
            return Qt::MoveAction;
        default:
            return Qt::IgnoreAction;
    }
}

// The bytes of a drag's package: the full image when it was made in this program.
QByteArray PackageBytes(const QMimeData* data, bool* foreignPasswords) {
    *foreignPasswords = false;
    // The cast succeeds only for an object created in this process. The bytes are copied into the
    // array, so the result does not depend on the mime object's lifetime.
    if (const auto* own = qobject_cast<const CFlowMimeData*>(data)) {
        const std::vector<BYTE>& image = own->FullImage();
        return QByteArray(reinterpret_cast<const char*>(image.data()),
                          static_cast<qsizetype>(image.size()));
    }
    // Data without the node format gives an empty array, which dragEnterEvent still passes on so
    // that the controller can choose the effect.
    if (!HasNodeFormat(data)) return QByteArray();
    const QByteArray bytes = data->data(NodeFormat());
    // The package is parsed here only to learn whether it holds adapter connections. If parsing
    // fails, the flag stays false and the bytes are returned all the same.
    CFlowDataSource probe;
    if (probe.ReadNodesImage(reinterpret_cast<const BYTE*>(bytes.constData()),
                             static_cast<std::size_t>(bytes.size()))) {
        *foreignPasswords = probe.HasAdapterConnections() != FALSE;
    }
    return bytes;
}
}  // namespace

// Because a caught exception ends here, code after a Guard call runs in either case. Callers
// therefore set their result variables to the failure value first and assign them inside `fn`.
template <class Fn>
void CQFlowDesignView::Guard(Fn&& fn) {
    try {
        fn();
    } catch (const CBPException& e) {
        e.ReportError();
    } catch (const std::exception& e) {
        ShowMessageBox(CString::FromUtf8(e.what()), MB_OK | MB_ICONWARNING);
    }
}

CQFlowDesignView::CQFlowDesignView(QWidget* parent)
    : QAbstractScrollArea(parent),
      m_ctrl(ModuleReporter(),
             [] { return zintab::OpenConnection(ModuleConnection().Settings()); }),
      m_clipboard(std::make_unique<CQtClipboard>()),
      m_editor(std::make_unique<CNoPropertyEditor>()) {
    // The controller gets a plain pointer; ownership stays with m_clipboard.
    m_ctrl.SetClipboard(m_clipboard.get());
    m_ctrl.UndoStack().Reset();
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    // Without tracking, Qt sends move events only while a button is down, and the cursor could not
    // follow what lies under a hovering pointer.
    viewport()->setMouseTracking(true);
    // paintEvent covers the whole viewport, so Qt need not erase the background first. Painting
    // less than the full area would leave stale pixels.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
    setFont(DiagramFont());
    viewport()->setFont(DiagramFont());
    horizontalScrollBar()->setSingleStep(kLineX);
    verticalScrollBar()->setSingleStep(kLineY);
    // The QDrag takes over the payload, and exec returns only when the drag has ended. Move is the
    // action proposed when no modifier key asks for another.
    m_dragRunner = [this](QMimeData* payload, Qt::DropActions allowed) {
        auto* drag = new QDrag(this);
        drag->setMimeData(payload);
        return drag->exec(allowed, Qt::MoveAction);
    };
    // Another program can change the clipboard as well, so whether pasting is possible may change
    // with no action in this view.
    connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this,
            &CQFlowDesignView::CommandStateChanged);
    UpdateScrollBars();
}

CQFlowDesignView::~CQFlowDesignView() = default;

void CQFlowDesignView::SetPropertyEditor(std::unique_ptr<CPropertyEditor> editor) {
    // A null editor is replaced by CNoPropertyEditor, so RunProperties can use m_editor without a
    // check.
    m_editor = editor ? std::move(editor) : std::make_unique<CNoPropertyEditor>();
}

// Adds the scroll offset: with the bars at 120 and 60, viewport point (10, 20) is document point
// (130, 80).
CPoint CQFlowDesignView::ToDocument(const QPoint& client) const {
    return CPoint(client.x() + horizontalScrollBar()->value(),
                  client.y() + verticalScrollBar()->value());
}

QPoint CQFlowDesignView::ToClient(const CPoint& document) const {
    return QPoint(document.x - horizontalScrollBar()->value(),
                  document.y - verticalScrollBar()->value());
}

// The repaint and the signal follow a failed load too, so the display and the commands match
// whatever state the controller is left in.
void CQFlowDesignView::OpenWorkflow(const CString& category, const CString& name) {
    Guard([&] { m_ctrl.OpenWorkflow(category, name); });
    viewport()->update();
    emit CommandStateChanged();
}

void CQFlowDesignView::CloseWorkflow() {
    m_ctrl.CloseWorkflow();
    viewport()->update();
    emit CommandStateChanged();
}

void CQFlowDesignView::SetModified(BOOL modified) {
    m_ctrl.SetModified(modified);
    emit CommandStateChanged();
}

// An unmodified diagram returns TRUE without a question. After Yes the answer is the result of the
// save, so a failed save holds the caller back.
BOOL CQFlowDesignView::AskSaveChanges() {
    if (!m_ctrl.IsModified()) return TRUE;
    CString text = LoadDesignerString(text::kAskSave);
    text.Replace(u"%s", m_ctrl.GetWorkflowName());
    const int answer = AfxMessageBox(text, MB_YESNOCANCEL | MB_ICONWARNING, this);
    if (answer == IDYES) {
        // Stays FALSE when Save throws, which keeps the caller from going on with unsaved edits.
        BOOL saved = FALSE;
        Guard([&] { saved = m_ctrl.Save(); });
        emit CommandStateChanged();
        return saved;
    }
    if (answer == IDNO) {
        // The edits are dropped: the workflow is shown again as the server holds it.
        const CString category = m_ctrl.Document().m_workflow.WF_Cat;
        // Category and name are held in locals because OpenWorkflow takes references and the
        // reload may replace the document they come from.
        const CString name = m_ctrl.GetWorkflowName();
        OpenWorkflow(category, name);
        SetModified(FALSE);
        return TRUE;
    }
    // Cancel: the edits stay and the caller must stop.
    return FALSE;
}

// --- commands -------------------------------------------------------------------------------
BOOL CQFlowDesignView::IsCommandEnabled(UINT id) const {
    return m_ctrl.IsCommandEnabled(id);
}

// Properties go their own way because they need the editor and repaint by themselves. Saving is
// kept apart from RunCommand because its result triggers WorkflowSaved and not a repaint.
void CQFlowDesignView::OnCommand(UINT id) {
    if (id == cmd::kProperties) {
        RunProperties();
    } else {
        const bool wait = id == cmd::kSave || id == cmd::kUndo || id == cmd::kRedo ||
                          id == cmd::kCut || id == cmd::kPaste || id == cmd::kDelete;
        // Override cursors form a stack, so each set needs one restore. The restore below comes
        // after Guard, so it is also reached when the command throws a reported exception.
        if (wait) QApplication::setOverrideCursor(Qt::WaitCursor);
        BOOL repaint = FALSE;
        BOOL saved = FALSE;
        Guard([&] {
            if (id == cmd::kSave) {
                saved = m_ctrl.Save();
            } else {
                repaint = m_ctrl.RunCommand(id);
            }
        });
        if (wait) QApplication::restoreOverrideCursor();
        if (repaint) viewport()->update();
        if (saved) emit WorkflowSaved(ToQString(m_ctrl.GetWorkflowName()));
    }
    emit CommandStateChanged();
}

// Needs exactly one selected object. The editor works on a copy, and the document is changed only
// after kOk, so cancelling leaves it untouched.
void CQFlowDesignView::RunProperties() {
    if (m_ctrl.SelectedObjectCount() != 1) return;
    Guard([&] {
        if (CFlowNode* node = m_ctrl.GetPropertiesNode()) {
            std::unique_ptr<CFlowNode> copy = MakeNodeOfType(*node);
            // Leaves only the lambda; the repaint at the end of the method still happens.
            if (!copy) return;
            // Starts as the identity over the node's actions: three actions give 0, 1, 2. The same
            // map goes to the editor and then to ApplyNodeProperties, together with the edited
            // copy.
            std::vector<int> map(static_cast<size_t>(node->m_node.m_Actions.GetSize()));
            std::iota(map.begin(), map.end(), 0);
            if (m_editor->EditNode(*copy, map, m_ctrl.Document()) == CPropertyEditor::kOk)
                m_ctrl.ApplyNodeProperties(node, *copy, map);
        } else if (CFlowLink* link = m_ctrl.GetPropertiesLink()) {
            CFlowLink copy(*link);
            if (m_editor->EditLink(copy, m_ctrl.Document()) == CPropertyEditor::kOk)
                m_ctrl.ApplyLinkProperties(link, copy);
        }
    });
    viewport()->update();
}

// --- painting and scrolling -----------------------------------------------------------------
void CQFlowDesignView::paintEvent(QPaintEvent*) {
    // Drawn into a bitmap first and copied whole, so the view does not flicker.
    QPixmap buffer(viewport()->size());
    // A new pixmap has undefined content, so it is filled before anything is drawn.
    buffer.fill(Qt::white);
    {
        // The inner block ends this painter before the buffer is copied to the viewport.
        QPainter painter(&buffer);
        painter.setFont(DiagramFont());
        // From here on drawing uses document coordinates: with the horizontal bar at 100, document
        // x 130 lands at buffer x 30.
        painter.translate(-horizontalScrollBar()->value(), -verticalScrollBar()->value());
        const QRect visible(QPoint(horizontalScrollBar()->value(), verticalScrollBar()->value()),
                            viewport()->size());
        DrawDocument(painter, m_ctrl.Document(), m_ctrl.GetSelection(), &visible);
        if (m_ctrl.GetPreviewPath().GetSize() > 0) DrawTracking(painter, m_ctrl.GetPreviewPath());
        if (m_ctrl.GetGesture() == Gesture::kReshape) {
            if (m_ctrl.IsLabelMove()) {
                // The label marker is an 8 by 8 square around the spot: (50, 40) gives a top left
                // corner of (46, 36).
                const CPoint spot = m_ctrl.GetLabelMoveSpot();
                painter.setPen(QColor(255, 0, 0));
                painter.setBrush(Qt::NoBrush);
                painter.drawRect(QRect(spot.x - 4, spot.y - 4, 8, 8));
            } else {
                DrawTracking(painter, m_ctrl.GetWorkPath());
            }
        }
        if (const CFlowDataSource* drop = m_ctrl.GetDropData()) {
            // The package keeps its own positions, and this offset shifts them to the drop place.
            // It is undone by restore before the attached links are drawn, as their paths are used
            // without it.
            const CSize offset = m_ctrl.GetDropOffset();
            painter.save();
            painter.translate(offset.cx, offset.cy);
            for (int i = 0; i < drop->m_readNodes.GetCount(); ++i)
                DrawNodeDragFeedback(painter, *drop->m_readNodes.GetAt(i));
            for (int i = 0; i < drop->m_readLinks.GetCount(); ++i)
                DrawTracking(painter, drop->m_readLinks.GetAt(i)->m_path);
            painter.restore();
            // Attached links are previewed only for a move, not when the drop would make a copy.
            if (!m_ctrl.IsDropCopying()) {
                const CFlowLinkArray& attached = m_ctrl.GetAttachedLinks();
                for (int i = 0; i < attached.GetCount(); ++i)
                    DrawTracking(painter, attached.GetAt(i)->m_path);
            }
        }
        if (m_ctrl.GetGesture() == Gesture::kRubberBand) {
            painter.setPen(QPen(Qt::black, 1, Qt::DotLine));
            painter.setBrush(Qt::NoBrush);
            // A one pixel pen makes drawRect cover one pixel more than the rectangle's width and
            // height; the adjustment keeps the outline inside the band.
            painter.drawRect(ToQRect(m_ctrl.GetRubberBand()).adjusted(0, 0, -1, -1));
        }
    }
    QPainter(viewport()).drawPixmap(0, 0, buffer);
}

void CQFlowDesignView::UpdateScrollBars() {
    const QSize client = viewport()->size();
    // About half the visible extent, at least 30, cut to a multiple of kGrid and never below one
    // line. 401 pixels give 401 - 201 = 200, cut to 198; 50 pixels give 25, raised to 30, then to
    // 40 for a horizontal line.
    auto page = [](int extent, int line) {
        int p = extent - (extent + 1) / 2;
        p = std::max(p, 30);
        p -= p % kGrid;
        return std::max(p, line);
    };
    // The largest value puts the document's far edge at the viewport's edge: a width of 1000
    // allows 0 to 9000. A viewport larger than kExtent leaves nothing to scroll.
    horizontalScrollBar()->setRange(0, std::max(0, kExtent - client.width()));
    verticalScrollBar()->setRange(0, std::max(0, kExtent - client.height()));
    horizontalScrollBar()->setPageStep(page(client.width(), kLineX));
    verticalScrollBar()->setPageStep(page(client.height(), kLineY));
    // Read after the ranges are set, since a smaller range can pull the current values back.
    m_ctrl.SetScrollPosition(CPoint(horizontalScrollBar()->value(), verticalScrollBar()->value()));
}

void CQFlowDesignView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    UpdateScrollBars();
}

void CQFlowDesignView::scrollContentsBy(int, int) {
    // The bars' absolute values are used and not the deltas. The controller gets them before the
    // MouseMove below, so both work from the same scroll position.
    m_ctrl.SetScrollPosition(CPoint(horizontalScrollBar()->value(), verticalScrollBar()->value()));
    viewport()->update();
    // A running gesture goes on with the pointer's new document position.
    if (m_ctrl.GetGesture() != Gesture::kIdle) {
        const QPoint client = viewport()->mapFromGlobal(QCursor::pos());
        Guard([&] { Apply(m_ctrl.MouseMove(ToDocument(client))); });
    }
}

// The low byte of the code is the horizontal direction and the next byte the vertical: 0 scrolls
// back, 1 forward, anything else leaves that axis alone. 0x0001 means right and up, 0xFF01 right
// only. With doScroll false it only tests whether at least one axis can move.
bool CQFlowDesignView::ScrollOneLine(int code, bool doScroll) {
    const int h = code & 0xFF;
    const int v = (code >> 8) & 0xFF;
    QScrollBar* hs = horizontalScrollBar();
    QScrollBar* vs = verticalScrollBar();
    const bool canH =
        (h == 0 && hs->value() > hs->minimum()) || (h == 1 && hs->value() < hs->maximum());
    const bool canV =
        (v == 0 && vs->value() > vs->minimum()) || (v == 1 && vs->value() < vs->maximum());
    if (!doScroll) return canH || canV;
    if (canH) hs->setValue(hs->value() + (h == 0 ? -hs->singleStep() : hs->singleStep()));
    if (canV) vs->setValue(vs->value() + (v == 0 ? -vs->singleStep() : vs->singleStep()));
    return canH || canV;
}

// The controller chooses the direction and uses the callback to test a code without scrolling. The
// code stays -1 if that call throws. The real scroll goes through setValue and so reaches
// scrollContentsBy, which moves a running gesture along.
bool CQFlowDesignView::AutoScroll(const QPoint& pointer) {
    const QSize size = viewport()->size();
    int code = -1;
    Guard([&] {
        code = m_ctrl.AutoScrollTick(
            CRect(0, 0, size.width(), size.height()), CPoint(pointer.x(), pointer.y()),
            [this](int c) { return ScrollOneLine(c, false) ? TRUE : FALSE; });
    });
    return code >= 0 && ScrollOneLine(code, true);
}

void CQFlowDesignView::timerEvent(QTimerEvent* event) {
    if (event->timerId() == m_timer.timerId()) {
        AutoScroll(viewport()->mapFromGlobal(QCursor::pos()));
    } else if (event->timerId() == m_dragScroll.timerId()) {
        DragScrollTick();
    } else {
        // The base class may run timers of its own.
        QAbstractScrollArea::timerEvent(event);
    }
}

// A drag scrolls the view only while the pointer is over it, near an edge; the feedback then
// follows the pointer's new document position.
void CQFlowDesignView::DragScrollTick() {
    const QPoint pointer = viewport()->mapFromGlobal(QCursor::pos());
    // The containment test comes first, so a pointer outside the viewport never scrolls it.
    if (!viewport()->rect().contains(pointer) || !AutoScroll(pointer)) return;
    CRect invalidate;
    Guard([&] { m_ctrl.DragOver(ToDocument(pointer), m_nDragKeys, &invalidate); });
    InvalidateDocRect(invalidate);
}

// Takes document coordinates and widens the area by one pixel on each side: a left edge at 100
// with the bar at 40 is repainted from 59.
void CQFlowDesignView::InvalidateDocRect(const CRect& rect) {
    if (rect.IsRectEmpty()) return;
    viewport()->update(
        ToQRect(rect)
            .translated(-horizontalScrollBar()->value(), -verticalScrollBar()->value())
            .adjusted(-1, -1, 1, 1));
}

void CQFlowDesignView::SetViewCursor(ViewCursor cursor) {
    // kKeep leaves the current cursor, while kDefault removes the viewport's own cursor so that
    // the inherited one shows.
    if (cursor == ViewCursor::kKeep) return;
    if (cursor == ViewCursor::kDefault) {
        viewport()->unsetCursor();
    } else {
        viewport()->setCursor(CursorOf(cursor));
    }
}

// --- mouse ----------------------------------------------------------------------------------
void CQFlowDesignView::Apply(const MouseResult& result) {
    if (result.repaintAll) viewport()->update();
    InvalidateDocRect(result.invalidate);
    SetViewCursor(result.cursor);
    // The stop comes before a possible start, so a result asking for both ends with the timer
    // running.
    if (result.release) {
        m_timer.stop();
        m_nTimerId = 0;
    }
    if (result.startTimer != 0) {
        m_nTimerId = result.startTimer;
        m_timer.start(kGestureTimerMs, this);
    }
    if (result.warp) QCursor::setPos(viewport()->mapToGlobal(ToClient(result.warpTo)));
    // Only marks the drag as pending. Its loop would block inside the press handler, so
    // mouseMoveEvent starts it later.
    if (result.startNodeDrag) {
        m_bDragPending = true;
        m_ptDragStart = viewport()->mapFromGlobal(QCursor::pos());
    }
    emit CommandStateChanged();
}

void CQFlowDesignView::RunNodeDrag() {
    const CFlowDataSource* source = m_ctrl.GetDragSource();
    if (source == nullptr) return;
    // Painted at once and not queued with update(), because the drag runner blocks until the drag
    // is over.
    viewport()->repaint();
    const Qt::DropAction action =
        m_dragRunner(new CFlowMimeData(*source), Qt::CopyAction | Qt::MoveAction);
    // Tells the controller whether the drag ended over this view. With Qt's drag loop, a drop on
    // this view has already passed through dropEvent by now.
    const bool inside = viewport()->rect().contains(viewport()->mapFromGlobal(QCursor::pos()));
    Guard([&] { Apply(m_ctrl.EndNodeDrag(EffectOf(action), inside ? TRUE : FALSE)); });
}

void CQFlowDesignView::mousePressEvent(QMouseEvent* event) {
    // The right button acts on release, where the context menu opens.
    if (event->button() != Qt::LeftButton) return;
    setFocus();
    const CPoint point = ToDocument(event->position().toPoint());
    Guard([&] { Apply(m_ctrl.LButtonDown(point, KeysOf(event->modifiers()))); });
    // Replaces the pointer position queried in Apply with the exact press point, as the pointer
    // may have moved since.
    if (m_bDragPending) m_ptDragStart = event->position().toPoint();
}

void CQFlowDesignView::mouseMoveEvent(QMouseEvent* event) {
    if (m_bDragPending) {
        // Horizontal and vertical travel are added: with a start distance of 10, a move by (6, 4)
        // starts the drag. Until then the controller gets no moves.
        if ((event->position().toPoint() - m_ptDragStart).manhattanLength() >=
            QApplication::startDragDistance()) {
            // Cleared before the drag runs, so that moves handled during or after it do not start
            // a second one.
            m_bDragPending = false;
            RunNodeDrag();
        }
        return;
    }
    const CPoint point = ToDocument(event->position().toPoint());
    Guard([&] { Apply(m_ctrl.MouseMove(point)); });
}

void CQFlowDesignView::mouseReleaseEvent(QMouseEvent* event) {
    const CPoint point = ToDocument(event->position().toPoint());
    if (event->button() == Qt::LeftButton && m_bDragPending) {
        // Released inside the drag-start distance: the drag ends with no drop effect.
        m_bDragPending = false;
        Guard([&] { Apply(m_ctrl.EndNodeDrag(DropEffect::kNone, TRUE)); });
    } else if (event->button() == Qt::LeftButton) {
        Guard([&] { Apply(m_ctrl.LButtonUp(point)); });
    } else if (event->button() == Qt::RightButton) {
        ContextMenuResult result;
        Guard([&] { result = m_ctrl.RButtonUp(point); });
        // Painted at once, so the controller's changes are visible while the menu blocks in exec.
        if (result.repaintAll) viewport()->repaint();
        emit CommandStateChanged();
        ShowContextMenu(result, event->globalPosition().toPoint());
    }
}

void CQFlowDesignView::mouseDoubleClickEvent(QMouseEvent* event) {
    // The controller decides whether the double click opens the properties.
    if (event->button() == Qt::LeftButton && m_ctrl.DoubleClick()) OnCommand(cmd::kProperties);
}

void CQFlowDesignView::ShowContextMenu(const ContextMenuResult& result, const QPoint& global) {
    // Loads all popups of the menu resource although one is shown, so both ways out delete the
    // whole set.
    std::vector<QMenu*> menus = DesignerResources().LoadMenu(menu::kContext, this);
    if (result.popupIndex < 0 || result.popupIndex >= static_cast<int>(menus.size())) {
        for (QMenu* menu : menus) delete menu;
        return;
    }
    QMenu* popup = menus[static_cast<size_t>(result.popupIndex)];
    // Enabled states are worked out afresh at each opening; actions without a command id keep
    // theirs.
    for (QAction* action : popup->actions()) {
        const UINT id = zintab::ActionCommandId(action);
        if (id != 0) action->setEnabled(IsCommandEnabled(id));
    }
    QAction* chosen = popup->exec(global);
    // The id is taken before the menus are deleted, since the chosen action may go with them. The
    // command runs last, when no popup is left.
    const UINT id = zintab::ActionCommandId(chosen);
    for (QMenu* menu : menus) delete menu;
    if (id != 0) OnCommand(id);
}

// --- keys -----------------------------------------------------------------------------------
void CQFlowDesignView::keyPressEvent(QKeyEvent* event) {
    ViewKey key = ViewKey::kOther;
    switch (event->key()) {
        case Qt::Key_Delete:
            key = ViewKey::kDelete;
            break;
        case Qt::Key_Backspace:
            key = ViewKey::kBackspace;
            break;
        case Qt::Key_Escape:
            key = ViewKey::kEscape;
            break;
        default:
            break;
    }
    // Letters are passed as capitals whatever the Shift state, so Key_C gives u'C'. Other keys
    // leave 0.
    char16_t ch = 0;
    if (event->key() >= Qt::Key_A && event->key() <= Qt::Key_Z)
        ch = static_cast<char16_t>(u'A' + (event->key() - Qt::Key_A));
    // Also decides who keeps the key: Ctrl with a letter stays with this view, while a plain
    // letter is passed on below.
    const BOOL control = (event->modifiers() & Qt::ControlModifier) ? TRUE : FALSE;
    BOOL repaint = FALSE;
    Guard([&] { repaint = m_ctrl.KeyDown(key, ch, control); });
    if (repaint) viewport()->update();
    emit CommandStateChanged();
    // Keys the view does not use go on to the host, and so does Escape (a dialog hosting the
    // control may close on it).
    if ((key == ViewKey::kOther && !(control && ch != 0)) || key == ViewKey::kEscape)
        event->ignore();
}

bool CQFlowDesignView::viewportEvent(QEvent* event) {
    // Everything but tool tips must reach the base class, which dispatches the viewport's paint,
    // mouse and drag events to the handlers here.
    if (event->type() != QEvent::ToolTip) return QAbstractScrollArea::viewportEvent(event);
    auto* help = static_cast<QHelpEvent*>(event);
    CRect shaft;
    CString text;
    // The shaft comes back in document coordinates and is shifted for showText, which wants widget
    // coordinates. Qt hides the tip once the pointer leaves that rectangle.
    if (m_ctrl.GetPortToolTip(ToDocument(help->pos()), &shaft, &text)) {
        QToolTip::showText(help->globalPos(), ToQString(text), viewport(),
                           ToQRect(shaft).translated(-horizontalScrollBar()->value(),
                                                     -verticalScrollBar()->value()));
        return true;
    }
    // Away from a port, a tip still showing is removed.
    QToolTip::hideText();
    event->ignore();
    return true;
}

// --- drop target ----------------------------------------------------------------------------
void CQFlowDesignView::AnswerDrag(QDragMoveEvent* event, DropEffect effect,
                                  const CRect& invalidate) {
    InvalidateDocRect(invalidate);
    if (effect == DropEffect::kNone) {
        event->ignore();
        return;
    }
    // The action is set explicitly and confirmed with accept(); acceptProposedAction() would put
    // the proposed action back in its place.
    event->setDropAction(ActionOf(effect));
    event->accept();
}

void CQFlowDesignView::dragEnterEvent(QDragEnterEvent* event) {
    const QByteArray bytes = PackageBytes(event->mimeData(), &m_bForeignDrop);
    CRect invalidate;
    DropEffect effect = DropEffect::kNone;
    const CPoint point = ToDocument(event->position().toPoint());
    // Kept for DragScrollTick, which has no event to read the keys from.
    m_nDragKeys = KeysOf(event->modifiers());
    Guard([&] {
        effect = m_ctrl.DragEnter(reinterpret_cast<const BYTE*>(bytes.constData()),
                                  static_cast<std::size_t>(bytes.size()), point, m_nDragKeys,
                                  &invalidate);
    });
    // Auto-scroll runs only for a drag the controller accepts; leaving or dropping stops it.
    if (effect != DropEffect::kNone) m_dragScroll.start(kGestureTimerMs, this);
    AnswerDrag(event, effect, invalidate);
}

void CQFlowDesignView::dragMoveEvent(QDragMoveEvent* event) {
    CRect invalidate;
    DropEffect effect = DropEffect::kNone;
    const CPoint point = ToDocument(event->position().toPoint());
    m_nDragKeys = KeysOf(event->modifiers());
    // The package is not read again here; the controller works with what DragEnter gave it.
    Guard([&] { effect = m_ctrl.DragOver(point, m_nDragKeys, &invalidate); });
    AnswerDrag(event, effect, invalidate);
}

void CQFlowDesignView::dragLeaveEvent(QDragLeaveEvent*) {
    m_dragScroll.stop();
    CRect invalidate;
    Guard([&] { m_ctrl.DragLeave(&invalidate); });
    InvalidateDocRect(invalidate);
    viewport()->update();
}

void CQFlowDesignView::dropEvent(QDropEvent* event) {
    m_dragScroll.stop();
    setFocus();
    const CPoint point = ToDocument(event->position().toPoint());
    CRect invalidate;
    DropEffect effect = DropEffect::kNone;
    // The effect follows the keys at the moment of the drop: copy with Ctrl or Shift.
    Guard([&] { effect = m_ctrl.DragOver(point, KeysOf(event->modifiers()), &invalidate); });
    // Worked out before Drop, while the controller still holds the drop data. The message itself
    // waits until the drop is known to have changed the diagram.
    const bool tell = m_bForeignDrop && m_ctrl.GetDropData() != nullptr;
    BOOL changed = FALSE;
    Guard([&] { changed = m_ctrl.Drop(point, effect); });
    m_bForeignDrop = false;
    viewport()->update();
    if (changed && tell) TellPasswordsNotCopied();
    // This answer is what the drag's source gets as its final action; for a drag begun in this
    // view it comes back through RunNodeDrag to EndNodeDrag.
    if (effect == DropEffect::kNone) {
        event->ignore();
    } else {
        event->setDropAction(ActionOf(effect));
        event->accept();
    }
    emit CommandStateChanged();
}

}  // namespace daskin
