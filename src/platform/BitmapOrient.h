#pragma once
#include "Bitmap.h"

// The bitmap as it looks upright for an EXIF orientation (1 to 8): 2 mirrors
// it left to right, 3 turns it half round, 4 mirrors it top to bottom, 5
// mirrors it across its main diagonal, 6 turns it a quarter clockwise, 7
// mirrors it across the other diagonal, 8 turns it a quarter anticlockwise.
// Orientations 5 to 8 swap width and height. Any other value copies it.
// 8-bit bitmaps keep their colour table.
TBitmap OrientedBitmap(const TBitmap& src, int orientation);
