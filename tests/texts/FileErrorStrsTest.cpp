/*
 * Checks the file-error texts and how system error codes pick their rows. The first test requires
 * each row's English and Portuguese texts to differ and no two Portuguese texts to be alike. The
 * second maps errno values to rows, with unlisted codes such as EXDEV and 0 falling to feOther. It
 * also checks that FileErrorReason puts the path and ": " before the row's text and, for feOther,
 * adds the system's strerror text.
 */
#include "Zoret_uStrsFileErrors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

TEST(FileErrorStrs, EachReasonHasItsOwnTextInEachLanguage)
{
    for (int row = 0; row < FileErrorMsgRowCount; ++row) {
        SCOPED_TRACE(row);
        EXPECT_STRNE(FileErrorMsg(row, lgEN), FileErrorMsg(row, lgPTBR));
        // Each row is compared only with earlier rows, so every pair of rows is checked once.
        for (int other = 0; other < row; ++other)
            EXPECT_STRNE(FileErrorMsg(row, lgPTBR), FileErrorMsg(other, lgPTBR));
    }
}

TEST(FileErrorStrs, TheSystemsReasonsFindTheirRows)
{
    const struct {
        int code;
        TFileErrorMsgId row;
    } cases[] = {
        {ENOSPC, feNoSpace},        {EDQUOT, feNoSpace},       {EFBIG, feNoSpace},
        {EACCES, feNoPermission},   {EPERM, feNoPermission},   {EROFS, feReadOnlyDisk},
        {ENOENT, feFolderMissing},  {ENOTDIR, feNotAFolder},   {EISDIR, feIsAFolder},
        {ELOOP, feLinkLoop},        {ENAMETOOLONG, feNameTooLong}, {EIO, feDeviceError},
        {EXDEV, feOther},           {0, feOther},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FileErrorRow(c.code), c.row) << c.code;

    EXPECT_EQ(FileErrorReason("/a/b.jpg", ENOSPC, lgPTBR), std::string("/a/b.jpg: ") + FileErrorMsg(feNoSpace, lgPTBR));
    // A reason without a text of its own still names the system's.
    const std::string other = FileErrorReason("/a/b.jpg", EXDEV, lgEN);
    // rfind with start 0 equal to 0 means the reason begins with the path and the feOther text.
    EXPECT_EQ(other.rfind(std::string("/a/b.jpg: ") + FileErrorMsg(feOther, lgEN), 0), 0u) << other;
    EXPECT_NE(other.find(std::strerror(EXDEV)), std::string::npos) << other;
}

}  // namespace
