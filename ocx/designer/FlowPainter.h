// Drawing of the workflow diagram on a QPainter in document coordinates: node shapes with their
// ports, stubs, labels and selection frames, link paths with their handles and labels, the dotted
// previews of gestures and the outlines of dragged nodes. Labels are DejaVu Sans 14 px.
#pragma once

#include <QFont>
#include <QFontMetrics>
#include <QPainter>

#include "ocx/designer/core/FlowDocument.h"
#include "ocx/designer/core/FlowUndoStack.h"

namespace daskin {

// The label font of the diagram.
QFont DiagramFont();
inline QRect ToQRect(const CRect& r) {
    return QRect(QPoint(r.left, r.top), QSize(r.right - r.left, r.bottom - r.top));
}
inline CRect FromQRect(const QRect& r) {
    return CRect(r.left(), r.top(), r.left() + r.width(), r.top() + r.height());
}

// The size of a text as the diagram's font measures it.
CSize MeasureLabel(const QFontMetrics& metrics, const CString& text);

void DrawNode(QPainter& painter, const QFontMetrics& metrics, const CFlowNode& node, bool selected);
// The outline of a node being dragged: dotted box, stub and ports.
void DrawNodeDragFeedback(QPainter& painter, const CFlowNode& node);
// Draws the link; lays its label out (the label box is what a click on the label hits).
void DrawLink(QPainter& painter, const QFontMetrics& metrics, CFlowLink& link, bool selected);
// A path drawn dotted (new-link preview, reshape, drag feedback).
void DrawTracking(QPainter& painter, const CDWordArray& path);
// Nodes from the last to the first, then links from the last to the first (links over nodes).
// With `visible` (document coordinates) only the shapes that can reach it are drawn; a link left
// out gets an empty label box, so no click hits a label where it is not drawn.
void DrawDocument(QPainter& painter, CFlowDocument& document, const CFlowSelection& selection,
                  const QRect* visible = nullptr);
// Lays out every link's label without drawing (for hit tests before the first paint).
void LayoutLabels(CFlowDocument& document);

}  // namespace daskin
