// Memory figures of the benchmark process: a field of /proc/self/status, and the reset of its
// peak resident size before the work a benchmark measures.
#pragma once

#include <fstream>
#include <string>

namespace kestrune::bench {

/// A "kB" field of /proc/self/status ("VmHWM", "VmRSS", …); 0 when absent.
inline long long residentKB(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0)
            return std::stoll(line.substr(key.size()));
    return 0;
}

/// Sets the peak resident size (VmHWM) back to the current resident size.
inline void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

} // namespace kestrune::bench
