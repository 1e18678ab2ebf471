#pragma once
// Small file and command helpers shared by the tests.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

inline std::vector<uint8_t> ReadAll(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

inline void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Runs a shell command line made by the test itself; its exit status.
inline int RunCommand(const std::string& cmd)
{
    return std::system(cmd.c_str());
}

inline bool HaveTool(const char* tool)
{
    return RunCommand(std::string("command -v ") + tool + " >/dev/null 2>&1") == 0;
}

#ifdef ZORET_SOURCE_DIR
// A file of the fuzz corpus (hostile pictures made by scripts/make-hostile-corpus).
inline std::string CorpusFile(const std::string& name)
{
    return std::string(ZORET_SOURCE_DIR) + "/fuzz/corpus/" + name;
}
#endif
