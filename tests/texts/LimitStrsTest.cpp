#include "Zoret_uStrsLimits.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The printf conversions of a format, in order ("%%" is none).
std::string Conversions(const char* format)
{
    std::string out;
    for (const char* p = format; *p; ++p) {
        if (*p != '%')
            continue;
        ++p;
        if (*p == '%')
            continue;
        out += *p;
    }
    return out;
}

TEST(LimitStrs, BothLanguagesTakeTheSameArgumentsInTheSameOrder)
{
    // Every message is filled in with the numbers of its English text, in
    // the same order in both languages.
    const std::string expected[LimitMsgRowCount] = {"uu", "uu", "uuuu", "uuu", "u", "dd", ""};
    for (int row = 0; row < LimitMsgRowCount; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(Conversions(LimitMsg(row, lgEN)), expected[row]);
        EXPECT_EQ(Conversions(LimitMsg(row, lgPTBR)), expected[row]);
        EXPECT_STRNE(LimitMsg(row, lgEN), LimitMsg(row, lgPTBR));
    }
}

}  // namespace
