/*
 * Builds the sentence for a file failure once, at construction, from the action, the file's name
 * without its folders, and the system's reason.
 */
#include "LUT/LookIOError.hpp"

namespace kestrune {

namespace {

std::string describe(LookIOError::Action action, const std::filesystem::path& file, const std::error_code& code)
{
    const char* verb = action == LookIOError::Action::read ? "read"
        : action == LookIOError::Action::saved           ? "saved"
                                                         : "moved aside";
    std::string text = file.empty() ? std::string("A file could not be ") + verb
                                    : "\u201C" + file.filename().string() + "\u201D could not be " + verb;
    // A zero code still has a message, so the code is tested too: a move with no file and no error
    // reads "A file could not be moved aside."
    const std::string reason = code.message();
    if (code && !reason.empty())
        text += ": " + reason;
    return text + ".";
}

} // namespace

LookIOError::LookIOError(Action action, const std::filesystem::path& file, std::error_code code)
    : std::runtime_error(describe(action, file, code)), action_(action), file_(file), code_(code)
{
}

LookIOError::LookIOError(Action action, const std::filesystem::filesystem_error& error,
                         const std::filesystem::path& file)
    : LookIOError(action, file.empty() ? error.path1() : file, error.code())
{
}

} // namespace kestrune
