// The look learner's own failures: a picture that cannot be analysed, options out of range, too
// few usable pixels, or a colour conversion that could not be made.
#pragma once

#include <exception>

namespace ardenhue {

enum class LearningError { invalidImage, invalidOptions, insufficientPixels, colourConversionFailed };

/// Thrown for a `LearningError`; carries the case and no message text of its own (the looks views
/// own the user texts).
class LearningFailure : public std::exception {
public:
    explicit LearningFailure(LearningError error) : error_(error) {}
    LearningError error() const noexcept { return error_; }
    const char* what() const noexcept override;

private:
    LearningError error_;
};

} // namespace ardenhue
