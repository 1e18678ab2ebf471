#include "ColorQuantizationLibrary.h"

#include "Exceptions.h"
#include "ImagingTestPictures.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <memory>
#include <string>
#include <set>
#include <tuple>

namespace {

// A deliberately plain octree, written straight from the folding rules with
// one heap object per node and recursion, used as the reference for the
// tables of the real quantizer. Sums are 64-bit here, so the reference
// itself never overflows.
class TReferenceOctree {
public:
    TReferenceOctree(int limit, int depth) : FLimit(limit), FDepth(depth) {}

    // Feeds pixels in the order given (blue, green, red triples).
    void Add(uint8_t r, uint8_t g, uint8_t b)
    {
        Insert(FRoot, r, g, b, 0);
        while (FLeaves > FLimit)
            Merge();
    }

    std::vector<TRGBQuad> Table() const
    {
        std::vector<TRGBQuad> out;
        Walk(FRoot.get(), out);
        return out;
    }

private:
    struct Node {
        bool leaf = false;
        int64_t n = 0, r = 0, g = 0, b = 0;
        Node* next = nullptr;
        std::unique_ptr<Node> kid[8];
    };

    void Insert(std::unique_ptr<Node>& slot, int r, int g, int b, int level)
    {
        if (!slot) {
            slot = std::make_unique<Node>();
            if (level == FDepth) {
                slot->leaf = true;
                ++FLeaves;
            } else {
                slot->next = FList[level];
                FList[level] = slot.get();
            }
        }
        Node* node = slot.get();
        if (node->leaf) {
            node->n += 1;
            node->r += r;
            node->g += g;
            node->b += b;
            return;
        }
        const int mask = 0x80 >> level, shift = 7 - level;
        const int idx = ((r & mask) >> shift) * 4 + ((g & mask) >> shift) * 2 + ((b & mask) >> shift);
        Insert(node->kid[idx], r, g, b, level + 1);
    }

    void Merge()
    {
        int level = FDepth - 1;
        while (level > 0 && FList[level] == nullptr)
            --level;
        Node* node = FList[level];
        FList[level] = node->next;
        int count = 0;
        for (auto& k : node->kid)
            if (k) {
                node->r += k->r;
                node->g += k->g;
                node->b += k->b;
                node->n += k->n;
                k.reset();
                ++count;
            }
        node->leaf = true;
        FLeaves -= count - 1;
    }

    static void Walk(const Node* node, std::vector<TRGBQuad>& out)
    {
        if (!node)
            return;
        if (node->leaf) {
            out.push_back(TRGBQuad{uint8_t(node->b / node->n), uint8_t(node->g / node->n),
                                   uint8_t(node->r / node->n), 0});
            return;
        }
        for (const auto& k : node->kid)
            Walk(k.get(), out);
    }

    int FLimit, FDepth;
    int FLeaves = 0;
    Node* FList[8] = {};
    std::unique_ptr<Node> FRoot;
};

// The reference table of a 24-bit bitmap scanned bottom row first.
std::vector<TRGBQuad> ReferenceTable(const TBitmap& bmp, int limit, int depth)
{
    TReferenceOctree ref(limit, depth);
    for (int y = bmp.Height() - 1; y >= 0; --y) {
        const uint8_t* p = bmp.ScanLine(y);
        for (int x = 0; x < bmp.Width(); ++x, p += 3)
            ref.Add(p[2], p[1], p[0]);
    }
    return ref.Table();
}

// The quantizer's table: FillColorTable into 256 entries marked with a
// colour it cannot produce (reserved byte set), cut after the last written.
std::vector<TRGBQuad> QuantizerTable(const TBitmap& bmp, int limit, int depth, int32_t* leaves = nullptr)
{
    TColorQuantizer q(limit, depth);
    q.ScanBitmap(bmp);
    const TRGBQuad marker{1, 2, 3, 0xEE};
    TPalette table(256, marker);
    q.FillColorTable(table);
    size_t n = 0;
    while (n < table.size() && table[n] != marker)
        ++n;
    for (size_t i = n; i < table.size(); ++i)
        EXPECT_EQ(table[i], marker) << "entry " << i << " written after a gap";
    if (leaves)
        *leaves = q.LeafTotal();
    return std::vector<TRGBQuad>(table.begin(), table.begin() + long(n));
}

TRGBQuad Rgb(int r, int g, int b)
{
    return TRGBQuad{uint8_t(b), uint8_t(g), uint8_t(r), 0};
}

}  // namespace

