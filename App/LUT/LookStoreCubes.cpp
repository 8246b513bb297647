// Look cubes by content hash: the hash, the built-in cubes, and cube files written once.
#include "LUT/LookStore.hpp"

#include "Ardenhue/CubeIO.hpp"
#include "Ardenhue/StockLooks.hpp"
#include "Library/LibraryPaths.hpp"
#include "LUT/LookBaker.hpp"
#include "Platform/Files.hpp"
#include "Platform/StoredPath.hpp"
#include "Platform/ThreadPool.hpp"

#include <openssl/evp.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <stdexcept>

namespace kestrune {

namespace fs = std::filesystem;

namespace {

bool isContentHash(const std::string& text) { return storedpath::isLowerHex(text, 20); }

// The cube file of a content hash, when it lies inside the library once links are resolved: a
// link in or of `LUTs/Cubes` to a place outside is neither read nor written through.
std::optional<fs::path> cubeFile(const std::string& hash)
{
    return storedpath::resolve(LibraryPaths::root(), "LUTs/Cubes/" + hash + ".cube");
}

fs::filesystem_error outsideLibrary(const std::string& hash)
{
    return fs::filesystem_error("the cube folder lies outside the library",
                                LibraryPaths::luts() / "Cubes" / (hash + ".cube"),
                                std::make_error_code(std::errc::operation_not_permitted));
}

void putInt32(unsigned char* out, std::int32_t value)
{
    const auto bits = static_cast<std::uint32_t>(value);
    out[0] = static_cast<unsigned char>(bits);
    out[1] = static_cast<unsigned char>(bits >> 8);
    out[2] = static_cast<unsigned char>(bits >> 16);
    out[3] = static_cast<unsigned char>(bits >> 24);
}

// v in [0, 1] (anything else, NaN included, clamped first) times 65535 in 32-bit floats,
// rounded half away from zero.
std::int32_t quantise(float v)
{
    const float clamped = v >= 0.0f ? (v <= 1.0f ? v : 1.0f) : 0.0f;
    const float scaled = clamped * 65535.0f;
    return static_cast<std::int32_t>(std::lround(scaled));
}

} // namespace

std::string LookStore::hash(const ardenhue::CubeLUT& cube)
{
    const auto& table = cube.table();
    std::vector<unsigned char> bytes(table.size() * 16 + 4, 0);
    unsigned char* out = bytes.data();
    for (const ardenhue::Float3& entry : table) {
        putInt32(out, quantise(entry.x));
        putInt32(out + 4, quantise(entry.y));
        putInt32(out + 8, quantise(entry.z));
        out += 16; // the last 4 bytes of each entry stay zero
    }
    putInt32(out, cube.size());

    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1 || length < 10)
        throw std::runtime_error("SHA-256 is not available");
    char text[21];
    for (int i = 0; i < 10; ++i)
        std::snprintf(text + 2 * i, 3, "%02x", digest[i]);
    return std::string(text, 20);
}

std::vector<LookStore::StockCube> LookStore::makeStockCubes()
{
    const auto& looks = ardenhue::StockLooks::all();
    std::vector<ardenhue::CubeLUT> cubes = ardenhue::StockLooks::bakeAll(bakeSize);
    std::vector<std::string> hashes(cubes.size());
    parallelFor(cubes.size(), [&](std::size_t i) { hashes[i] = hash(cubes[i]); });
    std::vector<StockCube> result;
    result.reserve(looks.size());
    for (std::size_t i = 0; i < looks.size(); ++i)
        result.push_back(StockCube{looks[i], std::move(cubes[i]), std::move(hashes[i])});
    return result;
}

const std::vector<LookStore::StockCube>& LookStore::stockCubes()
{
    static const std::vector<StockCube> cubes = makeStockCubes();
    return cubes;
}

void LookStore::persist(const std::string& hash)
{
    // Only a content hash ever becomes a file name.
    if (!isContentHash(hash))
        throw Failure::missingCube();
    const auto found = cubes_.find(hash);
    const std::optional<fs::path> inside = cubeFile(hash);
    if (!inside) {
        if (found == cubes_.end())
            throw Failure::missingCube();
        const fs::filesystem_error error = outsideLibrary(hash);
        throw LookIOError(LookIOError::Action::saved, error, error.path1());
    }
    const fs::path& path = *inside;
    std::error_code existsError;
    if (fs::exists(path, existsError))
        return;
    if (found == cubes_.end())
        throw Failure::missingCube();

    // The file takes its name only when the name is free, so a cube file, once there, is never
    // rewritten.
    const std::string text = ardenhue::CubeIO::write(found->second);
    try {
        files::createAtomically(path, text);
    } catch (const fs::filesystem_error& error) {
        if (error.code() == std::errc::file_exists)
            return;
        throw LookIOError(LookIOError::Action::saved, error, path);
    }
}

std::string LookStore::write(const ardenhue::CubeLUT& cube)
{
    std::string contentHash = hash(cube);
    registerCube(contentHash, cube);
    persist(contentHash);
    return contentHash;
}

std::optional<ardenhue::CubeLUT> LookStore::cube(const std::string& hash)
{
    if (const auto found = cubes_.find(hash); found != cubes_.end())
        return found->second;
    if (!isContentHash(hash))
        return std::nullopt;
    const std::optional<fs::path> file = cubeFile(hash);
    std::error_code existsError;
    if (!file || !fs::exists(*file, existsError))
        return std::nullopt;
    // The baker reads the file under its lock and keeps the cube in its own map, so the file is
    // read once whichever of the two asks first.
    std::optional<ardenhue::CubeLUT> read = LookBaker::shared().cube(hash);
    if (read)
        cubes_.insert_or_assign(hash, *read);
    return read;
}

} // namespace kestrune
