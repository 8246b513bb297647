// A file-system failure of the looks library with a readable description naming the file and
// what could not be done with it ("“index.json” could not be read: Is a directory.").
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace kestrune {

class LookIOError : public std::runtime_error {
public:
    /// What could not be done with a file.
    enum class Action { read, saved, moved };

    LookIOError(Action action, const std::filesystem::path& file, std::error_code code);
    /// The same failure for the file of `error` (its first path when `file` is empty).
    LookIOError(Action action, const std::filesystem::filesystem_error& error,
                const std::filesystem::path& file = {});

    Action action() const noexcept { return action_; }
    const std::filesystem::path& file() const noexcept { return file_; }
    const std::error_code& code() const noexcept { return code_; }

private:
    Action action_;
    std::filesystem::path file_;
    std::error_code code_;
};

} // namespace kestrune
