// What the processor offers the hand-written vector kernels, and the one switch that chooses
// between their wide (AVX, AVX2) forms and their SSE2 twins. Every wide form computes the same
// values as its twin to the bit (no fused multiply-add where the twin does not fuse), so the
// switch changes speed, never a picture; tests turn the wide forms off with `ScopedWideVectors`
// to compare the two on one machine.
#pragma once

#include <atomic>

namespace kestrune::cpu {

namespace detail {
bool probeAvx();
bool probeAvx2();
bool probeFma();
extern std::atomic<bool> wideVectors;
} // namespace detail

/// Whether the processor and the system (which saves the wide registers) offer AVX, AVX2 and
/// FMA. Each is checked once.
inline bool hasAvx()
{
    static const bool has = detail::probeAvx();
    return has;
}
inline bool hasAvx2()
{
    static const bool has = detail::probeAvx2();
    return has;
}
inline bool hasFma()
{
    static const bool has = detail::probeFma();
    return has;
}

/// Whether kernels may take their wide forms where the processor has them (default yes).
inline bool wideVectorsEnabled() { return detail::wideVectors.load(std::memory_order_relaxed); }

/// Lets kernels take their wide forms (true) or keeps them to their SSE2 twins (false). Meant
/// for tests and benchmarks; kernels running meanwhile may mix the forms, which give the same
/// values anyway.
void setWideVectorsEnabled(bool enabled);

/// Whether a kernel takes its AVX form / its AVX2 form: the processor has it and the switch is on.
inline bool useAvx() { return wideVectorsEnabled() && hasAvx(); }
inline bool useAvx2() { return wideVectorsEnabled() && hasAvx2(); }

/// Sets the switch for its lifetime and puts the previous setting back when it ends, also when
/// a failing test assertion leaves the scope early.
class ScopedWideVectors {
public:
    explicit ScopedWideVectors(bool enabled) : previous_(wideVectorsEnabled())
    {
        setWideVectorsEnabled(enabled);
    }
    ~ScopedWideVectors() { setWideVectorsEnabled(previous_); }
    ScopedWideVectors(const ScopedWideVectors&) = delete;
    ScopedWideVectors& operator=(const ScopedWideVectors&) = delete;

private:
    bool previous_;
};

} // namespace kestrune::cpu
