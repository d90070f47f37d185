#include "ocx/formeditor/Splitters.h"

#include <QEvent>
#include <QResizeEvent>
#include <algorithm>

namespace lumira {

CQMainSplitter::CQMainSplitter(QWidget* parent) : QSplitter(Qt::Horizontal, parent) {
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
    if (event->type() == QEvent::Resize && count() > 0 && watched == widget(0)) RecordRightWidth();
    return QSplitter::eventFilter(watched, event);
}

void CQMainSplitter::resizeEvent(QResizeEvent* event) {
    const QSize size = event->size();
    if (count() < 2 || isMinimized() || window()->isMinimized() || size.width() <= 0 ||
        size.height() <= 0) {
        QSplitter::resizeEvent(event);
        return;
    }
    // The editor's resizes while the columns are set would record a temporary width: the
    // recorded one comes back afterwards.
    const int recorded = m_rightWidth < 0 ? kFirstRightWidth : m_rightWidth;
    QSplitter::resizeEvent(event);
    const int right = std::min(recorded, size.width());
    setSizes({std::max(0, size.width() - handleWidth() - right), right});
    m_laidOut = true;
    m_rightWidth = recorded;
}

QSplitter* MakeRowSplitter(std::initializer_list<std::pair<QWidget*, int>> rows, int gap,
                           QWidget* parent) {
    auto* splitter = new QSplitter(Qt::Vertical, parent);
    splitter->setHandleWidth(gap);
    QList<int> heights;
    for (const auto& [row, height] : rows) {
        splitter->addWidget(row);
        splitter->setStretchFactor(splitter->count() - 1, 0);
        heights.append(height);
    }
    if (splitter->count() > 0) splitter->setStretchFactor(splitter->count() - 1, 1);
    splitter->setSizes(heights);
    return splitter;
}

}  // namespace lumira
