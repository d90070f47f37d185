/*
 * Paints one group with its leaders and members on a canvas inside a scroll area. ShowGroup reads
 * the entries and their users from the server, then derives the display names, the layout and the
 * canvas size from them. Later paints use only this stored state and open no connection. Entries,
 * names and layout belong together, since the canvas indexes the names by entry number, so they
 * must be renewed together. The context menu and the double-click take the item selected in the
 * frame's tree, not the group stored here, and pass the work to the frame.
 */
#include "ocx/organization/OrgDefView.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QPainter>

#include "foundation/client/User.h"
#include "foundation/records/BPException.h"
#include "ocx/organization/GroupTreeView.h"
#include "ocx/organization/OrgFrame.h"
#include "ocx/organization/Organization.h"
#include "ui/LoadConnection.h"

namespace organization {

using tessaron::client::CGroup;
using tessaron::client::CUsers;

namespace {
const QColor kBand(236, 242, 255);
// Columns: job title, user and mark of the leaders; user and mark of the members.
constexpr int kLeft = 20;
// With the left margin of 20 and 40 more pixels at the right, the three widths give the canvas its
// least width: 20 + 170 + 200 + 90 + 40 = 520. The members table uses only the last two, so its
// marks stand further left than those of the leaders.
constexpr int kTitleWidth = 170;
constexpr int kUserWidth = 200;
constexpr int kMarkWidth = 90;
// Space kept free at a cell's right end, so that a long job title never runs into the name.
constexpr int kCellGap = 10;

// The display names of the users, one per entry, empty for an account the server does not know.
std::vector<CString> Names(const CUsers& users, int count) {
    // The result has one name for each entry even if fewer users came back: with 3 entries and 2
    // users, the third name is empty. The painter can therefore index it by row. Names are matched
    // by position, so users[i] must belong to entry i.
    std::vector<CString> names(static_cast<std::size_t>(count));
    for (int i = 0; i < count && i < users.GetSize(); ++i)
        names[static_cast<std::size_t>(i)] =
            users[i].USER_Account.IsEmpty() ? CString() : users[i].GetDisplayName();
    return names;
}

// Draws a green tick for primary or a red cross for not primary, in a box of 9 by 9 pixels around
// the cell's center. The painter's state is saved and restored, because the coloured pen would
// otherwise also be used for the text of the next row.
void DrawMark(QPainter& p, const QRect& cell, bool primary) {
    const QRect box(cell.center().x() - 4, cell.center().y() - 4, 9, 9);
    p.save();
    p.setRenderHint(QPainter::Antialiasing, false);
    if (primary) {
        p.setPen(QPen(QColor(0, 128, 0), 2));
        p.drawLine(box.left(), box.center().y(), box.center().x() - 1, box.bottom());
        p.drawLine(box.center().x() - 1, box.bottom(), box.right(), box.top());
    } else {
        p.setPen(QPen(QColor(192, 0, 0), 2));
        p.drawLine(box.topLeft(), box.bottomRight());
        p.drawLine(box.topRight(), box.bottomLeft());
    }
    p.restore();
}
}  // namespace

// Keeps no data of its own and reads everything from the view while painting. It does not notice
// changes there, so the view has to resize and update it.
class CGroupCanvas : public QWidget {
public:
    explicit CGroupCanvas(CQOrgDefView* view) : QWidget(view), m_view(view) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), palette().color(QPalette::Base));
        PaintHeading(p);
        const int leadersTop = CQOrgDefView::kLeadersTop;
        const int membersTop = m_view->m_layout.membersTop;
        QFont bold = font();
        bold.setBold(true);
        // PaintHeading leaves its line colour in the pen, so the text colour must be set again
        // before the labels.
        p.setPen(palette().color(QPalette::Text));
        p.setFont(bold);
        p.drawText(QRect(kLeft, leadersTop, 200, m_view->RowHeight()), Qt::AlignVCenter,
                   ToQString(LoadOrgString(text::kLeaders)));
        p.drawText(QRect(kLeft, membersTop, 200, m_view->RowHeight()), Qt::AlignVCenter,
                   ToQString(LoadOrgString(text::kMembers)));
        // Back to the plain font before the tables: CellText measures with font(), and text drawn
        // in bold would be wider than measured.
        p.setFont(font());
        PaintLeaders(p, leadersTop + CQOrgDefView::kHeaderBelowLabel);
        PaintMembers(p, membersTop + CQOrgDefView::kHeaderBelowLabel);
    }

