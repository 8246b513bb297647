// Hands a fuzz input to the path-based readers as a file in memory-backed storage.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

struct FuzzFile {
    std::filesystem::path path;
    FuzzFile(const std::uint8_t* data, std::size_t size)
    {
        const char* base = std::filesystem::exists("/dev/shm") ? "/dev/shm" : "/tmp";
        path = std::string(base) + "/kestrune-fuzz-" + std::to_string(::getpid());
        if (FILE* f = std::fopen(path.c_str(), "wb")) {
            std::fwrite(data, 1, size, f);
            std::fclose(f);
        }
    }
    ~FuzzFile() { ::unlink(path.c_str()); }
};
