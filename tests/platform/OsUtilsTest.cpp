/*
 * Checks three helpers from OsUtils. MulDiv multiplies in 64 bits, divides with halves rounded
 * away from zero, and gives -1 on overflow or a zero divisor. GetTickCount is read twice around a
 * sleep. ScreenColorDepth is compared with the primary screen's depth as Qt reports it.
 */
#include "OsUtils.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>

#include <chrono>
#include <climits>
#include <thread>

TEST(MulDiv, RoundsToNearestWithHalvesAwayFromZero)
{
    // Each row is a * b / c and its expected value. For example, 1600 * 101 = 161600, and 161600 /
    // 1200 = 134.67, which rounds to 135.
    const struct {
        int32_t a, b, c, result;
    } cases[] = {
        {1600, 101, 1200, 135},  // 134.67
        {1200, 101, 1600, 76},   // 75.75
        {4, 3, 8, 2},            // 1.5
        {-4, 3, 8, -2},
        {4, -3, 8, -2},
        {4, 3, -8, -2},
        {-4, -3, 8, 2},
        {-4, 3, -8, 2},
        {5, 1, 4, 1},            // 1.25
        {-5, 1, 4, -1},
        {7, 1, 4, 2},            // 1.75
        {-7, 1, 4, -2},
        {1, 1, 3, 0},
        {2, 1, 3, 1},
        {-2, 1, 3, -1},
        {1, 1, 2, 1},            // 0.5
        {-1, 1, 2, -1},
        {0, 12345, 7, 0},
        {-12, 1, 1, -12},
        // The product is taken in 64 bits.
        {100000, 100000, 100000, 100000},
        {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX},
        {INT32_MIN + 1, INT32_MAX, INT32_MAX, INT32_MIN + 1},
        {INT32_MAX, 2, 2, INT32_MAX},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MulDiv(c.a, c.b, c.c), c.result) << c.a << " * " << c.b << " / " << c.c;
}

TEST(MulDiv, OverflowAndZeroDivisorGiveMinusOne)
{
    // Every row must give -1. For example, {65535, 65537, 2} is (2^32 - 1) / 2 = 2147483647.5, and
    // rounding it up reaches 2^31, one past INT32_MAX.
    const struct {
        int32_t a, b, c;
    } cases[] = {
        {INT32_MAX, 2, 1},
        {INT32_MAX, INT32_MAX, 1},
        {INT32_MIN, INT32_MIN, 1},
        {INT32_MIN, 1, -1},          // 2^31
        {INT32_MIN, -1, 1},
        {INT32_MIN, 3, 2},           // -1.5 * 2^31
        {65535, 65537, 2},           // 2^31 - 0.5 rounds up out of range
        {1, 1, 0},
        {0, 0, 0},
        {-5, 7, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MulDiv(c.a, c.b, c.c), -1) << c.a << " * " << c.b << " / " << c.c;
}

TEST(GetTickCount, CountsMilliseconds)
{
    const uint32_t t0 = GetTickCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    const uint32_t elapsed = GetTickCount() - t0;  // wraps correctly
    // One millisecond of slack covers both readings being cut to whole milliseconds; the upper
    // bound catches a counter that runs far too fast.
    EXPECT_GE(elapsed, 59u);
    EXPECT_LT(elapsed, 60000u);
}

TEST(ScreenColorDepth, IsThePrimaryScreensDepth)
{
    // A running QGuiApplication with a screen is required; the assert stops the test before a null
    // screen is used.
    ASSERT_NE(QGuiApplication::primaryScreen(), nullptr);
    EXPECT_EQ(ScreenColorDepth(), QGuiApplication::primaryScreen()->depth());
    EXPECT_GT(ScreenColorDepth(), 0);
}
