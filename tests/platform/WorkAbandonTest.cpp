#include "Bitmap.h"
#include "WorkAbandon.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

// Work made stale stops inside a long stretch of rows, and the moment it
// leaves is noted; work that ends while it is still wanted is not counted.
TEST(WorkAbandon, StaleWorkStopsInAStretchAndNotesWhenItLeaves)
{
    std::atomic<uint64_t> latest{1};
    const uint64_t before = LastStaleWorkLeft().Count;
    TBitmap src(64, 64, pf24bit), dst(64, 64, pf24bit);
    {
        TAbandonScope wanted(latest, 1);
        StretchDrawBitmap(dst, Rect(0, 0, 64, 64), src);
    }
    EXPECT_EQ(LastStaleWorkLeft().Count, before);

    std::chrono::steady_clock::time_point madeStale;
    {
        TAbandonScope stale(latest, 1);
        latest = 2;
        madeStale = std::chrono::steady_clock::now();
        EXPECT_THROW(StretchDrawBitmap(dst, Rect(0, 0, 64, 64), src), EAbandoned);
    }
    const TStaleWorkLeft left = LastStaleWorkLeft();
    EXPECT_EQ(left.Count, before + 1);
    EXPECT_GE(left.At, madeStale);
}
