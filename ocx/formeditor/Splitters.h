// The frame's splitters. CQMainSplitter holds the editor on the left and the right column, and
// keeps the right column's width: a resize of the frame gives the editor what is left beside the
// column's recorded width, a frame narrower than that column gives it all to the column for the
// time being, and widening it again brings the recorded width back. The width is recorded at
// every resize of the editor (as when the bar is dragged); 350 until the column was laid out.
//
// Everything here runs on the GUI thread.
#pragma once

#include <QSplitter>
#include <initializer_list>
#include <utility>

namespace lumira {

// A splitter whose bars are plain strips of the face colour, drawn without an outer border.
class CQFlatSplitter : public QSplitter {
    Q_OBJECT
public:
    using QSplitter::QSplitter;

protected:
    QSplitterHandle* createHandle() override;
};

class CQMainSplitter : public CQFlatSplitter {
    Q_OBJECT
public:
    static constexpr int kGap = 6;
    static constexpr int kFirstRightWidth = 350;

    explicit CQMainSplitter(QWidget* parent = nullptr);

    // The editor (column 0, whose resizes record the right column's width) and the right column.
    void SetColumns(QWidget* editor, QWidget* right);
    // Records column 1's current width (350 while it was never laid out).
    void RecordRightWidth();
    int RecordedRightWidth() const { return m_rightWidth; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int m_rightWidth = -1;
    bool m_laidOut = false;
};

// A splitter of rows of the given first heights, `gap` pixels apart; the last row takes what the
// others leave.
CQFlatSplitter* MakeRowSplitter(std::initializer_list<std::pair<QWidget*, int>> rows, int gap,
                                QWidget* parent);

}  // namespace lumira
