// Scrolling and expanding while a group is dragged over the tree: the zone the cursor is in and
// when the zone acts, timed by the tick count the caller passes in (no timer runs).
//
// Thread safety: used on the user-interface thread only.
#pragma once

#include <cstdint>

#include "platform/containers/Geometry.h"

namespace organization {

enum DragZone {
    kZoneNone = 0,
    kZoneUp = 1,
    kZoneDown = 2,
    kZoneLeft = 3,
    kZoneRight = 4,
    kZoneExpand = 5,
};

inline constexpr int kScrollInset = 10;
inline constexpr std::uint64_t kFirstActionDelay = 200;
inline constexpr std::uint64_t kRepeatActionDelay = 50;

// The zone of `point` in a tree whose client rectangle is `client`: the 10-pixel band along an
// edge scrolls that way (the vertical band wins in a corner); a collapsed item with children
// under the cursor expands wherever it lies.
int DragScrollZone(const CRect& client, const CPoint& point, bool collapsedItemWithChildren);

// Drop effects as the drop target answers them.
enum DropEffect { kEffectNone = 0, kEffectCopy = 1, kEffectMove = 2, kEffectLink = 4 };

// The effect the keys ask for while hovering, matched against the effects the drag allows.
int HoverEffect(bool ctrl, bool shift, int allowed);

class CDragScroller {
public:
    // At the start of every drag.
    void Reset();

    struct Step {
        int action = kZoneNone;  // the zone to act on now (scroll or expand), or none
        bool scrolling = false;  // false: the caller asks its ordinary drag-over answer
        bool removeHighlight = false;
    };
    // One drag-over call: the cursor's zone, the item under it and the tick count in ms.
    Step Advance(int zone, const void* item, std::uint64_t now);

private:
    int m_nLastZone = kZoneNone;
    const void* m_pLastItem = nullptr;
    std::uint64_t m_nZoneStart = 0;
    std::uint64_t m_nZoneDelay = kFirstActionDelay;
};

}  // namespace organization
