/*
 * Turns a cursor position into a drag zone, and a series of drag-over calls into paced actions.
 * The caller passes the zone to Advance with the current tick count; the scroller only remembers
 * the last zone, item and start time, so nothing happens between calls.
 */
#include "ocx/organization/core/DragScroll.h"

namespace organization {

int DragScrollZone(const CRect& client, const CPoint& point, bool collapsedItemWithChildren) {
    if (collapsedItemWithChildren) return kZoneExpand;
    const bool inside = point.x >= client.left && point.x < client.right && point.y >= client.top &&
                        point.y < client.bottom;
    if (!inside) return kZoneNone;
    const CRect inner(client.left + kScrollInset, client.top + kScrollInset,
                      client.right - kScrollInset, client.bottom - kScrollInset);
    int zone = kZoneNone;
    if (point.x < inner.left)
        zone = kZoneLeft;
    else if (point.x >= inner.right)
        zone = kZoneRight;
    // Tested after the sides so that it overwrites them: (5,5) is first left, then up.
    if (point.y < inner.top)
        zone = kZoneUp;
    else if (point.y >= inner.bottom)
        zone = kZoneDown;
    return zone;
}

int HoverEffect(bool ctrl, bool shift, int allowed) {
    int wanted = kEffectMove;
    if (ctrl && shift)
        wanted = kEffectLink;
    else if (ctrl)
        wanted = kEffectCopy;
    // Shift alone still asks for a move.
    return (wanted & allowed) != 0 ? wanted : kEffectNone;
}

void CDragScroller::Reset() {
    m_nLastZone = kZoneNone;
    m_pLastItem = nullptr;
    m_nZoneStart = 0;
    m_nZoneDelay = kFirstActionDelay;
}

CDragScroller::Step CDragScroller::Advance(int zone, const void* item, std::uint64_t now) {
    Step step;
    if (zone == kZoneNone) {
        if (m_nLastZone != kZoneNone) {
            step.removeHighlight = true;
            m_nLastZone = kZoneNone;
        }
        return step;
    }
    // The item matters only when expanding; scrolling moves other items under the cursor and must
    // not restart the delay.
    if (zone != m_nLastZone || (zone == kZoneExpand && item != m_pLastItem)) {
        m_nZoneStart = now;
        m_nZoneDelay = kFirstActionDelay;
    }
    if (now - m_nZoneStart > m_nZoneDelay) {
        step.action = zone;
        m_nZoneDelay = kRepeatActionDelay;
        m_nZoneStart = now;
    }
    m_nLastZone = zone;
    m_pLastItem = item;
    step.scrolling = true;
    return step;
}

}  // namespace organization