private:
    // The group's name in large bold text, its type under it, smaller and grey (it describes the
    // group, it is no title), the group's mark and a line.
    void PaintHeading(QPainter& p) {
        QFont big = font();
        big.setBold(true);
        big.setPixelSize(20);
        p.setFont(big);
        // The text starts at x = 60, to the right of the square mark, which covers 16 to 43, and
        // its area ends 10 pixels before the canvas's right edge.
        p.drawText(QRect(kLeft + 40, 6, width() - kLeft - 50, 24), Qt::AlignVCenter,
                   ToQString(m_view->m_group.GROUP_Name));
        QFont typeFont = font();
        typeFont.setPixelSize(14);
        p.setFont(typeFont);
        p.setPen(palette().color(QPalette::PlaceholderText));
        p.drawText(QRect(kLeft + 40, 30, width() - kLeft - 50, 22), Qt::AlignVCenter,
                   ToQString(m_view->m_group.GROUP_Type));
        p.fillRect(QRect(kLeft - 4, 30 - 18, 28, 28), QColor(120, 150, 200));
        p.setPen(palette().color(QPalette::Mid));
        p.drawLine(kLeft - 6, 56, width() - 10, 56);
    }

    // A cell's text on one line, cut with an ellipsis before the cell's gap.
    void CellText(QPainter& p, const QRect& r, const CString& text) const {
        // In a title cell of 170 pixels this leaves 160 for the text. The same width is used for
        // cutting and for drawing.
        const QRect inner = r.adjusted(0, 0, -kCellGap, 0);
        p.drawText(inner, Qt::AlignVCenter | Qt::TextSingleLine,
                   QFontMetrics(font()).elidedText(ToQString(text), Qt::ElideRight, inner.width()));
    }

    // Leaders: headers at `lh`, a line, then one row per leader.
    void PaintLeaders(QPainter& p, int lh) {
        const int h = m_view->RowHeight();
        // These are the cells of the header row. Each leader's row reuses them, moved down by the
        // distance between RowTop and the header.
        QRect title(kLeft, lh, kTitleWidth, h), user(kLeft + kTitleWidth, lh, kUserWidth, h),
            mark(kLeft + kTitleWidth + kUserWidth, lh, kMarkWidth, h);
        p.drawText(title, Qt::AlignVCenter, ToQString(LoadOrgString(text::kJobTitle)));
        p.drawText(user, Qt::AlignVCenter, ToQString(LoadOrgString(text::kUser)));
        p.drawText(mark, Qt::AlignCenter, ToQString(LoadOrgString(text::kPrimaryTitle)));
        p.drawLine(kLeft, lh + h + 1, mark.right(), lh + h + 1);
        for (int i = 0; i < m_view->m_leaders.GetSize(); ++i) {
            const int top = RowTop(lh, h, i);
            const auto& leader = m_view->m_leaders[i];
            CellText(p, title.translated(0, top - lh), leader.GPLD_JobTitle);
            CellText(p, user.translated(0, top - lh),
                     m_view->m_leaderNames[static_cast<std::size_t>(i)]);
            DrawMark(p, mark.translated(0, top - lh), leader.GPLD_IsPrimTitle != 0);
        }
    }

    // Members: headers at the moved place `mh`, then one row per member, every second banded.
    void PaintMembers(QPainter& p, int mh) {
        const int h = m_view->RowHeight();
        QRect muser(kLeft, mh, kUserWidth, h), mmark(kLeft + kUserWidth, mh, kMarkWidth, h);
        p.drawText(muser, Qt::AlignVCenter, ToQString(LoadOrgString(text::kUser)));
        p.drawText(mmark, Qt::AlignCenter, ToQString(LoadOrgString(text::kPrimaryTitle)));
        p.drawLine(kLeft, mh + h + 1, mmark.right(), mh + h + 1);
        for (int i = 0; i < m_view->m_members.GetSize(); ++i) {
            const int top = RowTop(mh, h, i);
            const QRect u = muser.translated(0, top - mh);
            const QRect m = mmark.translated(0, top - mh);
            // The band has to be filled before the text and the mark, or it would cover them.
            if (MemberRowBanded(i))
                p.fillRect(QRect(u.left(), u.top(), m.right() - u.left() + 1, h), kBand);
            // Valid for each member because ShowGroup makes m_memberNames as long as m_members.
            CellText(p, u, m_view->m_memberNames[static_cast<std::size_t>(i)]);
            DrawMark(p, m, m_view->m_members[i].GPMEM_IsPrimTerm != 0);
        }
    }

    CQOrgDefView* m_view;
};

