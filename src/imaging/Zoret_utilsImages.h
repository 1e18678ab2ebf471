#pragma once
// Conversions behind the colour modes, resizing and bitmap export. They keep
// no state. A function that returns an object creates it and hands it to the
// caller; a function that changes a picture changes the object it is given.

#include "Bitmap.h"
#include "Graphic.h"
#include "JPEGImage.h"

#include <memory>

// A new JPEG image with default settings that holds a copy of the bitmap and
// no encoded bytes (they are made when the image is written). The bitmap's
// palette, if it has one, is handed to the image first. The caller's bitmap
// is made 24-bit on the way.
std::unique_ptr<TJPEGImage> BitmapToJpeg(TBitmap& bitmap);
// As above, taking the bitmap's pixels over instead of copying them.
std::unique_ptr<TJPEGImage> BitmapToJpeg(std::unique_ptr<TBitmap> bitmap);

// A new bitmap of the image's size holding its decoded pixels: 8-bit when the
// image is grey, else 24-bit. A grey image that is already decoded passes on
// its own colour table, so every pixel keeps its colour; one that is not yet
// decoded is matched to the halftone table the new bitmap starts with.
// Decoding errors propagate (EJPEG).
std::unique_ptr<TBitmap> GraphicToBitmap(TJPEGImage& image);

// A new 8-bit bitmap of the source's size whose table holds the octree
// colours of the source (at most 256, colorBits bits per channel) and whose
// pixels take the nearest of them. A source of at most 256 colours is copied
// exactly. Table entries after the octree colours repeat the last of them,
// so no pixel is matched to them and the table names no foreign colour. The
// source is not changed.
std::unique_ptr<TBitmap> QuantizeBitmap(const TBitmap& source, int colorBits);

// Stretches the picture to width x height by nearest-neighbour sampling (no
// blending) and lets it take the result as a 24-bit bitmap; a JPEG image
// then holds that bitmap and no encoded bytes, so writing it encodes again.
// The picture keeps its content when drawing it fails.
void ResizeGraphic(TGraphic& picture, int width, int height);

// Tones the bitmap in place, after making it 24-bit: with
// grey = (red + green + blue) div 3, red = grey + 2 * depth and
// green = grey + depth (each at most 255), blue = grey.
void ApplySepia(TBitmap& bitmap, int depth);

// The same pixels as ApplySepia(*GraphicToBitmap(image), depth), made in one
// pass from the image's decoded bitmap (the image decodes, and keeps its
// bitmap) into a new 24-bit bitmap. With takeDecode, a colour image that had
// no bitmap before is decoded for the call instead, a 24-bit decode toned row
// by row as it is decoded and handed over; the image is then left without a
// bitmap. Decoding errors propagate (EJPEG).
std::unique_ptr<TBitmap> SepiaBitmap(TJPEGImage& image, int depth, bool takeDecode = false);

// A row filter that tones 24-bit rows as ApplySepia tones a bitmap's, and
// the context it is called with, which the pointer keeps.
struct TSepiaRows {
    TJPEGImage::TRowFilter Filter = nullptr;
    std::shared_ptr<const void> Context;
};
TSepiaRows SepiaRows(int depth);
