/*
 * Paints the diagram and, while painting links, places their labels. DrawDocument walks the nodes
 * and then the links, skips shapes too far from the visible area, and hands the rest to DrawNode
 * and DrawLink. Both measure text with MeasureLabel, and LayoutLabels does the same without a
 * painter, so label boxes agree only while the painter carries DiagramFont. Each public drawing
 * routine for a shape or path saves and restores the painter, so pens and brushes do not leak from
 * one shape to the next.
 */
#include "ocx/designer/FlowPainter.h"

#include <QFontMetrics>
#include <QPainterPath>
#include <algorithm>

#include "ui/Zintab.h"

namespace daskin {

namespace {
const QColor kNodeFill(192, 192, 192);
const QColor kSelected(0, 176, 0);
const QColor kShadow(128, 128, 128);
// How far beyond its shape a label may stand and still be drawn.
constexpr int kLabelMargin = 400;

// A small picture per node type in place of the bitmaps: a glyph of the diagram's font.
QString NodeGlyph(LONG type) {
    switch (type) {
        case 1:
            return QStringLiteral("\u25B6");  // start
        case 2:
            return QStringLiteral("\u2699");  // processing step
        case 3:
            return QStringLiteral("\u2709");  // notification
        case 4:
            return QStringLiteral("&");
        case 5:
            return QStringLiteral("\u2228");  // or
        case 6:
            return QStringLiteral("\u2714");  // approve
        case 7:
            return QStringLiteral("\u2718");  // reject
        case 8:
            return QStringLiteral("\u25A0");  // end
        case 9:
            return QStringLiteral("\u2696");  // vote
        case 10:
            return QStringLiteral("\u21C4");  // data adapter
        default:
            return QString();
    }
}

void DrawPort(QPainter& painter, const CFlowActionPort& port) {
    // The barbs start at the fixed offset 10, so the head points away from the node only while
    // kPortArrowLength - 1 is greater than 10.
    const QPoint tip(port.m_x + kPortArrowLength - 1, port.m_y);
    painter.drawLine(tip, QPoint(port.m_x - 1, port.m_y));
    painter.drawLine(tip, QPoint(port.m_x + 10, port.m_y - 4));
    painter.drawLine(tip, QPoint(port.m_x + 10, port.m_y + 4));
}

void DrawInputStub(QPainter& painter, const CFlowNode& node) {
    if (!node.HasInput()) return;
    const CRect& r = node.GetRect();
    // For a node at (100, 100, 140, 130) the middle row is 100 + 30 / 2 = 115. The line runs from
    // x 94 to 100, and the 7 pixel circle starts at x 87 and y 112, so it is centred on that row
    // and meets the line.
    const int mid = r.top + (r.bottom - r.top) / 2;
    painter.drawLine(QPoint(r.left - 6, mid), QPoint(r.left, mid));
    painter.drawEllipse(QRect(QPoint(r.left - 13, mid - 3), QSize(7, 7)));
}

void DrawPorts(QPainter& painter, const CFlowNode& node) {
    const int n = node.GetPortCount();
    for (int p = 0; p < n; ++p) DrawPort(painter, node.GetPort(p));
}

void DrawHandles(QPainter& painter, const CFlowLink& link) {
    const int n = link.GetPointCount();
    painter.save();
    for (int i = 0; i < n; ++i) {
        const CPoint pt = link.GetPoint(i);
        // The ends get red squares and the bends between them green diamonds. A path of one point
        // counts as an end.
        if (i == 0 || i == n - 1) {
            painter.setPen(Qt::black);
            painter.setBrush(QColor(255, 0, 0));
            painter.drawRect(QRect(pt.x - 3, pt.y - 3, 6, 6));
        } else {
            painter.setPen(Qt::black);
            painter.setBrush(QColor(0, 255, 0));
            const QPoint diamond[4] = {QPoint(pt.x, pt.y - 3), QPoint(pt.x + 3, pt.y),
                                       QPoint(pt.x, pt.y + 3), QPoint(pt.x - 3, pt.y)};
            painter.drawPolygon(diamond, 4);
        }
        // A path of n points has n - 1 segments, so the midpoint handle is drawn from the second
        // point on, looking back to the previous one.
        if (i > 0) {
            const CPoint a = link.GetPoint(i - 1);
            // Integer division rounds towards the earlier point: between x 10 and x 21 the handle
            // stands at 10 + 11 / 2 = 15.
            const QPoint m(a.x + (pt.x - a.x) / 2, a.y + (pt.y - a.y) / 2);
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(0, 255, 0));
            painter.drawRect(QRect(m.x() - 2, m.y() - 2, 5, 5));
            painter.setPen(QColor(0, 80, 0));
            painter.drawPoint(m);
        }
    }
    painter.restore();
}

QPolygon PathPolygon(const CDWordArray& path) {
    QPolygon polygon;
    // Each array element holds one whole point packed into a DWORD, so the polygon has as many
    // corners as the array has elements.
    for (int i = 0; i < path.GetSize(); ++i) {
        const CPoint p = UnpackPoint(path[i]);
        polygon << QPoint(p.x, p.y);
    }
    return polygon;
}
}  // namespace

QFont DiagramFont() {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(14);
    return font;
}

CSize MeasureLabel(const QFontMetrics& metrics, const CString& text) {
    const QRect r = metrics.boundingRect(ToQString(text));
    // The width is the advance, which is where following text would start, not the inked width.
    // The height is at least that of a font line, so an empty text still gives a box of normal
    // height with width 0.
    return CSize(metrics.horizontalAdvance(ToQString(text)),
                 std::max(r.height(), metrics.height()));
}

