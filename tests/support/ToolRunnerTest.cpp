// The runner of the reference programs: arguments reach the program as they
// are, its outputs and exit status come back, and a missing program is told
// apart from one that refuses.
#include "ToolRunner.h"

#include <gtest/gtest.h>

TEST(ToolRunner, ArgumentsPassUnchangedAndOutputsComeBack)
{
    // Blanks, quotes and shell characters are one argument each, never parsed.
    const std::vector<std::string> args{"-c", "printf '%s|' \"$@\"; printf err >&2; exit 3", "sh",
                                        "two words", "it's", "$HOME;*"};
    const ToolRun r = RunTool("sh", args);
    ASSERT_TRUE(r.Started);
    EXPECT_EQ(r.Out, "two words|it's|$HOME;*|");
    EXPECT_EQ(r.Err, "err");
    EXPECT_EQ(r.ExitCode, 3);
    EXPECT_FALSE(r.Ok());
    EXPECT_EQ(r.Describe(), "exit status 3: err");

    // A program that fills both outputs at once does not stall the runner.
    const ToolRun big = RunTool("sh", {"-c", "head -c 3000000 /dev/zero & head -c 3000000 /dev/zero >&2; wait"});
    EXPECT_TRUE(big.Ok()) << big.Describe();
    EXPECT_EQ(big.Out.size(), 3000000u);
    EXPECT_EQ(big.Err.size(), 3000000u);

    const ToolRun killed = RunTool("sh", {"-c", "kill -9 $$"});
    EXPECT_TRUE(killed.Started);
    EXPECT_EQ(killed.ExitCode, -1);
    EXPECT_FALSE(killed.Ok());
}

TEST(ToolRunner, AMissingProgramIsNotStarted)
{
    EXPECT_EQ(FindTool("zoret-no-such-program"), "");
    EXPECT_EQ(MissingTool({"sh", "zoret-no-such-program"}), "zoret-no-such-program");
    EXPECT_EQ(MissingTool({"sh"}), "");
    const ToolRun r = RunTool("zoret-no-such-program", {});
    EXPECT_FALSE(r.Started);
    EXPECT_FALSE(r.Ok());
    EXPECT_EQ(Words("  -grayscale  -colors 236 "), (std::vector<std::string>{"-grayscale", "-colors", "236"}));
}
