#include "Bitmap.h"
#include "Exceptions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

namespace {

TRGBQuad Rgb(int r, int g, int b)
{
    return TRGBQuad{uint8_t(b), uint8_t(g), uint8_t(r), 0};
}

void Put(TBitmap& b, int x, int y, const TRGBQuad& c)
{
    uint8_t* p = b.ScanLine(y) + 3 * x;
    p[0] = c.rgbBlue;
    p[1] = c.rgbGreen;
    p[2] = c.rgbRed;
}

TRGBQuad Get(const TBitmap& b, int x, int y)
{
    if (b.PixelFormat() == pf8bit)
        return b.ColorTable()[b.ScanLine(y)[x]];
    const uint8_t* p = b.ScanLine(y) + 3 * x;
    return TRGBQuad{p[0], p[1], p[2], 0};
}

// Draws the colours onto an 8-bit bitmap with the table and returns the
// chosen indexes.
std::vector<int> Match(const TPalette& table, const std::vector<TRGBQuad>& colours)
{
    const int w = int(colours.size());
    TBitmap src(w, 1, pf24bit);
    for (int x = 0; x < w; ++x)
        Put(src, x, 0, colours[size_t(x)]);
    TBitmap dst(w, 1, pf8bit);
    dst.SetColorTable(table);
    StretchDrawBitmap(dst, Rect(0, 0, w, 1), src);
    return std::vector<int>(dst.ScanLine(0), dst.ScanLine(0) + w);
}

TPalette RandomTable(std::mt19937& rnd, int spread)
{
    TPalette t;
    const int base = int(rnd() % uint32_t(256 - spread + 1));
    for (int i = 0; i < 256; ++i)
        t.push_back(Rgb(base + int(rnd() % uint32_t(spread)), base + int(rnd() % uint32_t(spread)),
                        base + int(rnd() % uint32_t(spread))));
    return t;
}

}  // namespace

TEST(NearestColour, DrawingMatchesTheFullSearchForEveryPixel)
{
    // Tables spread over the whole cube, crowded into a small corner (many
    // straddled blocks), full of duplicates, the halftone table, and a table
    // of a single repeated colour.
    std::mt19937 rnd(42);
    std::vector<TPalette> tables = {RandomTable(rnd, 256), RandomTable(rnd, 40), RandomTable(rnd, 6),
                                    HalftonePalette(), TPalette(256, Rgb(9, 200, 31))};
    for (const TPalette& table : tables) {
        std::vector<TRGBQuad> colours;
        for (int i = 0; i < 60000; ++i)
            colours.push_back(Rgb(int(rnd() & 255), int(rnd() & 255), int(rnd() & 255)));
        // Colours close to the entries, where the nearest entry changes.
        for (const TRGBQuad& e : table)
            for (int d = -3; d <= 3; ++d)
                colours.push_back(Rgb(std::clamp(e.rgbRed + d, 0, 255), std::clamp(e.rgbGreen - d, 0, 255),
                                      std::clamp(e.rgbBlue + d / 2, 0, 255)));
        const std::vector<int> got = Match(table, colours);
        for (size_t i = 0; i < colours.size(); ++i) {
            const TRGBQuad& c = colours[i];
            ASSERT_EQ(got[i], NearestColorIndex(table, c.rgbRed, c.rgbGreen, c.rgbBlue))
                << "colour " << int(c.rgbRed) << "," << int(c.rgbGreen) << "," << int(c.rgbBlue);
        }
    }
}

TEST(NearestColour, ExactColoursFindTheirEntryAndTiesGoToTheLowestIndex)
{
    TPalette table(256, Rgb(255, 255, 255));
    table[0] = Rgb(10, 0, 0);
    table[1] = Rgb(0, 0, 0);
    table[2] = Rgb(0, 0, 0);     // duplicate of entry 1
    table[3] = Rgb(100, 50, 50);
    table[4] = Rgb(100, 52, 50);  // 1 away from (100, 51, 50), like entry 3
    const std::vector<int> got =
        Match(table, {Rgb(0, 0, 0), Rgb(10, 0, 0), Rgb(5, 0, 0), Rgb(100, 51, 50), Rgb(100, 52, 50),
                      Rgb(255, 255, 255)});
    EXPECT_EQ(got, (std::vector<int>{1, 0, 0, 3, 4, 5}));

    // (3, 3, 3) is as far from (6, 6, 6) as from (0, 0, 0); the lower index
    // wins even though (6, 6, 6) lies outside the corner block of the cube
    // that holds the colour and touches it only at that point.
    TPalette corner(256, Rgb(255, 255, 255));
    corner[0] = Rgb(6, 6, 6);
    corner[1] = Rgb(0, 0, 0);
    EXPECT_EQ(Match(corner, {Rgb(3, 3, 3), Rgb(2, 3, 3), Rgb(3, 3, 4)}), (std::vector<int>{0, 1, 0}));

    // Every colour of a table of distinct colours maps to its own entry.
    std::mt19937 rnd(7);
    TPalette distinct = RandomTable(rnd, 256);
    std::sort(distinct.begin(), distinct.end(), [](const TRGBQuad& a, const TRGBQuad& b) {
        return std::tie(a.rgbRed, a.rgbGreen, a.rgbBlue) < std::tie(b.rgbRed, b.rgbGreen, b.rgbBlue);
    });
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    const size_t n = distinct.size();
    distinct.resize(256, distinct.back());
    const std::vector<int> own = Match(distinct, std::vector<TRGBQuad>(distinct.begin(), distinct.begin() + long(n)));
    for (size_t i = 0; i < n; ++i)
        EXPECT_EQ(own[i], int(i));
}

