#include "Zoret_uStrsBatch.h"
#include "Zoret_uStrsBatchModes.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {
// The placeholders %1..%9 a text holds.
std::set<char> Placeholders(const std::string& s)
{
    std::set<char> out;
    for (size_t i = 0; i + 1 < s.size(); ++i)
        if (s[i] == '%' && s[i + 1] >= '1' && s[i + 1] <= '9')
            out.insert(s[i + 1]);
    return out;
}
}  // namespace

// Every text of the mass conversion window exists in both languages, with
// the same placeholders, so that neither language loses a number or a name.
TEST(BatchStrTable, BothLanguagesWithTheSamePlaceholders)
{
    for (int r = 0; r < BatchMsgRowCount; ++r) {
        const std::string pt = BatchMsg(r, lgPTBR), en = BatchMsg(r, lgEN);
        EXPECT_FALSE(pt.empty()) << r;
        EXPECT_FALSE(en.empty()) << r;
        EXPECT_EQ(Placeholders(pt), Placeholders(en)) << r << ": " << pt << " / " << en;
    }
    EXPECT_EQ(std::string(BatchMsg(mbCaption, lgEN)), "Mass convert");
    EXPECT_EQ(Placeholders(BatchMsg(mbProgress, lgPTBR)), (std::set<char>{'1', '2', '3', '4'}));
}

// The optimizer modes' texts, likewise.
TEST(BatchStrTable, ModeTextsInBothLanguagesWithTheSamePlaceholders)
{
    for (int r = 0; r < BatchModeMsgRowCount; ++r) {
        const std::string pt = BatchModeMsg(r, lgPTBR), en = BatchModeMsg(r, lgEN);
        EXPECT_FALSE(pt.empty()) << r;
        EXPECT_FALSE(en.empty()) << r;
        EXPECT_NE(pt, en) << r;
        EXPECT_EQ(Placeholders(pt), Placeholders(en)) << r << ": " << pt << " / " << en;
    }
    EXPECT_EQ(std::string(BatchModeMsg(mbmDryRunTotals, lgEN)), "Dry run: nothing was written.");
}