TEST(ColorQuantizer, FewColoursComeOutExactlyInInterleavedBitOrder)
{
    // Blue, red and green have first child indexes 1, 4 and 2, so the table
    // lists blue, green, red whatever order the pixels come in.
    TBitmap bmp = MakeBitmap24(3, 1, {Rgb(0, 0, 255), Rgb(255, 0, 0), Rgb(0, 255, 0)});
    EXPECT_EQ(QuantizerTable(bmp, 256, 8),
              (std::vector<TRGBQuad>{Rgb(0, 0, 255), Rgb(0, 255, 0), Rgb(255, 0, 0)}));

    // 256 distinct colours scattered over the cube: each once, no folding,
    // ascending by their interleaved bits.
    TBitmap many = DistinctColours(16, 16, 256, 99);
    int32_t leaves = 0;
    const std::vector<TRGBQuad> table = QuantizerTable(many, 256, 8, &leaves);
    EXPECT_EQ(leaves, 256);
    ASSERT_EQ(table.size(), 256u);
    auto key = [](const TRGBQuad& c) {
        uint32_t k = 0;
        for (int bit = 7; bit >= 0; --bit)
            k = k << 3 | uint32_t((c.rgbRed >> bit) & 1) << 2 | uint32_t((c.rgbGreen >> bit) & 1) << 1 |
                uint32_t((c.rgbBlue >> bit) & 1);
        return k;
    };
    std::set<uint32_t> source;
    for (int y = 0; y < many.Height(); ++y)
        for (int x = 0; x < many.Width(); ++x) {
            const uint8_t* p = many.ScanLine(y) + 3 * x;
            source.insert(key(Rgb(p[2], p[1], p[0])));
        }
    std::vector<uint32_t> keys;
    for (const TRGBQuad& c : table)
        keys.push_back(key(c));
    EXPECT_EQ(keys, std::vector<uint32_t>(source.begin(), source.end()));
}

TEST(ColorQuantizer, SingleColourAndEmptyPictures)
{
    TBitmap one = MakeBitmap24(5, 4, std::vector<TRGBQuad>(20, Rgb(12, 200, 77)));
    EXPECT_EQ(QuantizerTable(one, 256, 8), std::vector<TRGBQuad>{Rgb(12, 200, 77)});

    TBitmap empty(0, 0, pf24bit);
    EXPECT_TRUE(QuantizerTable(empty, 256, 8).empty());
}

TEST(ColorQuantizer, AveragesTruncate)
{
    // With 7 bits per channel the reds 254 and 255 share one leaf.
    TBitmap bmp = MakeBitmap24(2, 1, {Rgb(254, 0, 8), Rgb(255, 1, 9)});
    EXPECT_EQ(QuantizerTable(bmp, 256, 7), std::vector<TRGBQuad>{Rgb(254, 0, 8)});
}

TEST(ColorQuantizer, SixteenAndThirtyTwoBitPicturesAddNothing)
{
    for (TPixelFormat pf : {pf16bit, pf32bit}) {
        TBitmap bmp(4, 4, pf);
        std::fill(bmp.Bits(), bmp.Bits() + bmp.RowBytes() * 4, uint8_t(0x5A));
        TColorQuantizer q(256, 8);
        q.ScanBitmap(bmp);
        TPalette table(256, Rgb(1, 2, 3));
        q.FillColorTable(table);
        EXPECT_EQ(q.LeafTotal(), 0);
        EXPECT_EQ(table, TPalette(256, Rgb(1, 2, 3)));
    }
}

TEST(ColorQuantizer, IndexedPicturesAreReadThroughTheirTable)
{
    // The same picture as 24-bit and as 8-, 4- and 1-bit must give one table.
    TBitmap src = PhotoLike(37, 23, 5);
    for (TPixelFormat pf : {pf8bit, pf4bit, pf1bit}) {
        TBitmap indexed(src);
        indexed.SetPixelFormat(pf);
        TBitmap expanded(indexed);
        expanded.SetPixelFormat(pf24bit);
        EXPECT_EQ(QuantizerTable(indexed, 256, 8), QuantizerTable(expanded, 256, 8)) << "format " << pf;
        EXPECT_EQ(QuantizerTable(indexed, 5, 8), ReferenceTable(expanded, 5, 8)) << "format " << pf;
    }
}

// Pictures that force folding, compared entry for entry with the reference.
class ColorQuantizerFolding : public ::testing::TestWithParam<std::tuple<std::string, int, int>> {};

