// Cooperative cancellation of the learner's long loops: callers pass a stop token, and the loops
// check it at fixed intervals and leave by throwing `CancellationError`.
#pragma once

#include <exception>
#include <stop_token>

namespace ardenhue {

class CancellationError : public std::exception {
public:
    const char* what() const noexcept override { return "The operation was cancelled."; }
};

/// Throws `CancellationError` when a stop has been requested through `token`.
inline void checkCancellation(const std::stop_token& token)
{
    if (token.stop_requested())
        throw CancellationError();
}

} // namespace ardenhue
