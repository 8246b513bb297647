// The looks library: the 20 built-in looks and the user's looks of `LUTs/index.json`, their cubes
// by content hash in memory and as `LUTs/Cubes/<hash>.cube` files, importing and exporting LUT
// files and the operations of the looks views. One store lives on the main thread for the whole
// run; every change of the list of looks ends in `commit`, which rewrites the index atomically.
#pragma once

#include <QObject>
#include <QString>

#include "Ardenhue/CubeLUT.hpp"
#include "Ardenhue/Grade.hpp"
#include "Ardenhue/StockLook.hpp"
#include "LUT/LookAsset.hpp"
#include "LUT/LookFileError.hpp"
#include "LUT/LookIOError.hpp"
#include "LUT/LookStoreIndex.hpp"

#include <QCoroTask>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <QImage>

namespace kestrune {

class LookStore : public QObject {
    Q_OBJECT

public:
    /// The looks library's own failures, each with one user text.
    class Failure : public std::exception {
    public:
        enum class Kind { damagedIndex, readOnly, missingCube };

        /// The index could not be decoded and was set aside.
        static Failure damagedIndex() { return Failure(Kind::damagedIndex); }
        /// A change while the index could not be read at start.
        static Failure readOnly() { return Failure(Kind::readOnly); }
        /// No cube is at hand for a content hash.
        static Failure missingCube() { return Failure(Kind::missingCube); }

        Kind kind() const noexcept { return kind_; }
        /// The user text in the current language.
        QString text() const;
        /// The English user text.
        const char* what() const noexcept override;

        friend bool operator==(const Failure& a, const Failure& b) noexcept { return a.kind_ == b.kind_; }

    private:
        explicit Failure(Kind kind);
        Kind kind_;
        std::string what_;
    };

    /// The root of the index file.
    using SavedIndex = LookStoreIndex;

    /// One built-in look with its 33-point cube and the cube's content hash.
    struct StockCube {
        ardenhue::StockLook look;
        ardenhue::CubeLUT cube;
        std::string hash;
    };

    /// The outcome of importing LUT files, both lists in the order of the given files.
    struct ImportResult {
        std::vector<LookAsset> added;
        /// (the file's name with its extension, the user text of what stopped it)
        std::vector<std::pair<std::string, QString>> errors;
    };

    /// Receives every failure the store reports by itself; its user text is
    /// `LookFileError::message(error)`.
    using ErrorHandler = std::function<void(const std::exception& error)>;

    /// The largest index file read (a larger one counts as unreadable).
    static constexpr std::size_t maxIndexBytes = std::size_t{256} << 20;
    /// The largest reference picture read (a larger one counts as missing).
    static constexpr std::size_t maxReferenceBytes = std::size_t{64} << 20;
    /// The largest cube side of an imported look; larger LUTs are resampled to it.
    static constexpr int maxImportSize = 65;
    /// The side of the built-in and edited cubes.
    static constexpr int bakeSize = 33;

    /// An empty, writable store without looks, cubes or handler, at revision 0.
    explicit LookStore(QObject* parent = nullptr);
    ~LookStore() override;

    // MARK: State

    /// Built-in looks first in table order, then the user's looks in stored order.
    const std::vector<LookAsset>& assets() const { return assets_; }
    /// Raised by one at the end of `load()` and after every successful `commit`.
    std::int64_t revision() const { return revision_; }
    /// The cubes held in memory, by content hash.
    const std::unordered_map<std::string, ardenhue::CubeLUT>& cubes() const { return cubes_; }
    /// True when the index could not be read or set aside at loading; never cleared.
    bool isReadOnly() const { return isReadOnly_; }

    ErrorHandler onError;

    // MARK: The index

    /// Loads the library: registers the built-in cubes in both cube maps (no file written),
    /// reads the index, sets an undecodable one aside as "index-damaged-<Unix seconds>.json"
    /// (never over an existing file), and goes read-only when the index cannot be read or set
    /// aside. Never throws; failures go to `onError`.
    void load();

    /// Saves `list` as the index (atomically) and makes it `assets`. False, with the failure
    /// handed to `onError`, when the store is read-only or encoding or writing fails.
    bool commit(std::vector<LookAsset> list);

    /// The 20 built-in looks with their cubes and hashes, baked once on first use.
    static const std::vector<StockCube>& stockCubes();
    /// The same list baked afresh (the work the first use of `stockCubes()` does).
    static std::vector<StockCube> makeStockCubes();

    // MARK: Cubes

    /// The content hash: the first 10 bytes, as 20 lower-case hexadecimal digits, of the SHA-256
    /// of every entry's red, green and blue (clamped to [0, 1], times 65535 in 32-bit floats,
    /// rounded half away from zero, as 32-bit little-endian integers) and 4 zero bytes, then the
    /// size as a 32-bit little-endian integer. The title takes no part. Thread-safe.
    static std::string hash(const ardenhue::CubeLUT& cube);

