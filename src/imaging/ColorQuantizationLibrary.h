#pragma once
// Octree colour quantizer: chooses at most a given number of representative
// colours for a true-colour picture. It only builds the colour table; mapping
// pixels to the table is left to the bitmap drawing.

#include "Bitmap.h"
#include "Graphic.h"
#include "Types.h"

#include <cstdint>
#include <memory>
#include <vector>

class TOctreeNode;
using TReducibleNodes = TOctreeNode* [8];

// One node of the colour octree. Leaves carry the pixel count and colour
// sums of the colours filed into them; interior nodes are linked into the
// reducible list of their level until they are folded.
class TOctreeNode : public TObject {
public:
    // A node at the given level: a leaf when level == depth (which counts it
    // in leafCount), otherwise an interior node pushed onto the front of the
    // reducible list of its level.
    TOctreeNode(int level, int depth, int32_t& leafCount, TReducibleNodes& reducible);
    // Children are released by the owning quantizer (TColorQuantizer::FreeTree),
    // which holds the storage of every node.
    ~TOctreeNode() override = default;

    bool FLeaf = false;
    // 64 bits: even the 600 million pixels of the largest bitmap, all white,
    // sum to less than 2^38.
    int64_t FPixels = 0;
    int64_t FSumRed = 0;
    int64_t FSumGreen = 0;
    int64_t FSumBlue = 0;
    TOctreeNode* FNextReducible = nullptr;
    TOctreeNode* FKids[8] = {};
};

class TColorQuantizer : public TObject {
public:
    // An empty tree that will keep at most colorLimit leaves and files colours
    // by their top depthBits bits per channel (1..8).
    TColorQuantizer(int colorLimit, int depthBits);
    ~TColorQuantizer() override;
    TColorQuantizer(const TColorQuantizer&) = delete;
    TColorQuantizer& operator=(const TColorQuantizer&) = delete;

    // Adds every pixel of the bitmap, bottom row first and left to right
    // within a row. 24-bit pixels are read directly, 1/4/8-bit pixels through
    // the colour table; 16- and 32-bit bitmaps add nothing.
    void ScanBitmap(const TBitmap& bmp);

    // Writes one entry per leaf, starting at entry 0, in ascending order of
    // the leaves' paths (the colours' interleaved bits red, green, blue from
    // bit 7 down). Each entry is the truncated average of its leaf. Entries
    // after the last leaf are left as they are; the table grows when it
    // holds fewer entries than there are leaves.
    void FillColorTable(TPalette& table) const;

    int32_t LeafTotal() const { return FLeafTotal; }
    int32_t ColorLimit() const { return FColorLimit; }
    int32_t Depth() const { return FDepth; }

private:
    // Files one colour into the subtree in slot (a node of the given level),
    // creating nodes on the way.
    void InsertColor(TOctreeNode*& slot, uint8_t red, uint8_t green, uint8_t blue, int level);
    // Folds the most recently created interior node of the deepest level that
    // still has one into a leaf. Returns false when no node can be folded.
    bool MergeNode();
    // Frees the node in slot and all its descendants, children first, and
    // clears the slot.
    void FreeTree(TOctreeNode*& slot);

    TOctreeNode* NewNode(int level);
    void DeleteNode(TOctreeNode* node);
    void AddPixels(const uint8_t* bgr, int count);
    void AddLeafColor(TOctreeNode* leaf, uint8_t red, uint8_t green, uint8_t blue);

    TOctreeNode* FRoot = nullptr;
    int32_t FLeafTotal = 0;
    TReducibleNodes FReducible = {};
    int32_t FColorLimit;
    int32_t FDepth;

    // Node storage: fixed blocks that never move, and a list of released
    // slots that new nodes reuse. Which slot a node gets has no influence on
    // the tree; only the order of creation does.
    struct TNodeBlock;
    std::vector<std::unique_ptr<TNodeBlock>> FBlocks;
    size_t FBlockUsed = 0;
    std::vector<void*> FFreeSlots;

    // Shortcut past the top levels of the descent: for each combination of
    // the top FPrefixLevel bits of red, green and blue, the node that a
    // descent reaches at that level (or the leaf where it stops earlier), or
    // none when not known. Nodes are only ever freed by a fold, and a fold
    // below FPrefixLevel frees nothing at or above it, so only folds at
    // shallower levels clear the table.
    int FPrefixLevel;
    std::vector<TOctreeNode*> FPrefix;
};
