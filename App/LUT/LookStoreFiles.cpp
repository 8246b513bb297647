// Importing LUT files as looks and exporting a look as a `.cube` file.
#include "LUT/LookStore.hpp"

#include "Ardenhue/CubeIO.hpp"
#include "LUT/StockLookNames.hpp"
#include "Platform/Background.hpp"
#include "Platform/Uuid.hpp"

#include <QCoroFuture>
#include <QPointer>

#include <algorithm>
#include <cctype>

namespace kestrune {

namespace fs = std::filesystem;

namespace {

std::string lowerCased(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The outcome of reading one file in the background.
struct ReadOutcome {
    std::optional<ardenhue::CubeLUT> cube;
    std::exception_ptr error;
};

std::string fileName(const fs::path& url) { return url.filename().string(); }

} // namespace

ardenhue::CubeLUT LookStore::read(const fs::path& url)
{
    // The extension as the platform reports it: the text after the last full stop of the name,
    // none for a name that starts with its only full stop.
    std::string extension = url.extension().string();
    if (!extension.empty())
        extension.erase(0, 1);
    extension = lowerCased(std::move(extension));

    std::optional<ardenhue::CubeLUT> cube;
    try {
        if (extension == "cube")
            cube = ardenhue::CubeIO::read(url);
        else if (extension == "png" || extension == "tif" || extension == "tiff")
            cube = ardenhue::CubeIO::readHald(url);
        else
            throw LookFileError::unsupported(extension);
    } catch (const fs::filesystem_error& error) {
        throw LookIOError(LookIOError::Action::read, error, url);
    }
    if (cube->size() > maxImportSize)
        return cube->resampled(maxImportSize);
    return std::move(*cube);
}

QCoro::Task<LookStore::ImportResult> LookStore::importFiles(std::vector<fs::path> urls)
{
    ImportResult result;
    QPointer<LookStore> alive(this);
    for (const fs::path& url : urls) {
        ReadOutcome outcome = co_await runInBackground([url] {
            ReadOutcome read;
            try {
                read.cube = LookStore::read(url);
            } catch (...) {
                read.error = std::current_exception();
            }
            return read;
        });
        if (!alive)
            co_return result;
        if (outcome.error) {
            result.errors.emplace_back(fileName(url), LookFileError::message(outcome.error));
            continue;
        }
        ardenhue::CubeLUT& cube = *outcome.cube;
        std::string name = cube.title.empty() ? url.stem().string() : cube.title;
        const std::string contentHash = hash(cube);
        registerCube(contentHash, cube);
        try {
            persist(contentHash);
        } catch (const std::exception& error) {
            result.errors.emplace_back(fileName(url), LookFileError::message(error));
            continue;
        }
        LookAsset look;
        look.id = Uuid::random().toString();
        look.name = std::move(name);
        look.kind = LookAsset::Kind::imported;
        look.cubeHash = contentHash;
        look.favorite = false;
        look.createdAt = LookAsset::now();
        result.added.push_back(std::move(look));
    }
    if (!result.added.empty()) {
        std::vector<LookAsset> list = assets_;
        list.insert(list.end(), result.added.begin(), result.added.end());
        if (!commit(std::move(list)))
            result.added.clear();
    }
    co_return result;
}

void LookStore::exportCube(const LookAsset& look, const fs::path& to)
{
    std::optional<ardenhue::CubeLUT> found = cube(look.cubeHash);
    if (!found)
        throw Failure::missingCube();
    std::string title = look.name;
    if (look.kind == LookAsset::Kind::stock)
        title = StockLookNames::name(look.id, QString::fromStdString(look.name)).toStdString();
    found->title = std::move(title);
    try {
        ardenhue::CubeIO::write(*found, to, std::string_view("Exported from Kestrune"));
    } catch (const fs::filesystem_error& error) {
        throw LookIOError(LookIOError::Action::saved, error, to);
    }
}

} // namespace kestrune
