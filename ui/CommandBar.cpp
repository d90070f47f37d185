#include "ui/CommandBar.h"

#include <QLayout>
#include <QPaintEvent>

namespace {
const QColor kWhite(255, 255, 255);
const QColor kGrey(132, 130, 132);

// The outline of a rectangle, one pixel wide, inside (x, y, w, h).
void Outline(QPainter& p, int x, int y, int w, int h, const QColor& c) {
    if (w <= 0 || h <= 0) return;
    p.fillRect(x, y, w, 1, c);
    p.fillRect(x, y + h - 1, w, 1, c);
    p.fillRect(x, y, 1, h, c);
    p.fillRect(x + w - 1, y, 1, h, c);
}

// A raised edge: light top and left, dark bottom and right.
void Raised(QPainter& p, int x, int y, int w, int h) {
    if (w <= 0 || h <= 0) return;
    p.fillRect(x, y, w - 1, 1, kWhite);
    p.fillRect(x, y, 1, h - 1, kWhite);
    p.fillRect(x + w - 1, y, 1, h, kGrey);
    p.fillRect(x, y + h - 1, w, 1, kGrey);
}
}  // namespace

CQCommandBar::CQCommandBar(QWidget* parent) : CFlatToolBar(parent) {
    setMovable(false);
    setFloatable(false);
    // The toolbar's layout keeps one margin on all sides from its origin: the left border is a
    // fixed room before the first button (index 0, no command id), the right and bottom borders
    // shrink the room the layout gets.
    if (layout() != nullptr) layout()->setContentsMargins(0, 0, 0, 0);
    setContentsMargins(0, kBorderTop, kBorderRight, kBorderBottom);
    auto* gripper = new QWidget(this);
    gripper->setFixedWidth(kBorderLeft);
    gripper->setAttribute(Qt::WA_TransparentForMouseEvents);
    addWidget(gripper);
}

CQCommandBar::~CQCommandBar() = default;

CString CQCommandBar::OnNeedToolTipText(UINT id, const zintab::CModuleResources* module) {
    if (id == 0) return CString();
    const CString text = LoadLocalizedString(id, module);
    return text.GetLength() > kMaxToolTip ? text.Left(kMaxToolTip) : text;
}

void CQCommandBar::SetToolTips(const zintab::CModuleResources* module) {
    for (QAction* action : actions()) {
        const UINT id = zintab::ToolBarActionId(action);
        if (id != 0) action->setToolTip(ToQString(OnNeedToolTipText(id, module)));
    }
}

void CQCommandBar::PaintGripper(QPainter& p, const QSize& size, const QColor& face) {
    const int w = size.width();
    const int h = size.height();
    Outline(p, 0, 0, w, h - 2, kWhite);
    Outline(p, 1, 1, w - 1, h - 3, kWhite);
    Outline(p, 0, 0, w - 1, h - 3, kGrey);
    p.fillRect(2, 2, 9, h - 6, face);
    Raised(p, 4, 4, 3, h - 10);
    p.fillRect(0, h - 2, w, 2, face);
}

void CQCommandBar::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.fillRect(event->rect(), palette().color(QPalette::Button));
    PaintGripper(painter, size(), palette().color(QPalette::Button));
}
