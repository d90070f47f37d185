// CQFlowDesignView: the scrolling view on which the administrator draws a workflow. It paints the
// diagram controller's document (ocx/designer/core/FlowEditController.h) double-buffered and
// turns Qt's mouse, key, scroll, context-menu and drag-and-drop events into the controller's calls
// in document coordinates; the controller decides, the view carries out what it asks (repaint,
// cursor, timers, moving the pointer, running a node drag, opening a menu or a property sheet).
//
// The scroll range is 10000 x 10000 pixels whatever the diagram's extent.
// No exception leaves an event handler: server errors are reported where they happen.
#pragma once

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <functional>
#include <memory>

#include "ocx/designer/PropertyEditor.h"
#include "ocx/designer/core/FlowEditController.h"

class QMimeData;

namespace daskin {

class CQMainFrame;

class CQFlowDesignView : public QAbstractScrollArea {
    Q_OBJECT
public:
    static constexpr int kExtent = 10000;

    explicit CQFlowDesignView(QWidget* parent = nullptr);
    ~CQFlowDesignView() override;

    void SetFrame(CQMainFrame* frame) { m_pFrame = frame; }
    CQMainFrame* GetFrame() const { return m_pFrame; }

    // Loads the workflow, repaints, empties the undo ring and clears the modified flag.
    void OpenWorkflow(const CString& category, const CString& name);
    void CloseWorkflow();
    // Asks 1241 when the diagram has changes (Yes, No, Cancel). Yes saves; No drops the changes
    // (the workflow is shown again as stored); TRUE when the caller may go on.
    BOOL AskSaveChanges();
    BOOL IsModified() const { return m_ctrl.IsModified(); }
    void SetModified(BOOL modified);

    // Commands of the menus, toolbars and context menus.
    void OnCommand(UINT id);
    BOOL IsCommandEnabled(UINT id) const;

    void SetPropertyEditor(std::unique_ptr<CPropertyEditor> editor);

    // Runs a node drag with the data and the allowed actions and answers the action it ended
    // with; Qt's own drag loop unless a test puts another in its place.
    using DragRunner = std::function<Qt::DropAction(QMimeData* data, Qt::DropActions allowed)>;
    void SetDragRunner(DragRunner runner) { m_dragRunner = std::move(runner); }

    FlowEditController& Controller() { return m_ctrl; }
    const FlowEditController& Controller() const { return m_ctrl; }
    CFlowUndoStack& GetUndoStack() { return m_ctrl.UndoStack(); }
    // Document coordinates of a viewport point and back.
    CPoint ToDocument(const QPoint& client) const;
    QPoint ToClient(const CPoint& document) const;

signals:
    // The selection, the ring, the modified flag or the clipboard changed.
    void CommandStateChanged();
    // The diagram was stored on the server (the workflow's name).
    void WorkflowSaved(const QString& name);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    // Tool tips: over a port's arrow, the name of its action.
    bool viewportEvent(QEvent* event) override;

private:
    void Apply(const MouseResult& result);
    // Repaints the feedback and answers the drag with the effect (none refuses it).
    void AnswerDrag(QDragMoveEvent* event, DropEffect effect, const CRect& invalidate);
    void RunNodeDrag();
    void RunProperties();
    void ShowContextMenu(const ContextMenuResult& result, const QPoint& global);
    void InvalidateDocRect(const CRect& rect);
    void SetViewCursor(ViewCursor cursor);
    void UpdateScrollBars();
    bool ScrollOneLine(int code, bool doScroll);
    // One auto-scroll step for the pointer (client coordinates); TRUE when the view scrolled.
    bool AutoScroll(const QPoint& pointer);
    void DragScrollTick();
    // Runs `fn`; a CBPException that escapes is reported, anything else swallowed, so that no
    // exception crosses a Qt event.
    template <class Fn>
    void Guard(Fn&& fn);

    CQMainFrame* m_pFrame = nullptr;
    FlowEditController m_ctrl;
    std::unique_ptr<CFlowClipboard> m_clipboard;
    std::unique_ptr<CPropertyEditor> m_editor;
    DragRunner m_dragRunner;
    QBasicTimer m_timer;
    UINT m_nTimerId = 0;
    // While a node drag is over the view: scrolls it when the pointer rests near an edge.
    QBasicTimer m_dragScroll;
    UINT m_nDragKeys = 0;
    // The drag over the view came from another program and held adapter connections.
    bool m_bForeignDrop = false;
    // A node drag asked for by a press runs once the pointer leaves the drag-start distance; a
    // release before that ends it with no drop effect.
    bool m_bDragPending = false;
    QPoint m_ptDragStart;
};

}  // namespace daskin
