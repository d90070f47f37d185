/*
 * Arranges the form editor's panes with Qt splitters whose bars are painted flat. In the main
 * splitter the right column's width is shared by three paths: a dragged bar and a resize of the
 * editor store it, and a resize of the frame puts it back after Qt has shared out the space.
 * SetColumns has to come first, as the two columns are found by index.
 */
#include "ocx/formeditor/Splitters.h"

#include <QEvent>
#include <QPainter>
#include <QResizeEvent>
#include <algorithm>

namespace lumira {

namespace {
class CFlatHandle : public QSplitterHandle {
public:
    using QSplitterHandle::QSplitterHandle;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(rect(), palette().color(QPalette::Button));
    }
};
}  // namespace

QSplitterHandle* CQFlatSplitter::createHandle() {
    return new CFlatHandle(orientation(), this);
}

CQMainSplitter::CQMainSplitter(QWidget* parent) : CQFlatSplitter(Qt::Horizontal, parent) {
    setHandleWidth(kGap);
    // A dragged bar records the new width too, once both columns have their new sizes.
    connect(this, &QSplitter::splitterMoved, this, [this] { RecordRightWidth(); });
}

void CQMainSplitter::SetColumns(QWidget* editor, QWidget* right) {
    addWidget(editor);
    addWidget(right);
    setStretchFactor(0, 1);
    setStretchFactor(1, 0);
    editor->installEventFilter(this);
}

void CQMainSplitter::RecordRightWidth() {
    m_rightWidth = m_laidOut && count() > 1 ? sizes().at(1) : kFirstRightWidth;
}

bool CQMainSplitter::eventFilter(QObject* watched, QEvent* event) {
    // The event is only observed here; it still goes on to the base class.
    if (event->type() == QEvent::Resize && count() > 0 && watched == widget(0)) RecordRightWidth();
    return CQFlatSplitter::eventFilter(watched, event);
}

void CQMainSplitter::resizeEvent(QResizeEvent* event) {
    const QSize size = event->size();
    if (count() < 2 || isMinimized() || window()->isMinimized() || size.width() <= 0 ||
        size.height() <= 0) {
        CQFlatSplitter::resizeEvent(event);
        return;
    }
    // The editor's resizes while the columns are set would record a temporary width: the
    // recorded one comes back afterwards.
    const int recorded = m_rightWidth < 0 ? kFirstRightWidth : m_rightWidth;
    CQFlatSplitter::resizeEvent(event);
    // With 350 recorded, a frame 1000 wide leaves 1000 - 6 - 350 = 644 for the editor. One 300
    // wide gives the column min(350, 300) = 300, and max(0, -6) = 0 keeps the editor's size from
    // going negative.
    const int right = std::min(recorded, size.width());
    setSizes({std::max(0, size.width() - handleWidth() - right), right});
    m_laidOut = true;
    m_rightWidth = recorded;
}

CQFlatSplitter* MakeRowSplitter(std::initializer_list<std::pair<QWidget*, int>> rows, int gap,
                                QWidget* parent) {
    auto* splitter = new CQFlatSplitter(Qt::Vertical, parent);
    splitter->setHandleWidth(gap);
    QList<int> heights;
    for (const auto& [row, height] : rows) {
        splitter->addWidget(row);
        splitter->setStretchFactor(splitter->count() - 1, 0);
        heights.append(height);
    }
    // Overrides the 0 the loop gave the last row; an empty list has no last row to set.
    if (splitter->count() > 0) splitter->setStretchFactor(splitter->count() - 1, 1);
    splitter->setSizes(heights);
    return splitter;
}

}  // namespace lumira
