// Violated preconditions of the engine are programming errors: report and stop the program.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace ardenhue {

[[noreturn]] inline void preconditionFailure(const char* message)
{
    std::fprintf(stderr, "Ardenhue: precondition failed: %s\n", message);
    std::abort();
}

} // namespace ardenhue
