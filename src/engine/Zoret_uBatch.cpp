// The batch's options and figures: size rules, totals, progress and the
// texts of sizes, changes and times. Listing the pictures lives in
// Zoret_uBatchList.cpp, naming and writing the new files in
// Zoret_uBatchNaming.cpp, one picture's conversion and the worker pool in
// Zoret_uBatchRun.cpp.
#include "Zoret_uBatch.h"

#include "OsUtils.h"
#include "Zoret_utils.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace {
int32_t AtLeastOne(int32_t n)
{
    return n < 1 ? 1 : n;
}

bool IsNumber(const std::string& s)
{
    return !s.empty() && s.size() <= 9 &&
           std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

}  // namespace

TPoint BatchTargetSize(int32_t width, int32_t height, const TBatchSize& size)
{
    if (width < 1 || height < 1)
        return TPoint{width, height};
    switch (size.Rule) {
    case srWidth:
        return TPoint{size.Width, AtLeastOne(ScaledSide(height, size.Width, width))};
    case srHeight:
        return TPoint{AtLeastOne(ScaledSide(width, size.Height, height)), size.Height};
    case srFit:
        if (width <= size.Width && height <= size.Height)
            return TPoint{width, height};
        // The side whose bound is tighter takes it exactly.
        if (int64_t(width) * size.Height >= int64_t(height) * size.Width)
            return TPoint{size.Width, AtLeastOne(ScaledSide(height, size.Width, width))};
        return TPoint{AtLeastOne(ScaledSide(width, size.Height, height)), size.Height};
    case srKeep:
    default:
        return TPoint{width, height};
    }
}

bool ParseBatchSize(const std::string& text, TBatchSize& size)
{
    TBatchSize s;
    const size_t colon = text.find(':');
    const std::string kind = text.substr(0, colon);
    const std::string value = colon == std::string::npos ? std::string() : text.substr(colon + 1);
    if (kind == "keep" && colon == std::string::npos) {
        s.Rule = srKeep;
    } else if ((kind == "width" || kind == "height") && IsNumber(value) && std::stoi(value) > 0) {
        s.Rule = kind == "width" ? srWidth : srHeight;
        (kind == "width" ? s.Width : s.Height) = std::stoi(value);
    } else if (kind == "fit") {
        const size_t x = value.find('x');
        if (x == std::string::npos)
            return false;
        const std::string w = value.substr(0, x), h = value.substr(x + 1);
        if (!IsNumber(w) || !IsNumber(h) || std::stoi(w) < 1 || std::stoi(h) < 1)
            return false;
        s.Rule = srFit;
        s.Width = std::stoi(w);
        s.Height = std::stoi(h);
    } else {
        return false;
    }
    size = s;
    return true;
}

std::string BatchSizeText(const TBatchSize& size)
{
    switch (size.Rule) {
    case srWidth:
        return "width:" + std::to_string(size.Width);
    case srHeight:
        return "height:" + std::to_string(size.Height);
    case srFit:
        return "fit:" + std::to_string(size.Width) + "x" + std::to_string(size.Height);
    case srKeep:
    default:
        return "keep";
    }
}

void TBatchTotals::Add(const TBatchResult& r)
{
    switch (r.Status) {
    case bsWritten:
        ++Written;
        OriginalBytes += r.OriginalSize;
        NewBytes += r.NewSize;
        break;
    case bsSkippedLarger:
        ++SkippedLarger;
        break;
    case bsSkippedDone:
        ++SkippedDone;
        if (r.OtherRun)
            ++SkippedOtherRun;
        break;
    case bsCancelled:
        ++Cancelled;
        break;
    case bsSkippedNoFit:
        ++SkippedNoFit;
        break;
    case bsFailed:
    default:
        ++Failed;
        break;
    }
}

void TBatchProgress::Start(size_t count)
{
    FCount = count;
    FStart = std::chrono::steady_clock::now();
}

TBatchProgress::TFigures TBatchProgress::Now(size_t done, const TBatchTotals& totals) const
{
    return After(std::chrono::duration<double>(std::chrono::steady_clock::now() - FStart).count(), done, totals);
}

TBatchProgress::TFigures TBatchProgress::After(double elapsed, size_t done, const TBatchTotals& totals) const
{
    TFigures f;
    f.Done = done;
    f.Count = FCount;
    f.Saved = ByteCountText(uint64_t(std::max<int64_t>(0, totals.Saved())));
    const size_t left = FCount > done ? FCount - done : 0;
    f.Left = done > 0 ? DurationText(elapsed / double(done) * double(left)) : std::string("?");
    return f;
}

std::string ByteCountText(uint64_t n)
{
    return SizeToText(n > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(n));
}

std::string DurationText(double seconds)
{
    const long s = long(seconds + 0.5);
    char buf[32];
    if (s >= 3600)
        std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
    return buf;
}

std::string ReportSizeChangeText(uint64_t size, uint64_t originalSize)
{
    if (size == originalSize || originalSize == 0)
        return SizeChangeText(size, originalSize);
    const double percent = (double(size) - double(originalSize)) / double(originalSize) * 100.0;
    if (std::fabs(percent) >= 1.0)
        return SizeChangeText(size, originalSize);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", std::fabs(percent));
    std::string number = buf;
    const size_t dot = number.find('.');
    if (dot != std::string::npos)
        number.replace(dot, 1, SizeFormat().DecimalSeparator);
    return std::string(percent < 0 ? "- " : "+ ") + number + "%";
}

std::string SizeChangeText(uint64_t size, uint64_t originalSize)
{
    std::string text = SizeComparison(size, originalSize).substr(ByteCountText(size).size());
    text.erase(0, text.find_first_not_of(' ') == std::string::npos ? text.size() : text.find_first_not_of(' '));
    return text.empty() ? "0%" : text;
}
