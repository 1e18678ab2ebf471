#pragma once
// Whole-file reads and writes shared by the tests, the benchmarks and the
// fuzz corpus replay.
#include <cstdint>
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

// A whole file as text ("" when it cannot be read), and a text written as
// the whole file.
inline std::string ReadTextFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

inline void WriteTextFile(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

#ifdef ZORET_SOURCE_DIR
// A file of the fuzz corpus (hostile pictures made by scripts/make-hostile-corpus).
inline std::string CorpusFile(const std::string& name)
{
    return std::string(ZORET_SOURCE_DIR) + "/fuzz/corpus/" + name;
}
#endif
