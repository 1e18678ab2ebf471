#pragma once
// The spare pixel buffer that each thread keeps for its next large bitmap
// (see TBitmap::Reshape), and the memory a run of many pictures keeps.

// Frees the spare pixel buffer of the calling thread, for work that is
// about to need a lot of other memory.
void FreeSpareBitmapBuffer();

// Has the allocator keep the blocks freed between one picture and the next
// (the file's bytes, the encoder's output) for the next picture, instead of
// handing their pages back to the system and asking for fresh ones, which
// the system must clear. For runs of many pictures: it holds for the rest of
// the process, whose memory then stays at its peak until it ends.
void KeepFreedBlocksForReuse();
