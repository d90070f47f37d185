/*
 * Draws a row of slanted tabs and turns clicks into a selection. No positions are stored: widths
 * come from the texts and left edges from the widths before them, and both painting and hit
 * testing build on these, so a tab and its clickable area stay together. SetCurSel changes the
 * selection silently, while a click also emits a signal.
 */
#include "ocx/formeditor/TabStrip.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>

namespace lumira {

CQTabStrip::CQTabStrip(QWidget* parent) : QWidget(parent), m_normal(font()) {
    m_normal.setPixelSize(12);
    m_normal.setBold(false);
    m_bold = m_normal;
    m_bold.setBold(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // With this set Qt does not clear the background, so paintEvent has to fill the whole
    // rectangle before it draws the tabs.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void CQTabStrip::AddTab(const QString& text) {
    m_texts.append(text);
    updateGeometry();
    update();
}

void CQTabStrip::SetCurSel(int index) {
    if (index < 0 || index >= TabCount() || index == m_selected) return;
    m_selected = index;
    update();
}

int CQTabStrip::TabWidth(int index) const {
    return QFontMetrics(m_bold).horizontalAdvance(m_texts.value(index)) + 20;
}

int CQTabStrip::TabLeft(int index) const {
    int x = 0;
    for (int i = 0; i < index; ++i) x += TabWidth(i) + 9;
    return x;
}

QPolygon CQTabStrip::TabShape(int index) const {
    const int x = TabLeft(index);
    const int w = TabWidth(index);
    // A first tab of width 60 gives (1,0), (77,0), (69,16), (9,16). The next tab starts at 60 + 9
    // = 69 and its top edge at 70, so the slanted ends overlap, and HitTest gives the shared
    // points to the lower index.
    return QPolygon(
        {QPoint(x + 1, 0), QPoint(x + w + 17, 0), QPoint(x + w + 9, 16), QPoint(x + 9, 16)});
}

int CQTabStrip::HitTest(const QPoint& point) const {
    for (int i = 0; i < TabCount(); ++i) {
        if (TabShape(i).containsPoint(point, Qt::OddEvenFill)) return i;
    }
    return -1;
}

QSize CQTabStrip::sizeHint() const {
    return {TabCount() == 0 ? 0 : TabLeft(TabCount() - 1) + TabWidth(TabCount() - 1) + 18, kHeight};
}

QSize CQTabStrip::minimumSizeHint() const {
    return {0, kHeight};
}

void CQTabStrip::DrawTab(QPainter& painter, int index) const {
    const bool selected = index == m_selected;
    const int x = TabLeft(index);
    const int w = TabWidth(index);
    if (selected) {
        painter.setPen(Qt::black);
        // Drawn before the fill, which covers the line along the selected tab's own top edge and
        // leaves it visible beside the tab.
        painter.drawLine(0, 0, width() + 1, 0);
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette().color(selected ? QPalette::Button : QPalette::Dark));
    painter.drawPolygon(TabShape(index));
    painter.setBrush(Qt::NoBrush);
    painter.setPen(Qt::black);
    painter.drawLine(x, 0, x + 8, 16);
    painter.drawLine(x + 8, 16, x + w + 8, 16);
    painter.drawLine(x + w + 8, 16, x + w + 18, -2);
    painter.setPen(selected ? QColor(Qt::white) : palette().color(QPalette::Button));
    painter.drawLine(x + 1, 0, x + 9, 16);
    painter.setPen(selected ? Qt::black : Qt::white);
    painter.setFont(selected ? m_bold : m_normal);
    painter.drawText(QRect(x + 8, 1, w, 15), Qt::AlignCenter | Qt::TextSingleLine,
                     m_texts.value(index));
}

void CQTabStrip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Button));
    for (int i = 0; i < TabCount(); ++i) {
        if (i != m_selected) DrawTab(painter, i);
    }
    // The test also covers a strip without tabs, where m_selected is still 0.
    if (m_selected < TabCount()) DrawTab(painter, m_selected);
}

void CQTabStrip::mousePressEvent(QMouseEvent* event) {
    const int hit = HitTest(event->position().toPoint());
    if (hit >= 0 && hit != m_selected) {
        // Set before the signal, so a slot that asks GetCurSel gets the new tab.
        m_selected = hit;
        update();
        emit selectionChanged(hit);
    }
    QWidget::mousePressEvent(event);
}

}  // namespace lumira
