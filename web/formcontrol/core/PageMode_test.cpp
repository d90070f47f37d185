/*
 * Checks that the process id goes before the task id and that anything but plain digits within
 * range counts as no number.
 */
#include "web/formcontrol/core/PageMode.h"

#include <gtest/gtest.h>

namespace pelto {
namespace {

TEST(PageMode, StepBeforeTaskAndOnlyPlainDigitsCount) {
    struct Case {
        const char16_t* procId;
        const char16_t* taskId;
        int mode;
    };
    // "0" is a number and selects processing. A faulty process id falls through to the task id,
    // and eleven nines are too large to count.
    const Case kCases[] = {
        {u"12", u"7", kModeProcess}, {u"0", u"", kModeProcess},
        {u"12a", u"7", kModeView},   {u"-1", u"7", kModeView},
        {u" 12", u"7", kModeView},   {u"", u"7", kModeView},
        {u"", u"", kModeStart},      {u"+3", u"0x1", kModeStart},
        {u"1A", u"", kModeStart},    {u"99999999999", u"", kModeStart},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(CString(c.procId).ToUtf8() + "/" + CString(c.taskId).ToUtf8());
        EXPECT_EQ(PageMode(c.procId, c.taskId), c.mode);
    }
    EXPECT_EQ(PropertyNumber(u"0012"), 12);
    EXPECT_EQ(PropertyNumber(u"2147483647"), 2147483647);
    EXPECT_EQ(PropertyNumber(u"2147483648"), -1);
}

}  // namespace
}  // namespace pelto
