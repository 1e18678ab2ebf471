#include "Zoret_uStrsView.h"

#include <gtest/gtest.h>

#include <string>

// The panes' texts exist in both languages, the extension's placeholder in
// each.
TEST(ViewStrTable, BothLanguages)
{
    for (int r = 0; r < ViewMsgRowCount; ++r) {
        EXPECT_FALSE(std::string(ViewMsg(r, lgPTBR)).empty()) << r;
        EXPECT_FALSE(std::string(ViewMsg(r, lgEN)).empty()) << r;
    }
    for (TLang lang : {lgPTBR, lgEN})
        EXPECT_NE(std::string(ViewMsg(vwUnknownExtension, lang)).find("(.%1)"), std::string::npos);
    EXPECT_STREQ(ViewMsg(vwZoomFit, lgEN), "Fit");
}
