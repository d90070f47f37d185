/*
 * Draws a 16-pixel title strip over a pane, and tells whether the keyboard focus lies in a set of
 * widgets. Above stacks strip and content in a layout it puts on the pane. After that, focus and
 * title changes only ask for a repaint; paintEvent then calls the callback and reads the title
 * afresh, so neither is cached.
 */
#include "ocx/formeditor/PaneCaption.h"

#include <QApplication>
#include <QPainter>
#include <QVBoxLayout>

namespace lumira {

CPaneCaption::CPaneCaption(QWidget* pane, std::function<bool()> active)
    : QWidget(pane), m_pane(pane), m_active(std::move(active)) {
    // Qt does not clear the background with this set, so paintEvent has to fill the whole
    // rectangle itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFixedHeight(16);
    connect(qApp, &QApplication::focusChanged, this, [this] { update(); });
    connect(pane, &QWidget::windowTitleChanged, this, [this] { update(); });
}

QWidget* CPaneCaption::Above(QWidget* pane, QWidget* content, std::function<bool()> active) {
    auto* layout = new QVBoxLayout(pane);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(1);
    layout->addWidget(new CPaneCaption(pane, std::move(active)));
    layout->addWidget(content, 1);
    return pane;
}

void CPaneCaption::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect strip(0, 0, width(), 15);
    painter.fillRect(rect(), palette().color(QPalette::Window));
    painter.fillRect(strip, palette().color(m_active() ? QPalette::Highlight : QPalette::Dark));
    painter.setPen(palette().color(QPalette::Button));
    painter.drawLine(0, 15, width() - 1, 15);
    painter.setPen(Qt::white);
    painter.drawText(strip.adjusted(2, 0, -2, 0),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, m_pane->windowTitle());
}

bool FocusWithin(std::initializer_list<const QWidget*> widgets) {
    const QWidget* focus = QApplication::focusWidget();
    if (focus == nullptr) return false;
    for (const QWidget* w : widgets) {
        // isAncestorOf is false for the widget itself, hence the separate equality test.
        if (w != nullptr && (w == focus || w->isAncestorOf(focus))) return true;
    }
    return false;
}

}  // namespace lumira
