#include "Platform/Cpu.hpp"

namespace kestrune::cpu {

namespace detail {

std::atomic<bool> wideVectors{true};

#if defined(__x86_64__) || defined(__i386__)
// The compiler's run-time checks (which also ask the system whether it saves the AVX registers);
// `__builtin_cpu_init` first, since a check may run before the constructors that would call it.
bool probeAvx()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx") != 0;
}
bool probeAvx2()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}
bool probeFma()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("fma") != 0;
}
#else
bool probeAvx() { return false; }
bool probeAvx2() { return false; }
bool probeFma() { return false; }
#endif

} // namespace detail

void setWideVectorsEnabled(bool enabled)
{
    detail::wideVectors.store(enabled, std::memory_order_relaxed);
}

} // namespace kestrune::cpu
