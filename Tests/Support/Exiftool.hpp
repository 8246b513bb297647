// exiftool as an independent reader of written files: whether it is installed, and one tag as
// it prints it. Tests skip only their exiftool checks when it is absent.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace kestrune::testsupport {

inline bool haveExiftool() { return std::system("command -v exiftool >/dev/null 2>&1") == 0; }

/// One tag as exiftool prints it in numbers ("-n"), or "<none>".
inline std::string exiftoolValue(const std::filesystem::path& path, const std::string& tag)
{
    const std::string command = "exiftool -s3 -n -" + tag + " '" + path.string() + "' 2>/dev/null";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return "<none>";
    std::string out;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe))
        out += buffer;
    ::pclose(pipe);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out.empty() ? "<none>" : out;
}

} // namespace kestrune::testsupport
