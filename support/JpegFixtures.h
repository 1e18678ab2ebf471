#pragma once
// Small JPEG files made in code for the tests.
#include "Bitmap.h"
#include "FileBytes.h"
#include "JPEGImage.h"
#include "TestPictures.h"

#include <fstream>
#include <memory>
#include <string>
#include <vector>

struct JpegKind {
    int Width = 16;
    int Height = 8;
    bool Gray = false;
    bool Progressive = false;
};

// Writes a JPEG of the given kind (a colour gradient) to path.
inline void WriteTestJpeg(const std::string& path, const JpegKind& kind)
{
    RegisterJPEGFormat();
    TBitmap b(kind.Width, kind.Height, pf24bit);
    for (int y = 0; y < kind.Height; ++y) {
        uint8_t* row = b.ScanLine(y);
        for (int x = 0; x < kind.Width; ++x) {
            row[3 * x + 0] = uint8_t(x * 255 / (kind.Width > 1 ? kind.Width - 1 : 1));
            row[3 * x + 1] = uint8_t(y * 255 / (kind.Height > 1 ? kind.Height - 1 : 1));
            row[3 * x + 2] = 128;
        }
    }
    TJPEGImage j;
    j.SetGrayMode(kind.Gray);  // before the bitmap: a change of mode drops it
    j.CopyFrom(b);
    j.EncodeProgressive = kind.Progressive;
    j.EncodeQuality = 90;
    j.WriteToFile(path);
}

// The image's encoded bytes (encoding it first when it has none).
inline std::vector<uint8_t> Encoded(TJPEGImage& img)
{
    TMemoryStream s;
    img.WriteToStream(s);
    return s.Bytes();
}

// A new image (true-colour decoding) that has read the bytes.
inline std::unique_ptr<TJPEGImage> FromBytes(const std::vector<uint8_t>& bytes)
{
    auto img = std::make_unique<TJPEGImage>();
    img->DecodeDepth = ddTrueColor;
    TMemoryStream s(bytes);
    img->ReadFromStream(s);
    return img;
}

// The bytes of a photograph-like picture (MakeTestPicture's, seed 3) that
// the program encodes at quality 92.
inline std::vector<uint8_t> PhotoBytes(int w, int h, bool progressive, bool gray = false)
{
    TJPEGImage j;
    j.SetGrayMode(gray);
    j.CopyFrom(MakeTestPicture(w, h, 3));
    j.EncodeQuality = 92;
    j.EncodeProgressive = progressive;
    j.Encode();
    return j.Bytes()->Bytes();
}