TEST(StretchDraw, NearestNeighbourRepeatsAndDropsWholePixels)
{
    // Every source pixel a different colour, so that any blend would show.
    TBitmap src(8, 6, pf24bit);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x)
            Put(src, x, y, Rgb(x * 30, y * 40, 7));

    TBitmap half(4, 3, pf24bit);
    StretchDrawBitmap(half, Rect(0, 0, 4, 3), src);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(Get(half, x, y), Get(src, 2 * x, 2 * y));

    TBitmap big(24, 12, pf24bit);
    StretchDrawBitmap(big, Rect(0, 0, 24, 12), src);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 24; ++x)
            EXPECT_EQ(Get(big, x, y), Get(src, x / 3, y / 2));

    TBitmap same(8, 6, pf24bit);
    StretchDrawBitmap(same, Rect(0, 0, 8, 6), src);
    for (int y = 0; y < 6; ++y)
        EXPECT_TRUE(std::equal(src.ScanLine(y), src.ScanLine(y) + src.RowBytes(), same.ScanLine(y)));
}

TEST(StretchDraw, RectangleIsClippedToTheTarget)
{
    TBitmap src(4, 4, pf24bit);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            Put(src, x, y, Rgb(x * 60, y * 60, 1));
    TBitmap dst(3, 3, pf24bit);
    // The rectangle starts one pixel left of and above the target.
    StretchDrawBitmap(dst, Rect(-1, -1, 3, 3), src);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(Get(dst, x, y), Get(src, x + 1, y + 1));
    // Rectangles that are empty or wholly outside draw nothing.
    TBitmap untouched(3, 3, pf24bit);
    StretchDrawBitmap(untouched, Rect(5, 5, 9, 9), src);
    StretchDrawBitmap(untouched, Rect(2, 2, 2, 3), src);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(Get(untouched, x, y), Rgb(0, 0, 0));
}

// The rows made one at a time are those StretchDrawBitmap draws: widths
// whose columns come in long runs of neighbours, in single ones, repeated,
// and runs that end at the source row's very end (the last row of the
// bitmap, with nothing after it to read), from 24- and 8-bit pixels.
TEST(StretchDraw, RowsMadeOneAtATimeAreTheDrawnRows)
{
    std::mt19937 rnd(5);
    for (const int sw : {1, 2, 5, 6, 7, 17, 61, 600}) {
        TBitmap colour(sw, 3, pf24bit);
        for (int y = 0; y < 3; ++y)
            for (uint8_t* p = colour.ScanLine(y); p != colour.ScanLine(y) + colour.RowBytes(); ++p)
                *p = uint8_t(rnd());
        TBitmap indexed(sw, 3, pf8bit);
        indexed.SetColorTable(RandomTable(rnd, 256));
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < sw; ++x)
                indexed.ScanLine(y)[x] = uint8_t(rnd());
        for (const TBitmap* src : {&colour, &indexed})
            for (const int w : {1, 2, 3, 5, sw * 3 / 4, sw - 1, sw, sw + 1, sw * 2, sw * 5 / 2}) {
                if (w < 1)
                    continue;
                SCOPED_TRACE(std::to_string(src->BitsPerPixel()) + " bits, " + std::to_string(sw) + " to " +
                             std::to_string(w));
                TBitmap drawn(w, 5, pf24bit);
                StretchDrawBitmap(drawn, Rect(0, 0, w, 5), *src);
                TStretchedRows rows(*src, w, 5);
                for (int y = 0; y < 5; ++y) {
                    const uint8_t* row = rows.Row(y);
                    EXPECT_TRUE(std::equal(row, row + size_t(w) * 3, drawn.ScanLine(y))) << "row " << y;
                }
            }
    }
}