    /// Makes sure `LUTs/Cubes/<hash>.cube` exists, writing it once from memory when it does not:
    /// a file that exists is never examined or replaced. Throws `Failure::missingCube` when
    /// there is neither a file nor a cube in memory (or the hash is not a content hash), and
    /// `LookIOError` when writing fails.
    void persist(const std::string& hash);
    /// Registers a new cube in both cube maps and makes its file exist; its content hash.
    /// Throws as `persist`; the cube stays registered then.
    std::string write(const ardenhue::CubeLUT& cube);
    /// The cube of that content hash: from memory, else read from its file once (through the look
    /// baker, so a cube file is read at most once per run) and kept in both maps. Nothing when
    /// neither has it; a failed read is tried again at the next call.
    std::optional<ardenhue::CubeLUT> cube(const std::string& hash);

    // MARK: LUT files

    /// Reads one LUT file by its extension in any letter case: "cube" as `.cube` text, "png",
    /// "tif" and "tiff" as Hald CLUT images; a cube above 65 points a side is resampled to 65.
    /// Throws the readers' `LUTFileError`, `LookFileError` for other extensions and `LookIOError`
    /// when the file cannot be opened. Thread-safe.
    static ardenhue::CubeLUT read(const std::filesystem::path& url);

    /// Imports the files one after another, each read in a background job, as imported looks,
    /// and commits them together at the end. Runs on the main thread between its waits.
    QCoro::Task<ImportResult> importFiles(std::vector<std::filesystem::path> urls);

    /// Writes the look's cube at its stored size as a `.cube` file (comment "Exported from
    /// Kestrune", the display name as title), replacing `to` atomically. Throws
    /// `Failure::missingCube` when the cube is neither in memory nor on disk, `LookIOError` when
    /// the file cannot be written.
    void exportCube(const LookAsset& look, const std::filesystem::path& to);

    // MARK: Lists and lookups

    /// The built-in looks, in table order.
    std::vector<LookAsset> stock() const;
    /// Imported and custom looks, newest first (equal dates keep stored order).
    std::vector<LookAsset> mine() const;
    /// Learned looks, newest first.
    std::vector<LookAsset> learned() const;
    /// Favourite looks of any kind, in stored order.
    std::vector<LookAsset> favorites() const;

    /// The first look with that identifier; nothing for an absent identifier.
    std::optional<LookAsset> asset(const std::optional<std::string>& id) const;
    /// The reference picture of a learned look, read from `LUTs/References` each time; nothing
    /// without one, or when it is missing, undecodable, no regular file or, once links are
    /// resolved, outside the library.
    std::optional<QImage> referenceImage(const LookAsset& look) const;

    // MARK: Changes

    /// Renames a user look to the name trimmed of white space and line breaks; built-in looks,
    /// unknown looks and names that trim to nothing change nothing.
    void rename(const LookAsset& look, const QString& name);
    /// Re-bakes a user look in place from its parent cube (its own cube the first time) with new
    /// tweaks and amount at 33 points. False when it is built in or unknown, the source cube is
    /// missing (unreported), or storing the cube or the index failed (reported).
    bool update(const LookAsset& look, const ardenhue::Grade& tweaks, float amount);
    /// The cube of an edited look: the source cube (with its own tweaks and amount, when given)
    /// mixed by `amount`, then `tweaks` with their base step, at 33 points titled `name`; nothing
    /// when the source cube cannot be found.
    std::optional<ardenhue::CubeLUT> bakeEdited(const std::string& sourceHash,
                                                const std::optional<ardenhue::Grade>& sourceTweaks,
                                                std::optional<float> sourceAmount, const ardenhue::Grade& tweaks,
                                                float amount, const std::string& name);
    /// Deletes every look with the look's identifier (built-in looks excepted); commits even when
    /// none matched. Cube files and reference pictures stay.
    void remove(const LookAsset& look);
    /// Flips the stored look's favourite mark (any kind).
    void toggleFavorite(const LookAsset& look);
    /// A copy with a new identifier, named "<name> Copy" (display name for a built-in look),
    /// custom when the original is built in, not a favourite, created now, sharing the cube,
    /// which is made permanent first; appended at the end. Nothing when that or the commit fails.
    std::optional<LookAsset> duplicate(const LookAsset& look);
    /// Makes the look's cube permanent and appends the look.
    void addExisting(const LookAsset& look);

signals:
    /// `assets` changed to a different list.
    void assetsChanged();
    /// `revision` was raised.
    void revisionChanged();

private:
    void report(const std::exception& error);
    void setAssets(std::vector<LookAsset> list);
    void registerCube(const std::string& hash, const ardenhue::CubeLUT& cube);
    // One file of an import, once read: its look appended to `result.added`, or its failure to
    // `result.errors`; and the import's one commit.
    void takeImported(const std::filesystem::path& url, std::optional<ardenhue::CubeLUT> cube,
                      std::exception_ptr error, ImportResult& result);
    void commitImported(ImportResult& result);
    // The first stored look with that identifier, as an index into `assets_`.
    std::optional<std::size_t> indexOf(const std::string& id) const;

    std::vector<LookAsset> assets_;
    std::int64_t revision_ = 0;
    std::unordered_map<std::string, ardenhue::CubeLUT> cubes_;
    bool isReadOnly_ = false;
};

} // namespace kestrune
