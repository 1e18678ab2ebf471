/*
 * Builds a colour octree from a bitmap's pixels and reads its leaves out as a colour table.
 * ScanBitmap turns each row into blue, green, red triples for AddPixels, which descends either
 * from a remembered prefix node or from the root through InsertColor. After each pixel, MergeNode
 * folds interior nodes until the leaf count is back within the limit. NewNode places nodes in
 * fixed blocks or reused slots, and its constructor call updates the shared leaf count and
 * reducible lists. FillColorTable is meant to follow the scan and reads the leaves in path order.
 */
#include "ColorQuantizationLibrary.h"

#include "Exceptions.h"
#include "WorkAbandon.h"

#include <algorithm>
#include <new>

namespace {

inline int ChildIndex(uint8_t red, uint8_t green, uint8_t blue, int level)
{
    // Level 0 reads bit 7 of each channel and level 7 reads bit 0. For example, red 0x80, green
    // 0x00, blue 0xFF at level 0 give 1<<2 | 0<<1 | 1 = 5.
    const int shift = 7 - level;
    return ((red >> shift) & 1) << 2 | ((green >> shift) & 1) << 1 | ((blue >> shift) & 1);
}

}  // namespace

// ---- TOctreeNode ------------------------------------------------------------

TOctreeNode::TOctreeNode(int level, int depth, int32_t& leafCount, TReducibleNodes& reducible)
{
    FLeaf = level == depth;
    if (FLeaf) {
        ++leafCount;
    } else {
        // Pushing onto the front makes MergeNode fold the newest interior node of a level first.
        FNextReducible = reducible[level];
        reducible[level] = this;
    }
}

// ---- node storage -------------------------------------------------------------

struct TColorQuantizer::TNodeBlock {
    static constexpr size_t Count = 512;
    alignas(TOctreeNode) unsigned char Bytes[Count][sizeof(TOctreeNode)];
};

TOctreeNode* TColorQuantizer::NewNode(int level)
{
    void* mem;
    if (!FFreeSlots.empty()) {
        mem = FFreeSlots.back();
        FFreeSlots.pop_back();
    } else {
        // A new block is added when there is none or the current one is full; earlier blocks keep
        // their addresses, so node pointers stay valid.
        if (FBlocks.empty() || FBlockUsed == TNodeBlock::Count) {
            FBlocks.push_back(std::make_unique<TNodeBlock>());
            FBlockUsed = 0;
        }
        mem = FBlocks.back()->Bytes[FBlockUsed++];
    }
    // The constructor needs FDepth, FLeafTotal and FReducible to decide leafhood and register the
    // node.
    return new (mem) TOctreeNode(level, FDepth, FLeafTotal, FReducible);
}

void TColorQuantizer::DeleteNode(TOctreeNode* node)
{
    // The storage stays in its block; NewNode hands the slot out again.
    node->~TOctreeNode();
    FFreeSlots.push_back(node);
}

// ---- TColorQuantizer ----------------------------------------------------------

TColorQuantizer::TColorQuantizer(int colorLimit, int depthBits)
    // Leaves live at level FDepth and the reducible lists cover levels 0..7,
    // so the depth is kept within 1..8.
    : FColorLimit(colorLimit), FDepth(std::clamp(depthBits, 1, 8)), FPrefixLevel(std::min(4, FDepth)),
      FPrefix(size_t(1) << (3 * FPrefixLevel), nullptr)
{
}

TColorQuantizer::~TColorQuantizer()
{
    if (FRoot)
        FreeTree(FRoot);
}

void TColorQuantizer::FreeTree(TOctreeNode*& slot)
{
    // The tree is at most 9 levels deep, so recursion is harmless.
    TOctreeNode* node = slot;
    for (TOctreeNode*& kid : node->FKids)
        if (kid)
            FreeTree(kid);
    DeleteNode(node);
    slot = nullptr;
}

void TColorQuantizer::InsertColor(TOctreeNode*& slot, uint8_t red, uint8_t green, uint8_t blue,
                                  int level)
{
    // s points at the slot to fill, so each new node is linked straight into its parent.
    TOctreeNode** s = &slot;
    for (;;) {
        if (!*s)
            *s = NewNode(level);
        TOctreeNode* node = *s;
        if (node->FLeaf) {
            AddLeafColor(node, red, green, blue);
            return;
        }
        s = &node->FKids[ChildIndex(red, green, blue, level)];
        ++level;
    }
}

inline void TColorQuantizer::AddLeafColor(TOctreeNode* leaf, uint8_t red, uint8_t green, uint8_t blue)
{
    ++leaf->FPixels;
    leaf->FSumRed += red;
    leaf->FSumGreen += green;
    leaf->FSumBlue += blue;
}

bool TColorQuantizer::MergeNode()
{
    // The search starts at FDepth - 1, the deepest level that has interior nodes. The root's level
    // 0 is read even when its list is empty.
    int level = FDepth - 1;
    while (level > 0 && !FReducible[level])
        --level;
    TOctreeNode* node = FReducible[level];
    if (!node)
        return false;  // only possible with a colour limit below 1
    FReducible[level] = node->FNextReducible;
    node->FNextReducible = nullptr;
    // A fold above the prefix level may free nodes the shortcut table points at, so the whole
    // table is forgotten.
    if (level < FPrefixLevel)
        std::fill(FPrefix.begin(), FPrefix.end(), nullptr);

    int64_t sumRed = 0, sumGreen = 0, sumBlue = 0;
    int32_t children = 0;
    for (TOctreeNode*& kid : node->FKids) {
        if (!kid)
            continue;
        sumRed += kid->FSumRed;
        sumGreen += kid->FSumGreen;
        sumBlue += kid->FSumBlue;
        node->FPixels += kid->FPixels;
        FreeTree(kid);
        ++children;
    }
    node->FLeaf = true;
    node->FSumRed = sumRed;
    node->FSumGreen = sumGreen;
    node->FSumBlue = sumBlue;
    // The children become one leaf. For example, a node with 3 children lowers the total by 2.
    FLeafTotal -= children - 1;
    return true;
}

