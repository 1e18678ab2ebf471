#pragma once
// The spare pixel buffer that each thread keeps for its next large bitmap
// (see TBitmap::Reshape).

// Frees the spare pixel buffer of the calling thread, for work that is
// about to need a lot of other memory.
void FreeSpareBitmapBuffer();
