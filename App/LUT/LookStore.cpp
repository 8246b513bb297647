// The looks store's state, the index file, loading and committing.
#include "LUT/LookStore.hpp"

#include "Library/LibraryPaths.hpp"
#include "LUT/LookBaker.hpp"
#include "Platform/Files.hpp"
#include "Platform/Json.hpp"
#include "Platform/StoredPath.hpp"
#include "Platform/ThreadPool.hpp"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <future>
#include <string_view>
#include <unordered_set>

namespace kestrune {

namespace fs = std::filesystem;

namespace {

// The returned English text is also the translation key: what() keeps it as it is, while text()
// looks it up in the current language on each call.
const char* failureText(LookStore::Failure::Kind kind)
{
    switch (kind) {
    case LookStore::Failure::Kind::damagedIndex:
        return QT_TRANSLATE_NOOP("LookStore", "The list of your looks was damaged. It was kept aside in the library "
                                              "folder, and edited photos are not affected.");
    case LookStore::Failure::Kind::readOnly:
        return QT_TRANSLATE_NOOP("LookStore", "The list of your looks could not be read, so it is not being changed. "
                                              "Quit Kestrune and open it again.");
    case LookStore::Failure::Kind::missingCube:
        return QT_TRANSLATE_NOOP("LookStore", "The look\u2019s file is missing.");
    }
    return "";
}

fs::path indexPath() { return LibraryPaths::luts() / "index.json"; }

} // namespace

// MARK: Failure

LookStore::Failure::Failure(Kind kind) : kind_(kind), what_(failureText(kind)) {}

QString LookStore::Failure::text() const { return QCoreApplication::translate("LookStore", failureText(kind_)); }

const char* LookStore::Failure::what() const noexcept { return what_.c_str(); }

// MARK: State

LookStore::LookStore(QObject* parent) : QObject(parent) {}

LookStore::~LookStore() = default;

void LookStore::report(const std::exception& error)
{
    if (onError)
        onError(error);
}

void LookStore::setAssets(std::vector<LookAsset> list)
{
    // The comparison has to come before the move, which replaces the old list. An equal list emits
    // nothing here, though load and commit still raise the revision.
    const bool changed = list != assets_;
    assets_ = std::move(list);
    if (changed)
        emit assetsChanged();
}

// Keeps one copy in the store and hands another to the shared baker, replacing the store's entry
// for a hash it already has. insertCube takes the baker's lock, which is not re-entrant, so the
// caller must not hold it.
void LookStore::registerCube(const std::string& hash, const ardenhue::CubeLUT& cube)
{
    cubes_.insert_or_assign(hash, cube);
    LookBaker::shared().insertCube(hash, cube);
}

std::optional<std::size_t> LookStore::indexOf(const std::string& id) const
{
    for (std::size_t i = 0; i < assets_.size(); ++i) {
        if (assets_[i].id == id)
            return i;
    }
    return std::nullopt;
}

// MARK: Loading

namespace {

// What reading the index found: no file, a decoded index, an undecodable one, or a read error.
struct IndexReading {
    bool present = false;
    std::optional<LookStore::SavedIndex> saved;
    std::optional<fs::filesystem_error> readError;
};

// Runs on a pool thread, so it touches no store member and reports nothing; load acts on the
// result. A file that is present but has neither a decoded index nor a read error is a damaged
// one.
IndexReading readIndex(const fs::path& index)
{
    IndexReading reading;
    std::error_code existsError;
    // A file whose presence cannot even be tested counts as present: reading it then fails, and
    // the library stays read-only rather than overwrite an index it could not see.
    reading.present = fs::exists(index, existsError) || existsError;
    if (!reading.present)
        return reading;
    std::string bytes;
    try {
        bytes = files::readFile(index, LookStore::maxIndexBytes);
    } catch (const fs::filesystem_error& error) {
        reading.readError = error;
        return reading;
    }
    try {
        reading.saved = LookStore::SavedIndex::decode(bytes);
    } catch (const nlohmann::json::exception&) {
    }
    return reading;
}

} // namespace

// Rebuilds the whole list: built-in looks first, in stock order, then the user's looks from the
// index. A missing index is no error and leaves the built-in looks alone, none of them a
// favourite. An index that cannot be read or moved aside makes the store read-only, but the
// built-in looks still appear.
void LookStore::load()
{
    const fs::path luts = LibraryPaths::luts();
    {
        std::error_code ignored;
        fs::create_directories(luts / "Cubes", ignored);
    }
    const fs::path index = luts / "index.json";

    // The index is read and decoded on the pool while this thread bakes the built-in cubes (on
    // the first load of the run) with the other workers; what the index decides follows the
    // registration of the built-in cubes, in order. The job first removes the temporaries that
    // writes cut short left in the two folders, where they lie inside the library once links
    // are resolved.
    std::future<IndexReading> reading = ThreadPool::shared().async([luts, index] {
        // The job holds its own copies of the paths and uses no local of load by reference.
        const fs::path root = LibraryPaths::root();
        for (const char* folder : {"LUTs", "LUTs/Cubes"}) {
            if (const auto inside = storedpath::resolve(root, folder))
                files::removeStaleTemporaries(*inside);
        }
        return readIndex(index);
    });

    std::vector<LookAsset> list;
    const std::vector<StockCube>& stock = stockCubes();
    list.reserve(stock.size());
    for (const StockCube& entry : stock) {
        registerCube(entry.hash, entry.cube);
        LookAsset look;
        look.id = entry.look.id;
        look.name = entry.look.name;
        look.kind = LookAsset::Kind::stock;
        look.cubeHash = entry.hash;
        look.favorite = false;
        look.createdAt = LookAsset::distantPast;
        look.category = std::string(ardenhue::rawValue(entry.look.category));
        list.push_back(std::move(look));
    }

    // Waits for the job to finish; from here on everything runs on the calling thread again.
    IndexReading found = reading.get();
    if (found.readError) {
        // The list now lacks the user's looks, so a later commit would overwrite the unread index
        // with a shorter one. The flag makes commit refuse.
        isReadOnly_ = true;
        report(LookIOError(LookIOError::Action::read, *found.readError, index));
    } else if (found.saved) {
        // The index stores only the ids of favourite built-in looks, since their names and cubes
        // are made afresh on each load. An id that matches no built-in look has no effect.
        const std::unordered_set<std::string> favorites(found.saved->stockFavorites.begin(),
                                                        found.saved->stockFavorites.end());
        for (LookAsset& look : list)
            look.favorite = favorites.contains(look.id);
        list.insert(list.end(), std::make_move_iterator(found.saved->user.begin()),
                    std::make_move_iterator(found.saved->user.end()));
    } else if (found.present) {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
        // The time in whole seconds goes into the name, for example index-damaged-1000.json. Once
        // the damaged file is out of the way, the store stays writable and the next commit starts
        // a new index.
        const fs::path aside = luts / ("index-damaged-" + std::to_string(seconds) + ".json");
        try {
            files::moveNoReplace(index, aside);
            report(Failure::damagedIndex());
        } catch (const fs::filesystem_error& error) {
            // The damaged file is still in place, and a commit would destroy what might be
            // recovered from it.
            isReadOnly_ = true;
            report(LookIOError(LookIOError::Action::moved, error, index));
        }
    }

    setAssets(std::move(list));
    ++revision_;
    emit revisionChanged();
}

// MARK: Committing

bool LookStore::commit(std::vector<LookAsset> list)
{
    if (isReadOnly_) {
        report(Failure::readOnly());
        return false;
    }
    // Looks that are not built in are saved whole, in list order; a built-in look leaves only its
    // id, and only when it is a favourite.
    SavedIndex saved;
    for (const LookAsset& look : list) {
        if (look.kind != LookAsset::Kind::stock)
            saved.user.push_back(look);
        else if (look.favorite)
            saved.stockFavorites.push_back(look.id);
    }
    const fs::path index = indexPath();
    try {
        files::writeAtomically(index, saved.encode());
    } catch (const fs::filesystem_error& error) {
        // This handler must stay ahead of the general one, which would also catch file errors and
        // report them without the index's name and the verb.
        report(LookIOError(LookIOError::Action::saved, error, index));
        return false;
    } catch (const std::exception& error) {
        report(error);
        return false;
    }
    setAssets(std::move(list));
    ++revision_;
    emit revisionChanged();
    return true;
}

// MARK: Lists and lookups

namespace {

std::vector<LookAsset> newestFirst(const std::vector<LookAsset>& assets, auto keep)
{
    std::vector<LookAsset> result;
    for (const LookAsset& look : assets) {
        if (keep(look.kind))
            result.push_back(look);
    }
    // Looks with equal times keep their list order: times 10, 30, 30 come out as the first 30, the
    // second 30, then 10.
    std::stable_sort(result.begin(), result.end(),
                     [](const LookAsset& a, const LookAsset& b) { return a.createdAt > b.createdAt; });
    return result;
}

} // namespace

std::vector<LookAsset> LookStore::stock() const
{
    std::vector<LookAsset> result;
    for (const LookAsset& look : assets_) {
        if (look.kind == LookAsset::Kind::stock)
            result.push_back(look);
    }
    return result;
}

std::vector<LookAsset> LookStore::mine() const
{
    return newestFirst(assets_, [](LookAsset::Kind kind) {
        return kind == LookAsset::Kind::imported || kind == LookAsset::Kind::custom;
    });
}

std::vector<LookAsset> LookStore::learned() const
{
    return newestFirst(assets_, [](LookAsset::Kind kind) { return kind == LookAsset::Kind::learned; });
}

// Keeps the list's own order instead of sorting by time, so after a load the built-in favourites
// come before the user's.
std::vector<LookAsset> LookStore::favorites() const
{
    std::vector<LookAsset> result;
    for (const LookAsset& look : assets_) {
        if (look.favorite)
            result.push_back(look);
    }
    return result;
}

// Gives a copy, which stays valid when the list is replaced; a missing id and an unknown one both
// give nothing.
std::optional<LookAsset> LookStore::asset(const std::optional<std::string>& id) const
{
    if (!id)
        return std::nullopt;
    if (const auto i = indexOf(*id))
        return assets_[*i];
    return std::nullopt;
}

} // namespace kestrune
