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
#include <functional>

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

namespace {

// The background job of one file: never throws, so the awaiting coroutine sees every failure as
// a value.
ReadOutcome readInBackground(const fs::path& url)
{
    ReadOutcome read;
    try {
        read.cube = LookStore::read(url);
    } catch (...) {
        read.error = std::current_exception();
    }
    return read;
}

} // namespace

void LookStore::takeImported(const fs::path& url, std::optional<ardenhue::CubeLUT> cube, std::exception_ptr error,
                             ImportResult& result)
{
    if (error || !cube) {
        result.errors.emplace_back(fileName(url), LookFileError::message(error));
        return;
    }
    std::string name = cube->title.empty() ? ardenhue::CubeIO::titleFromFileName(url) : cube->title;
    const std::string contentHash = hash(*cube);
    registerCube(contentHash, *cube);
    try {
        persist(contentHash);
    } catch (const std::exception& failure) {
        result.errors.emplace_back(fileName(url), LookFileError::message(failure));
        return;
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

void LookStore::commitImported(ImportResult& result)
{
    if (result.added.empty())
        return;
    std::vector<LookAsset> list = assets_;
    list.insert(list.end(), result.added.begin(), result.added.end());
    if (!commit(std::move(list)))
        result.added.clear();
}

QCoro::Task<LookStore::ImportResult> LookStore::importFiles(std::vector<fs::path> urls)
{
    // The loop body stays small and free of temporaries around the wait: everything after the
    // wait happens in plain member functions.
    ImportResult result;
    QPointer<LookStore> alive(this);
    for (std::size_t i = 0; i < urls.size(); ++i) {
        QFuture<ReadOutcome> reading = runInBackground(std::bind(readInBackground, urls[i]));
        ReadOutcome outcome = co_await reading;
        if (!alive)
            co_return result;
        takeImported(urls[i], std::move(outcome.cube), outcome.error, result);
    }
    commitImported(result);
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