TEST_P(ColorQuantizerFolding, MatchesTheReferenceOctree)
{
    const auto [picture, limit, depth] = GetParam();
    TBitmap bmp;
    const std::string name = picture;
    if (name == "photo")
        bmp = PhotoLike(320, 240, 17);
    else if (name == "noise")
        bmp = DistinctColours(97, 61, 97 * 61, 3);
    else if (name == "257 colours")
        bmp = DistinctColours(257, 1, 257, 11);
    else
        bmp = DecodedJpegPhoto(400, 300);
    int32_t leaves = 0;
    const std::vector<TRGBQuad> table = QuantizerTable(bmp, limit, depth, &leaves);
    EXPECT_LE(leaves, limit);
    EXPECT_EQ(table.size(), size_t(leaves));
    EXPECT_EQ(table, ReferenceTable(bmp, limit, depth));
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, ColorQuantizerFolding,
    ::testing::Values(std::make_tuple(std::string("photo"), 256, 8), std::make_tuple(std::string("noise"), 256, 8),
                      std::make_tuple(std::string("257 colours"), 256, 8), std::make_tuple(std::string("jpeg"), 256, 8),
                      std::make_tuple(std::string("photo"), 16, 8), std::make_tuple(std::string("jpeg"), 2, 8),
                      std::make_tuple(std::string("photo"), 1, 8), std::make_tuple(std::string("photo"), 256, 5),
                      std::make_tuple(std::string("noise"), 64, 3), std::make_tuple(std::string("jpeg"), 256, 1)),
    [](const ::testing::TestParamInfo<ColorQuantizerFolding::ParamType>& info) {
        std::string name = std::get<0>(info.param);
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return name + "_limit" + std::to_string(std::get<1>(info.param)) + "_bits" +
               std::to_string(std::get<2>(info.param));
    });

TEST(ColorQuantizer, PixelsAreTakenBottomRowFirst)
{
    // Once folding starts the order of the pixels decides the table: the
    // picture and its upside-down copy give different tables, each equal to
    // the reference fed bottom row first.
    TBitmap bmp = PhotoLike(64, 48, 23);
    TBitmap flipped(bmp);
    for (int y = 0; y < bmp.Height(); ++y)
        std::copy(bmp.ScanLine(y), bmp.ScanLine(y) + bmp.RowBytes(), flipped.ScanLine(bmp.Height() - 1 - y));
    const auto a = QuantizerTable(bmp, 12, 8);
    const auto b = QuantizerTable(flipped, 12, 8);
    EXPECT_NE(a, b);
    EXPECT_EQ(a, ReferenceTable(bmp, 12, 8));
    EXPECT_EQ(b, ReferenceTable(flipped, 12, 8));
}

TEST(ColorQuantizer, ScansAccumulateAcrossCalls)
{
    TBitmap top = MakeBitmap24(1, 1, {Rgb(10, 20, 30)});
    TBitmap bottom = MakeBitmap24(1, 1, {Rgb(200, 20, 30)});
    TColorQuantizer q(256, 8);
    q.ScanBitmap(top);
    q.ScanBitmap(bottom);
    TPalette table(2);
    q.FillColorTable(table);
    EXPECT_EQ(table, (TPalette{Rgb(10, 20, 30), Rgb(200, 20, 30)}));
}

TEST(ColorQuantizer, LeafPastThirtyTwoBitSumsKeepsItsAverage)
{
    // 8421504 white pixels sum to 2147483520 per channel, the most a signed
    // 32-bit sum holds; one more pixel used to end in an overflow error. The
    // sums are 64-bit: the table is the same up to that point and right
    // beyond it.
    const int limitPixels = 8421504;
    TBitmap fits(limitPixels / 2, 2, pf24bit);
    std::fill(fits.Bits(), fits.Bits() + fits.RowBytes() * 2, uint8_t(255));
    EXPECT_EQ(QuantizerTable(fits, 256, 8), std::vector<TRGBQuad>{Rgb(255, 255, 255)});

    TBitmap over(limitPixels + 1, 1, pf24bit);
    std::fill(over.Bits(), over.Bits() + over.RowBytes(), uint8_t(255));
    EXPECT_EQ(QuantizerTable(over, 256, 8), std::vector<TRGBQuad>{Rgb(255, 255, 255)});
}

TEST(ColorQuantizer, FoldPastThirtyTwoBitSumsKeepsTheAverage)
{
    // Reds 254 and 255 share a level-7 node. Each fills a leaf of 5 million
    // pixels, within 32 bits on its own; the black pixel after them makes a
    // third leaf, and with a limit of two the fold of 254 and 255 sums past
    // 32 bits (it used to raise an overflow error). The folded leaf holds
    // the truncated average of both.
    const int w = 5000000;
    TBitmap bmp(w, 3, pf24bit);  // scanned bottom row first: 254, 255, black
    std::fill(bmp.ScanLine(2), bmp.ScanLine(2) + bmp.RowBytes(), uint8_t(254));
    std::fill(bmp.ScanLine(1), bmp.ScanLine(1) + bmp.RowBytes(), uint8_t(255));
    bmp.ScanLine(0)[0] = bmp.ScanLine(0)[1] = bmp.ScanLine(0)[2] = 0;
    int32_t leaves = 0;
    EXPECT_EQ(QuantizerTable(bmp, 2, 8, &leaves), (std::vector<TRGBQuad>{Rgb(0, 0, 0), Rgb(254, 254, 254)}));
    EXPECT_EQ(leaves, 2);
    EXPECT_EQ(QuantizerTable(bmp, 3, 8), (std::vector<TRGBQuad>{Rgb(0, 0, 0), Rgb(254, 254, 254), Rgb(255, 255, 255)}));
}
