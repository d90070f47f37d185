/*
 * Runs one table of texts through std::from_chars and FromCharsDoubleByStrtod and requires the
 * same error code, stop offset and value from both.
 */
#include "platform/text/Number.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <system_error>

namespace tessaron {
namespace {

// The strtod form must read every text the callers build as from_chars reads it.
TEST(FromCharsDoubleByStrtod, AgreesWithFromChars) {
    const char* const kTexts[] = {"0",      "12",       "12.5", ".25",   "3e2",   "3e-2", "1e400",
                                  "1e-400", "4.9e-324", "-7.5", "0e999", "12abc", "",     "+1",
                                  " 1",     "inf",      "nan",  "0x10",  "1.",    "1e",   "1e+5"};
    for (const std::string text : kTexts) {
        SCOPED_TRACE(text);
        // Both start from the same marker, so a refused text must leave `actual` untouched to
        // compare equal.
        double expected = -99.0;
        double actual = -99.0;
        const auto want = std::from_chars(text.data(), text.data() + text.size(), expected);
        const auto got = FromCharsDoubleByStrtod(text.data(), text.data() + text.size(), actual);
        EXPECT_EQ(got.ec, want.ec);
        EXPECT_EQ(got.ptr - text.data(), want.ptr - text.data());
        // NaN is unequal even to itself, so it needs its own check.
        if (std::isnan(expected))
            EXPECT_TRUE(std::isnan(actual));
        else
            EXPECT_EQ(actual, expected);
    }
}

}  // namespace
}  // namespace tessaron
