// CQTabStrip: the strip of slanted tabs under the form editor ("Design", "Source"). Each tab is a
// quadrilateral as wide as its text in bold plus 20 pixels, the tabs 9 pixels apart; the selected
// one is drawn last, on the face colour with its text in bold, the others on the shadow colour
// with white text. A click on another tab selects it and emits selectionChanged; a click on the
// selected tab or beside the tabs does nothing.
//
// Everything here runs on the GUI thread.
#pragma once

#include <QFont>
#include <QPolygon>
#include <QStringList>
#include <QWidget>

namespace lumira {

class CQTabStrip : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 18;

    explicit CQTabStrip(QWidget* parent = nullptr);

    // Appends a tab.
    void AddTab(const QString& text);
    int GetCurSel() const { return m_selected; }
    // Selects a tab without notifying (the caller switched already).
    void SetCurSel(int index);
    int TabCount() const { return static_cast<int>(m_texts.size()); }
    QString TabText(int index) const { return m_texts.value(index); }
    // The tab's quadrilateral in the strip's coordinates.
    QPolygon TabShape(int index) const;
    // The first tab, in index order, whose quadrilateral holds the point; -1 for none.
    int HitTest(const QPoint& point) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void selectionChanged(int index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    // Left edge and width of the tab's text field.
    int TabLeft(int index) const;
    int TabWidth(int index) const;
    void DrawTab(QPainter& painter, int index) const;

    QFont m_normal;
    QFont m_bold;
    int m_selected = 0;
    QStringList m_texts;
};

}  // namespace lumira