void DrawNode(QPainter& painter, const QFontMetrics& metrics, const CFlowNode& node,
              bool selected) {
    const QRect r = ToQRect(node.GetRect());
    painter.save();
    // The body: grey with a raised edge, its picture centred.
    painter.fillRect(r, kNodeFill);
    // Grey lines run along the top and left, black ones along the bottom and right. The grey lines
    // stop one pixel short, which leaves the shared corners to the black.
    painter.setPen(kShadow);
    painter.drawLine(r.topLeft(), r.topRight() - QPoint(1, 0));
    painter.drawLine(r.topLeft(), r.bottomLeft() - QPoint(0, 1));
    painter.setPen(Qt::black);
    painter.drawLine(r.bottomLeft(), r.bottomRight());
    painter.drawLine(r.topRight(), r.bottomRight());
    painter.drawText(r, Qt::AlignCenter, NodeGlyph(node.GetType()));
    DrawInputStub(painter, node);
    DrawPorts(painter, node);
    if (selected) {
        QPen dotted(QColor(0, 255, 0), 1, Qt::DotLine);
        painter.setPen(dotted);
        painter.setBrush(Qt::NoBrush);
        // With a one pixel pen drawRect covers one pixel more than the rectangle's width and
        // height. A 40 by 30 node would get a 41 by 31 frame, so the rectangle is shrunk by one to
        // keep the frame on the body.
        painter.drawRect(r.adjusted(0, 0, -1, -1));
    }
    // The name under the node.
    const CRect label = node.GetLabelRect(MeasureLabel(metrics, node.GetName()));
    // The pen must be set again here, because a selected node has just left the dotted one in
    // place.
    painter.setPen(selected ? kSelected : QColor(Qt::black));
    painter.drawText(ToQRect(label), Qt::AlignCenter | Qt::TextSingleLine,
                     ToQString(node.GetName()));
    painter.restore();
}

void DrawNodeDragFeedback(QPainter& painter, const CFlowNode& node) {
    painter.save();
    painter.setPen(QPen(Qt::black, 1, Qt::DotLine));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(ToQRect(node.GetRect()).adjusted(0, 0, -1, -1));
    // Back to a solid pen: only the box is dotted, while the stub and ports keep their usual look.
    painter.setPen(Qt::black);
    DrawInputStub(painter, node);
    DrawPorts(painter, node);
    painter.restore();
}

void DrawLink(QPainter& painter, const QFontMetrics& metrics, CFlowLink& link, bool selected) {
    painter.save();
    const QColor colour = selected ? kSelected : QColor(Qt::black);
    painter.setPen(QPen(colour, 1));
    painter.drawPolyline(PathPolygon(link.m_path));
    // Handles go over the path but under the label, so the text stays readable where they meet.
    if (selected) DrawHandles(painter, link);
    const CString text = link.GetLabelText();
    const CRect box = link.LayoutLabel(MeasureLabel(metrics, text));
    painter.setPen(colour);
    painter.drawText(ToQRect(box), Qt::AlignCenter | Qt::TextSingleLine, ToQString(text));
    painter.restore();
}

void DrawTracking(QPainter& painter, const CDWordArray& path) {
    painter.save();
    painter.setPen(QPen(Qt::black, 1, Qt::DotLine));
    painter.setBackground(Qt::white);
    // In opaque mode the gaps between the dots are filled with white, which keeps the preview
    // visible over dark lines and grey nodes.
    painter.setBackgroundMode(Qt::OpaqueMode);
    painter.drawPolyline(PathPolygon(path));
    painter.restore();
}

void DrawDocument(QPainter& painter, CFlowDocument& document, const CFlowSelection& selection,
                  const QRect* visible) {
    // Compares pointers, so the selection must hold the document's own shapes, not copies of them.
    auto isSelected = [](const auto& list, const auto* item) {
        return std::find(list.begin(), list.end(), item) != list.end();
    };
    // Labels reach beyond a shape's own area: names under nodes, texts along links.
    auto reaches = [visible](const CRect& area, int margin) {
        // With a margin of 400, a shape whose right edge is at 700 is still drawn for a visible
        // area starting at x 1000, but not for one starting at 1200.
        return visible == nullptr ||
               ToQRect(area).adjusted(-margin, -margin, margin, margin).intersects(*visible);
    };
    const QFontMetrics metrics(painter.font());
    // Counting down paints index 0 last, so where nodes overlap the first in the list ends up on
    // top.
    for (int i = document.m_nodes.GetCount() - 1; i >= 0; --i) {
        const CFlowNode* node = document.m_nodes.GetAt(i);
        if (reaches(node->GetBoundsRect(), kLabelMargin))
            DrawNode(painter, metrics, *node, isSelected(selection.nodes, node));
    }
    for (int i = document.m_links.GetCount() - 1; i >= 0; --i) {
        CFlowLink* link = document.m_links.GetAt(i);
        if (reaches(link->GetBoundingRect(), kLabelMargin)) {
            DrawLink(painter, metrics, *link, isSelected(selection.links, link));
        } else {
            link->m_rcLabel = CRect();
        }
    }
}

void LayoutLabels(CFlowDocument& document) {
    // There is no painter to ask here, so the font is named directly. It must match the one set
    // for painting, or clicks would be tested against boxes of another size.
    const QFontMetrics metrics(DiagramFont());
    for (int i = 0; i < document.m_links.GetCount(); ++i) {
        CFlowLink* link = document.m_links.GetAt(i);
        link->LayoutLabel(MeasureLabel(metrics, link->GetLabelText()));
    }
}

}  // namespace daskin
