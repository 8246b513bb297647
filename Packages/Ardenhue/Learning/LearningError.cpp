/*
 * Gives each learning failure its case name as a string literal, so what() allocates nothing and
 * the returned pointer outlives the exception.
 */
#include "Ardenhue/Learning/LearningError.hpp"

namespace ardenhue {

const char* LearningFailure::what() const noexcept
{
    switch (error_) {
    case LearningError::invalidImage: return "invalidImage";
    case LearningError::invalidOptions: return "invalidOptions";
    case LearningError::insufficientPixels: return "insufficientPixels";
    case LearningError::colourConversionFailed: return "colourConversionFailed";
    }
    return "LearningError";
}

} // namespace ardenhue
