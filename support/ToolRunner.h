#pragma once
// Starts the reference programs the tests compare with (cjpeg, djpeg,
// ImageMagick, exiftool) from an argument list, with no shell in between,
// and tells a missing program apart from one that ran and refused its work.
#include <string>
#include <vector>

struct ToolRun {
    // False when the program could not be started (not on the PATH, or not
    // executable); the other fields are then empty.
    bool Started = false;
    // The exit status, or -1 when the program ended on a signal.
    int ExitCode = -1;
    std::string Out, Err;

    bool Ok() const { return Started && ExitCode == 0; }
    // One line for a failure message: how the program ended and what it
    // wrote on its error output.
    std::string Describe() const;
};

// The full path of the program found on the PATH, or "" when there is none.
std::string FindTool(const std::string& name);
inline bool HaveTool(const std::string& name)
{
    return !FindTool(name).empty();
}

// The words of a fixed option list written as one string
// ("-grayscale -colors 236"), split at spaces; there is no quoting.
std::vector<std::string> Words(const std::string& options);
// The arguments a followed by the arguments b.
std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b);

// Runs the program with the arguments (argv[1..]) and collects its output.
ToolRun RunTool(const std::string& program, const std::vector<std::string>& args);

// The first of the programs that is not on the PATH, or "" when all are.
std::string MissingTool(const std::vector<std::string>& names);

// For a test that needs reference programs: skips it, naming the program,
// when one is missing (the build's configure step requires them, so this
// only happens where the suite runs on another machine). A program that is
// there but refuses its input is a failure, which the test asserts with
// EXPECT_TOOL_OK / ASSERT_TOOL_OK.
#define SKIP_UNLESS_TOOLS(...)                                                                     \
    do {                                                                                           \
        const std::string missingTool_ = MissingTool({__VA_ARGS__});                               \
        if (!missingTool_.empty())                                                                 \
            GTEST_SKIP() << missingTool_ << " is not installed (scripts/deps.sh installs it)";     \
    } while (0)

#define ASSERT_TOOL_OK(run) \
    do {                    \
        const ToolRun& toolRun_ = (run); \
        ASSERT_TRUE(toolRun_.Ok()) << toolRun_.Describe(); \
    } while (0)

// The picture file's pixels as ImageMagick reads them: red, green, blue
// bytes, top row first, in Out.
inline ToolRun ReadWithImageMagick(const std::string& path)
{
    return RunTool("convert", {path, "-depth", "8", "rgb:-"});
}
