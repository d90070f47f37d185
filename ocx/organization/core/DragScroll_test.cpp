/*
 * Checks the zone geometry, the pacing of repeated actions and the choice of drop effect. The tick
 * counts are made-up numbers passed to Advance, so the timing cases run without waiting and can
 * probe the exact millisecond at which an action becomes due.
 */
#include "ocx/organization/core/DragScroll.h"

#include <gtest/gtest.h>

namespace organization {
namespace {

TEST(DragScrollZone, BandsAlongTheEdges) {
    // With an inset of 10 the inner area spans x 10 to 189 and y 10 to 89, so 189 is neutral while
    // 190 already scrolls right.
    const CRect client(0, 0, 200, 100);
    struct Case {
        int x, y;
        bool collapsed;
        int zone;
    } cases[] = {
        {100, 50, false, kZoneNone},  {100, 9, false, kZoneUp},     {100, 10, false, kZoneNone},
        {100, 89, false, kZoneNone},  {100, 90, false, kZoneDown},  {5, 50, false, kZoneLeft},
        {190, 50, false, kZoneRight}, {189, 50, false, kZoneNone},  {5, 5, false, kZoneUp},
        {195, 95, false, kZoneDown},  {100, 150, false, kZoneNone}, {-1, 50, false, kZoneNone},
        {100, 50, true, kZoneExpand}, {100, 95, true, kZoneExpand},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DragScrollZone(client, CPoint(c.x, c.y), c.collapsed), c.zone)
            << c.x << "," << c.y;
}

TEST(DragScroller, FirstActionAfter200msThenEvery50ms) {
    CDragScroller scroller;
    scroller.Reset();
    int item = 0;
    // The comparison is strict: 1200 is exactly 200 ms after the start and does nothing, 1201
    // acts. The clock then restarts, so 1251 is 50 ms on and too early, while 1252 acts.
    struct Tick {
        std::uint64_t now;
        int action;
    } ticks[] = {{1000, 0}, {1150, 0}, {1200, 0},         {1201, kZoneDown},
                 {1240, 0}, {1251, 0}, {1252, kZoneDown}, {1303, kZoneDown}};
    for (const Tick& t : ticks) {
        const CDragScroller::Step step = scroller.Advance(kZoneDown, &item, t.now);
        EXPECT_TRUE(step.scrolling);
        EXPECT_EQ(step.action, t.action) << t.now;
    }
}

TEST(DragScroller, LeavingTheZoneRestartsTheDelay) {
    CDragScroller scroller;
    scroller.Reset();
    int item = 0;
    scroller.Advance(kZoneUp, &item, 0);
    EXPECT_EQ(scroller.Advance(kZoneUp, &item, 201).action, kZoneUp);
    const CDragScroller::Step out = scroller.Advance(kZoneNone, &item, 210);
    EXPECT_FALSE(out.scrolling);
    EXPECT_TRUE(out.removeHighlight);
    EXPECT_FALSE(scroller.Advance(kZoneNone, &item, 220).removeHighlight);
    EXPECT_EQ(scroller.Advance(kZoneUp, &item, 230).action, 0);
    // 70 ms after re-entry at 230 would be enough for the repeat delay, so this fails if leaving
    // the zone does not bring back the first delay.
    EXPECT_EQ(scroller.Advance(kZoneUp, &item, 300).action, 0) << "200 ms again, not 50";
    EXPECT_EQ(scroller.Advance(kZoneUp, &item, 431).action, kZoneUp);
}

TEST(DragScroller, HoverExpandsEachItemAfterItsOwnDelay) {
    CDragScroller scroller;
    scroller.Reset();
    int first = 0, second = 0;
    scroller.Advance(kZoneExpand, &first, 0);
    EXPECT_EQ(scroller.Advance(kZoneExpand, &first, 199).action, 0);
    scroller.Advance(kZoneExpand, &second, 199);  // another item: the clock starts again
    // 300 ms after the first item's start but only 101 ms after the second's, so a shared clock
    // would expand too soon.
    EXPECT_EQ(scroller.Advance(kZoneExpand, &second, 300).action, 0);
    EXPECT_EQ(scroller.Advance(kZoneExpand, &second, 400).action, kZoneExpand);
}

TEST(HoverEffect, OnlyMoveIsOffered) {
    EXPECT_EQ(HoverEffect(false, false, kEffectMove), kEffectMove);
    // A disallowed copy gives no effect at all; it does not fall back to the allowed move.
    EXPECT_EQ(HoverEffect(true, false, kEffectMove), kEffectNone);
    EXPECT_EQ(HoverEffect(true, true, kEffectMove), kEffectNone);
    EXPECT_EQ(HoverEffect(true, false, kEffectMove | kEffectCopy), kEffectCopy);
}

}  // namespace
}  // namespace organization