TEST(StretchDraw, EightBitSourcesGoThroughTheirTable)
{
    TBitmap src(3, 1, pf8bit);
    src.SetColorTable({Rgb(200, 10, 10), Rgb(0, 0, 0), Rgb(12, 240, 99)});
    for (int x = 0; x < 3; ++x)
        src.ScanLine(0)[x] = uint8_t(x);

    TBitmap rgb(3, 1, pf24bit);
    StretchDrawBitmap(rgb, Rect(0, 0, 3, 1), src);
    for (int x = 0; x < 3; ++x)
        EXPECT_EQ(Get(rgb, x, 0), Get(src, x, 0));

    // Onto another 8-bit table: each colour takes its nearest entry there.
    TBitmap idx(3, 1, pf8bit);
    TPalette other(256, Rgb(128, 128, 128));
    other[7] = Rgb(0, 0, 0);
    other[9] = Rgb(198, 12, 10);
    other[11] = Rgb(12, 240, 99);
    idx.SetColorTable(other);
    StretchDrawBitmap(idx, Rect(0, 0, 3, 1), src);
    EXPECT_EQ(idx.ScanLine(0)[0], 9);
    EXPECT_EQ(idx.ScanLine(0)[1], 7);
    EXPECT_EQ(idx.ScanLine(0)[2], 11);
    EXPECT_EQ(idx.ColorTable(), other);  // drawing never changes the table
}

TEST(PixelFormat, ConversionsKeepTheColours)
{
    TBitmap b(5, 2, pf24bit);
    const TRGBQuad colours[5] = {Rgb(0, 0, 0), Rgb(255, 255, 255), Rgb(255, 0, 0), Rgb(204, 153, 0),
                                 Rgb(51, 102, 153)};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 5; ++x)
            Put(b, x, y, colours[(x + y) % 5]);

    // 24 -> 32 -> 24 is lossless; 24 -> 16 -> 24 keeps 5 bits a channel.
    TBitmap b32(b);
    b32.SetPixelFormat(pf32bit);
    b32.SetPixelFormat(pf24bit);
    TBitmap b16(b);
    b16.SetPixelFormat(pf16bit);
    b16.SetPixelFormat(pf24bit);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 5; ++x) {
            EXPECT_EQ(Get(b32, x, y), Get(b, x, y));
            const TRGBQuad c = Get(b, x, y), d = Get(b16, x, y);
            EXPECT_EQ(d.rgbRed >> 3, c.rgbRed >> 3);
            EXPECT_EQ(d.rgbGreen >> 3, c.rgbGreen >> 3);
            EXPECT_EQ(d.rgbBlue >> 3, c.rgbBlue >> 3);
        }

    // 24 -> 8 matches the halftone table, which holds these colours exactly;
    // 8 -> 4 -> 8 keeps indexes below 16 and 8 -> 24 expands the table.
    TBitmap b8(b);
    b8.SetPixelFormat(pf8bit);
    EXPECT_EQ(b8.ColorTable(), HalftonePalette());
    TBitmap back(b8);
    back.SetPixelFormat(pf24bit);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(Get(back, x, y), Get(b, x, y));

    TBitmap small(4, 1, pf8bit);
    for (int x = 0; x < 4; ++x)
        small.ScanLine(0)[x] = uint8_t(x * 5);  // 0, 5, 10, 15
    small.SetPixelFormat(pf4bit);
    small.SetPixelFormat(pf8bit);
    for (int x = 0; x < 4; ++x)
        EXPECT_EQ(small.ScanLine(0)[x], x * 5);
}

TEST(PixelFormat, AConversionWithoutMemoryKeepsThePicture)
{
    TBitmap b(10, 10, pf8bit);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x)
            b.ScanLine(y)[x] = uint8_t(x * 10 + y);
    const TBitmap before(b);
    const uint64_t limit = MaxBitmapBytes();
    SetMaxBitmapBytes(200);  // room for the 8-bit pixels, not for 24-bit ones
    EXPECT_THROW(b.SetPixelFormat(pf24bit), EOutOfMemory);
    SetMaxBitmapBytes(limit);
    EXPECT_EQ(b.PixelFormat(), pf8bit);
    ASSERT_EQ(b.Width(), 10);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x)
            EXPECT_EQ(b.ScanLine(y)[x], before.ScanLine(y)[x]);
    EXPECT_EQ(b.ColorTable(), before.ColorTable());
}