void TColorQuantizer::AddPixels(const uint8_t* bgr, int count)
{
    // With k = 4, red 0xAB, green 0x12 and blue 0xFF give key 0xA<<8 | 0x1<<4 | 0xF = 0xA1F,
    // within the table's 4096 entries.
    const int k = FPrefixLevel;
    const int drop = 8 - k;
    for (int x = 0; x < count; ++x, bgr += 3) {
        const uint8_t red = bgr[2], green = bgr[1], blue = bgr[0];
        const unsigned key = unsigned(red >> drop) << (2 * k) | unsigned(green >> drop) << k |
                             unsigned(blue >> drop);
        TOctreeNode* node = FPrefix[key];
        if (node) {
            // Same descent as InsertColor, from the remembered node: an
            // interior node of level k, or a leaf where the path ends sooner.
            int level = k;
            while (!node->FLeaf) {
                TOctreeNode*& kid = node->FKids[ChildIndex(red, green, blue, level)];
                if (!kid) {
                    // InsertColor creates the missing node at level + 1 and files the colour
                    // there. The break leaves node interior, so the check below does not count the
                    // pixel a second time.
                    InsertColor(kid, red, green, blue, level + 1);
                    break;
                }
                node = kid;
                ++level;
            }
            if (node->FLeaf)
                AddLeafColor(node, red, green, blue);
        } else {
            InsertColor(FRoot, red, green, blue, 0);
            node = FRoot;
            // The path InsertColor just built has no gaps, so this walk reaches level k or stops
            // at an earlier leaf.
            for (int level = 0; level < k && !node->FLeaf; ++level)
                node = node->FKids[ChildIndex(red, green, blue, level)];
            FPrefix[key] = node;
        }
        // Folding after every pixel keeps the leaf count within the limit throughout the scan,
        // unless no node can be folded.
        while (FLeafTotal > FColorLimit)
            if (!MergeNode())
                break;
    }
}

void TColorQuantizer::ScanBitmap(const TBitmap& bmp)
{
    const int w = bmp.Width(), h = bmp.Height();
    const TPixelFormat pf = bmp.PixelFormat();
    if (w <= 0 || h <= 0)
        return;
    if (pf == pf24bit) {
        // Rows are read bottom row first.
        for (int y = h - 1; y >= 0; --y) {
            CheckAbandoned();
            AddPixels(bmp.ScanLine(y), w);
        }
        return;
    }
    if (pf != pf1bit && pf != pf4bit && pf != pf8bit)
        return;

    const TPalette& table = bmp.ColorTable();
    uint8_t lut[256][3];
    for (size_t i = 0; i < 256; ++i) {
        // Indexes past the table's end read as all-zero channels.
        const TRGBQuad c = i < table.size() ? table[i] : TRGBQuad{};
        lut[i][0] = c.rgbBlue;
        lut[i][1] = c.rgbGreen;
        lut[i][2] = c.rgbRed;
    }
    std::vector<uint8_t> row(size_t(w) * 3);
    for (int y = h - 1; y >= 0; --y) {
        CheckAbandoned();
        const uint8_t* s = bmp.ScanLine(y);
        uint8_t* d = row.data();
        for (int x = 0; x < w; ++x, d += 3) {
            int idx;
            if (pf == pf8bit)
                idx = s[x];
            else if (pf == pf4bit)
                idx = (s[x >> 1] >> ((x & 1) ? 0 : 4)) & 0x0F;
            else
                idx = (s[x >> 3] >> (7 - (x & 7))) & 1;
            d[0] = lut[idx][0];
            d[1] = lut[idx][1];
            d[2] = lut[idx][2];
        }
        AddPixels(row.data(), w);
    }
}

void TColorQuantizer::FillColorTable(TPalette& table) const
{
    size_t next = 0;
    // Depth-first walk with an explicit stack, children in index order 0..7.
    const TOctreeNode* stack[9 * 8];
    int top = 0;
    if (FRoot)
        stack[top++] = FRoot;
    while (top > 0) {
        const TOctreeNode* node = stack[--top];
        if (node->FLeaf) {
            if (next >= table.size())
                table.resize(next + 1);
            TRGBQuad& e = table[next++];
            // Every leaf counts at least one pixel; the guard only matters for
            // a tree left behind by an allocation failure halfway down a path.
            const int64_t n = std::max<int64_t>(node->FPixels, 1);
            e.rgbRed = uint8_t(node->FSumRed / n);
            e.rgbGreen = uint8_t(node->FSumGreen / n);
            e.rgbBlue = uint8_t(node->FSumBlue / n);
            e.rgbReserved = 0;
            continue;
        }
        // Children are pushed in reverse so that child 0 pops first, giving ascending path order.
        for (int i = 7; i >= 0; --i)
            if (node->FKids[i])
                stack[top++] = node->FKids[i];
    }
}
