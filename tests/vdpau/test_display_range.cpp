// SPDX-License-Identifier: MIT
// display_range: the two words of a mixer value range as their type says.
// No name table uses DT_INT, so it is only reachable here.

#include <gtest/gtest.h>

#include <string.h>

#include "vdpauinfo/vdpauinfo.h"

namespace {

uint32_t bits(float f)
{
    uint32_t w;
    memcpy(&w, &f, sizeof w);
    return w;
}

} // namespace

TEST(DisplayRange, PrintsEachTypeRightAligned)
{
    struct Case {
        uint32_t aux, minval, maxval;
        const char *printed;
    };
    const Case cases[] = {
        {DT_INT, 0xffffffffu, 7, "      -1        7"},
        {DT_INT, 0x80000000u, 0x7fffffffu, "-2147483648 2147483647"},
        {DT_UINT, 0xffffffffu, 7, "4294967295        7"},
        {DT_FLOAT, bits(0.0f), bits(1.0f), "    0.00     1.00"},
        {DT_FLOAT, bits(-2.5f), bits(12345.678f), "   -2.50 12345.68"},
        {DT_NONE, 1, 2, ""},
        {7, 1, 2, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.printed);
        testing::internal::CaptureStdout();
        display_range(c.aux, c.minval, c.maxval);
        fflush(stdout);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
    }
}
