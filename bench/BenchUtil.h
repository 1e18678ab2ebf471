#pragma once
// Clock and memory readings shared by the benchmarks (Linux).
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

inline double Now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A "Vm...:" line of /proc/self/status, in kB (-1 when missing).
inline long ReadStatusKb(const char* key)
{
    std::ifstream f("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(key);
    while (std::getline(f, line))
        if (line.compare(0, n, key) == 0)
            return std::atol(line.c_str() + n + 1);
    return -1;
}

// Starts a new peak for VmHWM.
inline void ResetPeak()
{
    std::ofstream f("/proc/self/clear_refs");
    f << "5";
}

inline double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}
