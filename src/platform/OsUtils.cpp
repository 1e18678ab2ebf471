/*
 * Integer scaling with rounding, a replaceable millisecond clock, a cached screen depth and tests
 * for the kind of a path. The clock source and the depth sit in atomics, so pictures on any thread
 * may read them; the depth is fixed by the first caller that finds it unset, or by
 * SetScreenColorDepth.
 */
#include "OsUtils.h"

#include <sys/stat.h>

#include <QGuiApplication>
#include <QScreen>
#include <QThread>
#include <atomic>
#include <chrono>

int32_t MulDiv(int32_t a, int32_t b, int32_t c)
{
    if (c == 0)
        return -1;
    int64_t p = int64_t(a) * int64_t(b);
    bool neg = (p < 0) != (c < 0);
    // The magnitude is taken as -(p+1)+1, so the negation itself never leaves the int64 range.
    uint64_t up = p < 0 ? uint64_t(-(p + 1)) + 1 : uint64_t(p);
    uint64_t uc = c < 0 ? uint64_t(-(int64_t)c) : uint64_t(c);
    uint64_t q = up / uc;
    uint64_t r = up % uc;
    // A remainder of at least half the divisor rounds the magnitude up, so halves go away from
    // zero: 7*1/2 gives q 3, r 1, and 2 >= 2 makes 4; -7*1/2 gives -4.
    if (r * 2 >= uc)
        ++q;
    if (neg) {
        // A negative result may reach INT32_MIN, one further than the positive limit.
        if (q > uint64_t(INT32_MAX) + 1)
            return -1;
        return int32_t(-int64_t(q));
    }
    if (q > uint64_t(INT32_MAX))
        return -1;
    return int32_t(q);
}

int32_t ScaledSide(int32_t side, int32_t num, int32_t den)
{
    // Zero or negative sizes keep MulDiv's signed rounding and its -1; only a bad den becomes 0.
    if (den <= 0 || side <= 0 || num <= 0)
        return den <= 0 ? 0 : MulDiv(side, num, den);
    const uint64_t p = uint64_t(side) * uint64_t(num);
    // Unsigned, the product of two positive int32 cannot overflow: side 5, num 3, den 2 gives p
    // 15, q 7 remainder 1, rounded up to 8.
    const uint64_t q = p / uint64_t(den) + (p % uint64_t(den) * 2 >= uint64_t(den) ? 1 : 0);
    return q > uint64_t(INT32_MAX) ? INT32_MAX : int32_t(q);
}

namespace {
// The clock and the screen depth are read by pictures on any thread.
std::atomic<uint32_t (*)()> g_tickSource{nullptr};
}

void SetTickCountSource(uint32_t (*source)())
{
    g_tickSource = source;
}

uint32_t GetTickCount()
{
    if (uint32_t (*source)() = g_tickSource.load())
        return source();
    using namespace std::chrono;
    return uint32_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

namespace {
std::atomic<int> g_depth{0};
}

int ScreenColorDepth()
{
    int depth = g_depth.load();
    if (depth == 0) {
        // The screen is asked on the program's main thread only; a picture
        // made first on another thread takes the depth of no screen.
        int d = 24;
        const QCoreApplication* app = QCoreApplication::instance();
        if (app && app->thread() == QThread::currentThread() && qobject_cast<const QGuiApplication*>(app) &&
            !QGuiApplication::platformName().isEmpty()) {
            if (QScreen* s = QGuiApplication::primaryScreen())
                d = s->depth();
        }
        depth = d > 0 ? d : 24;
        int expected = 0;
        // A depth stored by another thread meanwhile wins and is returned instead.
        if (!g_depth.compare_exchange_strong(expected, depth))
            depth = expected;
    }
    return depth;
}

void SetScreenColorDepth(int bits)
{
    g_depth = bits;
}

bool IsFolder(const std::string& path)
{
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsRegularFile(const std::string& path)
{
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
