// The looks views' changes to the library: rename, re-bake, delete, favourite, duplicate and add;
// and the reference pictures of learned looks.
#include "LUT/LookStore.hpp"

#include "Library/LibraryPaths.hpp"
#include "LUT/StockLookNames.hpp"
#include "Platform/Files.hpp"
#include "Platform/StoredPath.hpp"
#include "Platform/Uuid.hpp"

#include <QCoreApplication>
#include <QByteArrayView>
#include <QImage>

namespace kestrune {

void LookStore::rename(const LookAsset& look, const QString& name)
{
    const auto i = indexOf(look.id);
    if (!i || look.kind == LookAsset::Kind::stock)
        return;
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        return;
    // The change is made on a copy, so `assets_` keeps its old content when the commit fails;
    // position `i` fits both because the copy has the same order.
    std::vector<LookAsset> list = assets_;
    list[*i].name = trimmed.toStdString();
    commit(std::move(list));
}

bool LookStore::update(const LookAsset& look, const ardenhue::Grade& tweaks, float amount)
{
    if (look.kind == LookAsset::Kind::stock)
        return false;
    const auto i = indexOf(look.id);
    if (!i)
        return false;
    // The first edit of a look with cube A bakes from A and stores A as its parent next to the new
    // cube B. The second edit starts from A again, not from B, so repeated edits replace each
    // other instead of piling up.
    const std::string source = look.parentHash ? *look.parentHash : look.cubeHash;
    const std::optional<ardenhue::CubeLUT> baked =
        bakeEdited(source, std::nullopt, std::nullopt, tweaks, amount, look.name);
    if (!baked)
        return false;
    std::string contentHash;
    try {
        // The cube has to be stored before the index names its hash. If the commit below then
        // fails, the cube stays registered with its file while the look keeps its old hash.
        contentHash = write(*baked);
    } catch (const std::exception& error) {
        report(error);
        return false;
    }
    std::vector<LookAsset> list = assets_;
    LookAsset& stored = list[*i];
    stored.parentHash = source;
    stored.tweaks = tweaks;
    stored.amount = amount;
    stored.cubeHash = contentHash;
    return commit(std::move(list));
}

std::optional<ardenhue::CubeLUT> LookStore::bakeEdited(const std::string& sourceHash,
                                                       const std::optional<ardenhue::Grade>& sourceTweaks,
                                                       std::optional<float> sourceAmount,
                                                       const ardenhue::Grade& tweaks, float amount,
                                                       const std::string& name)
{
    // For one channel with c = 0.2, a source value s = 0.6 and amount 0.5, the delta is (0.6 -
    // 0.2) * 0.5 = 0.2, so the tweaks receive 0.4. Amount 0 leaves c itself, which the tweaks
    // still change.
    const std::optional<ardenhue::CubeLUT> parent = cube(sourceHash);
    if (!parent)
        return std::nullopt;
    // Both grades are prepared once here, since the lambda runs for the points of a grid of 33 *
    // 33 * 33 = 35,937 entries.
    const ardenhue::Grade::Prepared preparedTweaks = tweaks.prepared();
    const std::optional<ardenhue::Grade::Prepared> preparedSource =
        sourceTweaks ? std::optional(sourceTweaks->prepared()) : std::nullopt;
    const float mixSource = sourceAmount.value_or(1.0f);
    const ardenhue::CubeLUT& lut = *parent;
    return ardenhue::CubeLUT::bake(bakeSize, name, [&](ardenhue::Float3 c) {
        const ardenhue::Float3 s = lut.sampleTrilinear(c);
        ardenhue::Float3 base = s;
        // The source amount counts only together with source tweaks; without them the sampled
        // colour is used as it is. With them, the source is mixed towards c first and its own
        // tweaks follow, the same order as for the new edit below.
        if (preparedSource) {
            ardenhue::Float3 mixed = s - c;
            mixed *= mixSource;
            base = preparedSource->apply(c + mixed, true);
        }
        ardenhue::Float3 delta = base - c;
        delta *= amount;
        return preparedTweaks.apply(c + delta, true);
    });
}

void LookStore::remove(const LookAsset& look)
{
    if (look.kind == LookAsset::Kind::stock)
        return;
    std::vector<LookAsset> list;
    list.reserve(assets_.size());
    // The remaining looks keep their order, and a look that shares the identifier goes too, which
    // erasing at `indexOf` would miss.
    for (const LookAsset& stored : assets_) {
        if (stored.id != look.id)
            list.push_back(stored);
    }
    commit(std::move(list));
}

void LookStore::toggleFavorite(const LookAsset& look)
{
    const auto i = indexOf(look.id);
    if (!i)
        return;
    std::vector<LookAsset> list = assets_;
    // The stored mark is flipped, not the one in `look`, so an outdated copy held by a caller
    // cannot set the wrong state.
    list[*i].favorite = !list[*i].favorite;
    commit(std::move(list));
}

std::optional<LookAsset> LookStore::duplicate(const LookAsset& look)
{
    // Starting from the whole look carries over its tweaks, amount and parent hash, so a later
    // `update` of the copy bakes from the same source as the original would.
    LookAsset copy = look;
    copy.id = Uuid::random().toString();
    const QString baseName = look.kind == LookAsset::Kind::stock
        ? StockLookNames::name(look.id, QString::fromStdString(look.name))
        : QString::fromStdString(look.name);
    //: The name of a duplicated look; %1 is the original's name.
    copy.name = QCoreApplication::translate("LookStore", "%1 Copy").arg(baseName).toStdString();
    if (look.kind == LookAsset::Kind::stock)
        copy.kind = LookAsset::Kind::custom;
    copy.createdAt = LookAsset::now();
    copy.favorite = false;
    try {
        // Built-in cubes are registered at loading without a file, so duplicating such a look can
        // be what first writes its cube.
        persist(copy.cubeHash);
    } catch (const std::exception& error) {
        report(error);
        return std::nullopt;
    }
    std::vector<LookAsset> list = assets_;
    list.push_back(copy);
    if (!commit(std::move(list)))
        return std::nullopt;
    return copy;
}

void LookStore::addExisting(const LookAsset& look)
{
    try {
        // A failure here ends the call before the list is touched, so no look is added whose cube
        // could not be stored.
        persist(look.cubeHash);
    } catch (const std::exception& error) {
        report(error);
        return;
    }
    std::vector<LookAsset> list = assets_;
    list.push_back(look);
    commit(std::move(list));
}

std::optional<QImage> LookStore::referenceImage(const LookAsset& look) const
{
    // The stored name becomes a path component: only a plain file name is looked up, and only a
    // file that lies inside the library after its links are resolved is read. The bytes are read
    // through the regular-file check, so a named pipe there never blocks.
    if (!look.referenceThumb || !storedpath::isPlainFileName(*look.referenceThumb))
        return std::nullopt;
    const auto file = storedpath::resolve(LibraryPaths::root(), "LUTs/References/" + *look.referenceThumb);
    if (!file)
        return std::nullopt;
    std::string bytes;
    try {
        bytes = files::readFile(*file, maxReferenceBytes);
    } catch (const std::filesystem::filesystem_error&) {
        // A failed read is not reported; the caller sees the same result as for a look without a
        // picture.
        return std::nullopt;
    }
    // The view only borrows `bytes`, which must stay alive until decoding is done; the finished
    // image no longer depends on them.
    QImage image = QImage::fromData(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    if (image.isNull())
        return std::nullopt;
    return image;
}

} // namespace kestrune
