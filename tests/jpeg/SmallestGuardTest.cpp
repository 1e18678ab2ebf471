#include "JPEGImage.h"
#include "SmallestEncoder.h"

#include "JpegFixtures.h"
#include "TestPictures.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Pixels stretched as they are encoded get the same smallest coding as a
// bitmap they were first stretched into, at the stretched size (shrunk and
// enlarged, in colour and grey).
TEST(SmallestCodingStretched, EncodesTheStretchedPixels)
{
    RegisterJPEGFormat();
    const TBitmap pixels = MakeTestPicture(61, 37, 3);
    for (const TPoint size : {TPoint{45, 27}, TPoint{130, 75}})
        for (bool grey : {false, true}) {
            SCOPED_TRACE(std::to_string(size.X) + "x" + std::to_string(size.Y) + (grey ? " grey" : ""));
            TBitmap drawn(size.X, size.Y, pf24bit);
            StretchDrawBitmap(drawn, TRect{0, 0, size.X, size.Y}, pixels);
            TJPEGImage copy;
            copy.SetGrayMode(grey);
            copy.EncodeSmallest = true;
            copy.CopyFrom(drawn);
            TJPEGImage rows;
            rows.SetGrayMode(grey);
            rows.EncodeSmallest = true;
            rows.EncodeStretched(pixels, size.X, size.Y);
            const std::vector<uint8_t> bytes = Encoded(rows);
            EXPECT_EQ(bytes, Encoded(copy));
            auto back = FromBytes(bytes);
            EXPECT_EQ(back->Width(), size.X);
            EXPECT_EQ(back->Height(), size.Y);
        }
}

}  // namespace
