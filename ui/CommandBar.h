// CQCommandBar: the flat command bar of the form designer's and the organisation control's
// frames. It keeps its buttons by command id (CFlatToolBar), leaves borders of 11, 0, 2 and 4
// pixels around them and paints its own gripper in the left border (the bar's first item, with
// no command id); a button's tooltip is the text whose id is the button's command id, at most
// 80 characters.
//
// Everything here runs on the GUI thread.
#pragma once

#include <QColor>
#include <QPainter>
#include <QSize>

#include "ui/ToolBars.h"

class CQCommandBar : public CFlatToolBar {
    Q_OBJECT
public:
    static constexpr int kBorderLeft = 11;
    static constexpr int kBorderTop = 0;
    static constexpr int kBorderRight = 2;
    static constexpr int kBorderBottom = 4;
    static constexpr int kMaxToolTip = 80;

    explicit CQCommandBar(QWidget* parent = nullptr);
    ~CQCommandBar() override;

    // The tooltip text of a command id from the module's texts (nullptr: the current module):
    // empty for id 0, else the text cut to 80 characters.
    static CString OnNeedToolTipText(UINT id, const zintab::CModuleResources* module);
    // Gives every button its tooltip from the module's texts.
    void SetToolTips(const zintab::CModuleResources* module);

    // Paints the border and gripper of a bar of that size; `face` is the button face colour.
    static void PaintGripper(QPainter& painter, const QSize& size, const QColor& face);

protected:
    void paintEvent(QPaintEvent* event) override;
};
