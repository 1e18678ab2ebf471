#pragma once
// The steps of one picture's conversion that the optimizer modes change:
// how its new encoding is made (as asked, losslessly, under a quality cap
// or for a target size), which name a dry run reports, and which file a
// replacement replaces.
#include "Zoret_uBatch.h"

#include <string>
#include <sys/stat.h>
#include <vector>

// The new encoding of the original under the options: the encoder's at the
// options' quality, at a quality chosen for it (MaxQuality, TargetSize), or
// its coefficients carried over (Lossless, or MaxQuality above its own).
// Fills the result's Treatment, Quality and SizeLimit, and sets its status
// to bsSkippedNoFit when the target size is out of reach. cut is set when
// the original's file ends before its picture.
std::vector<uint8_t> NewEncoding(TJPEGImage& original, const TPoint& target, const TBatchOptions& options,
                                 const TBatchEncoder& encoder, TBatchResult& result, bool& cut);

// The coefficients of the original carried over with the options'
// progressive and metadata choices, turned upright where the size allows;
// turned is false (and nothing returned) where it does not.
std::vector<uint8_t> LosslessBatchCopy(TJPEGImage& original, const TBatchOptions& options, bool& turned,
                                       bool& cut);

// The name WriteNewFile would take now for the same arguments.
std::string FreeName(const std::string& folder, const std::string& base, const std::string& ext, bool numbered,
                     bool wholeName);

// The file that replacing path replaces (the one a symbolic link leads
// to), with its stat in st; raises EFileError when it cannot be read.
std::string ReplaceTarget(const std::string& path, struct stat& st);
