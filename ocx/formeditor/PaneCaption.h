// The caption strip of a pane of the form designer's right column ("Form Status", "Bind Tables",
// "Properties"): the pane's window text, white on the highlight colour while the pane is active,
// on a darker one otherwise.
//
// Everything here runs on the GUI thread.
#pragma once

#include <QWidget>
#include <functional>

namespace lumira {

class CPaneCaption : public QWidget {
    Q_OBJECT
public:
    // `active` says whether the pane counts as active (the focus lies in it); the text is the
    // pane's window title.
    CPaneCaption(QWidget* pane, std::function<bool()> active);

    // The pane with the caption over its content, as one widget.
    static QWidget* Above(QWidget* pane, QWidget* content, std::function<bool()> active);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* m_pane;
    std::function<bool()> m_active;
};

// True when the focus lies in one of the widgets or inside it.
bool FocusWithin(std::initializer_list<const QWidget*> widgets);

}  // namespace lumira