CQOrgDefView::CQOrgDefView(CQFrameWnd* frame, QWidget* parent)
    : QScrollArea(parent), m_frame(frame), m_canvas(new CGroupCanvas(this)) {
    // The scroll area takes ownership of the canvas and deletes it, so the destructor has nothing
    // to do.
    setWidget(m_canvas);
    // The canvas keeps the size it is given instead of following the viewport, and larger content
    // scrolls. Its size must therefore be set by hand, here and in ShowGroup.
    setWidgetResizable(false);
    setBackgroundRole(QPalette::Base);
    // A layout for zero leaders and zero members, so the view can be painted before the first
    // ShowGroup.
    m_layout = LayoutGroupView(kLeadersTop, kSectionGap, RowHeight(), 0, 0, kMemberLineBelow);
    m_canvas->resize(kLeft + kTitleWidth + kUserWidth + kMarkWidth + 40, m_layout.scrollHeight);
}

CQOrgDefView::~CQOrgDefView() = default;

// The layout and the painting both take the row height from here, which keeps the drawn rows in
// line with the computed scroll height.
int CQOrgDefView::RowHeight() const {
    return QFontMetrics(font()).height();
}

void CQOrgDefView::ShowGroup(const CGroup& group) {
    m_group = group;
    // Emptied before loading, so an invalid group or a failed connection leaves empty tables and
    // not the previous group's entries.
    m_leaders.RemoveAll();
    m_members.RemoveAll();
    CUsers leaderUsers, memberUsers;
    if (group.IsValid()) {
        try {
            CLoadConnection connection = ModuleConnection().Open();
            group.GetLeaders(*connection, &m_leaders);
            group.GetMembers(*connection, &m_members);
            // The users are requested only when there are entries to look up. If a call throws,
            // the entries read so far stay and are shown, with empty names where the users are
            // missing.
            if (!m_leaders.IsEmpty()) m_leaders.GetUsers(*connection, &leaderUsers);
            if (!m_members.IsEmpty()) m_members.GetUsers(*connection, &memberUsers);
        } catch (const CBPException& e) {
            e.ReportError();
        }
    }
    m_leaderNames = Names(leaderUsers, m_leaders.GetSize());
    m_memberNames = Names(memberUsers, m_members.GetSize());
    m_layout = LayoutGroupView(kLeadersTop, kSectionGap, RowHeight(), m_leaders.GetSize(),
                               m_members.GetSize(), kMemberLineBelow);
    // The canvas is at least 520 pixels wide: a viewport of 800 gives 800, one of 400 gives 520
    // and scrolls sideways.
    m_canvas->resize(
        std::max(viewport()->width(), kLeft + kTitleWidth + kUserWidth + kMarkWidth + 40),
        m_layout.scrollHeight);
    // Needed even after the resize, since a group with equally many rows may leave the size
    // unchanged and cause no repaint.
    m_canvas->update();
}

void CQOrgDefView::contextMenuEvent(QContextMenuEvent* event) {
    QTreeWidgetItem* item = m_frame->GetTree()->GetSelectedItem();
    if (item == nullptr) return;
    const std::vector<QMenu*> popups = OrganizationResources().LoadMenu(menu::kGroup, this);
    if (popups.empty()) return;
    QMenu* menu = popups[0];
    for (std::size_t i = 1; i < popups.size(); ++i) delete popups[i];
    // Remove is enabled only for an item that has a parent, so a top-level item of the tree cannot
    // be removed from this menu.
    for (QAction* action : menu->actions())
        if (zintab::ActionCommandId(action) == cmd::kMenuRemove)
            action->setEnabled(item->parent() != nullptr);
    connect(menu, &QMenu::triggered, this,
            [this](QAction* a) { m_frame->OnCommand(zintab::ActionCommandId(a)); });
    // The menu frees itself after closing. deleteLater waits for the event loop, so the triggered
    // signal of the chosen action can still arrive.
    connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
    menu->popup(event->globalPos());
}

void CQOrgDefView::mouseDoubleClickEvent(QMouseEvent* event) {
    m_frame->EditGroup(m_frame->GetTree()->GetSelectedItem());
    QScrollArea::mouseDoubleClickEvent(event);
}

}  // namespace organization
