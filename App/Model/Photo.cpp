/*
 * Holds one photo's stored values and reports their changes. Each property setter goes through
 * assign, which drops equal values, calls the context before and after the write, and leaves the
 * signal to the setter. restore replaces all values at once and emits signals without calling the
 * context. The recipe is kept as encoded bytes, and setRecipe moves the edit date and version
 * along with it. Album membership lives in two mirrored lists, one here and one in Album, which
 * link loads first and then changes together.
 */
#include "Model/Photo.hpp"

#include "Model/Album.hpp"
#include "Model/RecordObserver.hpp"

namespace kestrune {

Photo::Photo(const Uuid& id, const QString& fileName, const QString& contentType, bool isRAW, std::int64_t fileSize,
             const QDateTime& importDate, const QString& fingerprint, QObject* parent)
    : QObject(parent)
{
    values_.id = id;
    values_.fileName = fileName;
    values_.contentType = contentType;
    values_.isRAW = isRAW;
    values_.fileSize = fileSize;
    values_.importDate = importDate;
    // The sort date starts as the import date. setCaptureDate and setImportDate do not move it
    // afterwards, so a caller that wants it to follow must also call setSortDate.
    values_.sortDate = importDate;
    values_.fingerprint = fingerprint;
}

// Takes over a full set of stored values without emitting signals or notifying the context.
// albumsLoaded_ starts false so that the first albums() call asks the context for the links.
Photo::Photo(PhotoValues values, RecordObserver* context, QObject* parent)
    : QObject(parent), values_(std::move(values)), context_(context), albumsLoaded_(false)
{
}

Photo::~Photo() = default;

// Shared write path of the property setters; a true result is the setter's cue to emit its signal.
// Setting a rating of 3 to 3 returns false, with no notification at all. Setting it to 4 gives
// photoWillChange, the write, photoDidChange and then ratingChanged.
template <class T>
bool Photo::assign(PhotoField field, T PhotoValues::*member, const T& value)
{
    // NaN never equals itself, so writing NaN over NaN in an optional double counts as a change.
    if (values_.*member == value)
        return false;
    // Called while the old value is still in place, so the observer can read it from the photo
    // before it is overwritten.
    if (context_)
        context_->photoWillChange(*this, field);
    values_.*member = value;
    // The new value is readable by now, and the observer hears of it before slots connected to the
    // property's signal do.
    if (context_)
        context_->photoDidChange(*this, field);
    return true;
}

// The setters below follow this pattern. The field identifier and the member pointer must name the
// same property: assign cannot check that they agree, and a mismatch between members of equal type
// would compile and report the wrong field.
void Photo::setFileName(const QString& value)
{
    if (assign(PhotoField::fileName, &PhotoValues::fileName, value))
        emit fileNameChanged();
}

void Photo::setRelativePath(const std::optional<QString>& value)
{
    if (assign(PhotoField::relativePath, &PhotoValues::relativePath, value))
        emit relativePathChanged();
}

void Photo::setBookmark(const std::optional<QByteArray>& value)
{
    if (assign(PhotoField::bookmark, &PhotoValues::bookmark, value))
        emit bookmarkChanged();
}

void Photo::setPairedRelativePath(const std::optional<QString>& value)
{
    if (assign(PhotoField::pairedRelativePath, &PhotoValues::pairedRelativePath, value))
        emit pairedRelativePathChanged();
}

void Photo::setContentType(const QString& value)
{
    if (assign(PhotoField::contentType, &PhotoValues::contentType, value))
        emit contentTypeChanged();
}

void Photo::setIsRAW(bool value)
{
    if (assign(PhotoField::isRAW, &PhotoValues::isRAW, value))
        emit isRAWChanged();
}

void Photo::setFileSize(std::int64_t value)
{
    if (assign(PhotoField::fileSize, &PhotoValues::fileSize, value))
        emit fileSizeChanged();
}

void Photo::setPixelWidth(std::int64_t value)
{
    if (assign(PhotoField::pixelWidth, &PhotoValues::pixelWidth, value))
        emit pixelWidthChanged();
}

void Photo::setPixelHeight(std::int64_t value)
{
    if (assign(PhotoField::pixelHeight, &PhotoValues::pixelHeight, value))
        emit pixelHeightChanged();
}

void Photo::setCaptureDate(const std::optional<QDateTime>& value)
{
    if (assign(PhotoField::captureDate, &PhotoValues::captureDate, value))
        emit captureDateChanged();
}

void Photo::setSortDate(const QDateTime& value)
{
    if (assign(PhotoField::sortDate, &PhotoValues::sortDate, value))
        emit sortDateChanged();
}

void Photo::setImportDate(const QDateTime& value)
{
    if (assign(PhotoField::importDate, &PhotoValues::importDate, value))
        emit importDateChanged();
}

void Photo::setImportBatch(const std::optional<Uuid>& value)
{
    if (assign(PhotoField::importBatch, &PhotoValues::importBatch, value))
        emit importBatchChanged();
}

void Photo::setCameraMake(const std::optional<QString>& value)
{
    if (assign(PhotoField::cameraMake, &PhotoValues::cameraMake, value))
        emit cameraMakeChanged();
}

void Photo::setCameraModel(const std::optional<QString>& value)
{
    if (assign(PhotoField::cameraModel, &PhotoValues::cameraModel, value))
        emit cameraModelChanged();
}

void Photo::setLensModel(const std::optional<QString>& value)
{
    if (assign(PhotoField::lensModel, &PhotoValues::lensModel, value))
        emit lensModelChanged();
}

void Photo::setIso(const std::optional<std::int64_t>& value)
{
    if (assign(PhotoField::iso, &PhotoValues::iso, value))
        emit isoChanged();
}

void Photo::setExposureTime(const std::optional<double>& value)
{
    if (assign(PhotoField::exposureTime, &PhotoValues::exposureTime, value))
        emit exposureTimeChanged();
}

void Photo::setFNumber(const std::optional<double>& value)
{
    if (assign(PhotoField::fNumber, &PhotoValues::fNumber, value))
        emit fNumberChanged();
}

void Photo::setFocalLength(const std::optional<double>& value)
{
    if (assign(PhotoField::focalLength, &PhotoValues::focalLength, value))
        emit focalLengthChanged();
}

void Photo::setLatitude(const std::optional<double>& value)
{
    if (assign(PhotoField::latitude, &PhotoValues::latitude, value))
        emit latitudeChanged();
}

void Photo::setLongitude(const std::optional<double>& value)
{
    if (assign(PhotoField::longitude, &PhotoValues::longitude, value))
        emit longitudeChanged();
}

void Photo::setRating(std::int64_t value)
{
    if (assign(PhotoField::rating, &PhotoValues::rating, value))
        emit ratingChanged();
}

void Photo::setFlag(std::int64_t value)
{
    if (assign(PhotoField::flag, &PhotoValues::flag, value))
        emit flagChanged();
}

void Photo::setIsFavorite(bool value)
{
    if (assign(PhotoField::isFavorite, &PhotoValues::isFavorite, value))
        emit isFavoriteChanged();
}

void Photo::setColorLabel(std::int64_t value)
{
    if (assign(PhotoField::colorLabel, &PhotoValues::colorLabel, value))
        emit colorLabelChanged();
}

// Changes the flag alone; trashedDate has its own setter and is neither filled in nor cleared
// here.
void Photo::setIsTrashed(bool value)
{
    if (assign(PhotoField::isTrashed, &PhotoValues::isTrashed, value))
        emit isTrashedChanged();
}

void Photo::setTrashedDate(const std::optional<QDateTime>& value)
{
    if (assign(PhotoField::trashedDate, &PhotoValues::trashedDate, value))
        emit trashedDateChanged();
}

// Stores the bytes without decoding them and leaves editDate and editVersion alone. setRecipe is
// the call that updates all three.
void Photo::setRecipeData(const std::optional<QByteArray>& value)
{
    if (assign(PhotoField::recipeData, &PhotoValues::recipeData, value))
        emit recipeDataChanged();
}

void Photo::setEditDate(const std::optional<QDateTime>& value)
{
    if (assign(PhotoField::editDate, &PhotoValues::editDate, value))
        emit editDateChanged();
}

void Photo::setEditVersion(std::int64_t value)
{
    if (assign(PhotoField::editVersion, &PhotoValues::editVersion, value))
        emit editVersionChanged();
}

void Photo::setFingerprint(const QString& value)
{
    if (assign(PhotoField::fingerprint, &PhotoValues::fingerprint, value))
        emit fingerprintChanged();
}


// Lets code read a property by its identifier. Optional members are tested before they are
// dereferenced, and an absent one yields a default-constructed FieldValue. A new PhotoField needs
// a case here; as there is no default label, compilers can warn about a forgotten one.
FieldValue fieldValue(const PhotoValues& v, PhotoField field)
{
    switch (field) {
    case PhotoField::id: return FieldValue(v.id);
    case PhotoField::fileName: return FieldValue(v.fileName);
    case PhotoField::relativePath: return v.relativePath ? FieldValue(*v.relativePath) : FieldValue();
    case PhotoField::bookmark: return v.bookmark ? FieldValue(*v.bookmark) : FieldValue();
    case PhotoField::pairedRelativePath: return v.pairedRelativePath ? FieldValue(*v.pairedRelativePath) : FieldValue();
    case PhotoField::contentType: return FieldValue(v.contentType);
    case PhotoField::isRAW: return FieldValue(v.isRAW);
    case PhotoField::fileSize: return FieldValue(v.fileSize);
    case PhotoField::pixelWidth: return FieldValue(v.pixelWidth);
    case PhotoField::pixelHeight: return FieldValue(v.pixelHeight);
    case PhotoField::captureDate: return v.captureDate ? FieldValue(*v.captureDate) : FieldValue();
    case PhotoField::sortDate: return FieldValue(v.sortDate);
    case PhotoField::importDate: return FieldValue(v.importDate);
    case PhotoField::importBatch: return v.importBatch ? FieldValue(*v.importBatch) : FieldValue();
    case PhotoField::cameraMake: return v.cameraMake ? FieldValue(*v.cameraMake) : FieldValue();
    case PhotoField::cameraModel: return v.cameraModel ? FieldValue(*v.cameraModel) : FieldValue();
    case PhotoField::lensModel: return v.lensModel ? FieldValue(*v.lensModel) : FieldValue();
    case PhotoField::iso: return v.iso ? FieldValue(*v.iso) : FieldValue();
    case PhotoField::exposureTime: return v.exposureTime ? FieldValue(*v.exposureTime) : FieldValue();
    case PhotoField::fNumber: return v.fNumber ? FieldValue(*v.fNumber) : FieldValue();
    case PhotoField::focalLength: return v.focalLength ? FieldValue(*v.focalLength) : FieldValue();
    case PhotoField::latitude: return v.latitude ? FieldValue(*v.latitude) : FieldValue();
    case PhotoField::longitude: return v.longitude ? FieldValue(*v.longitude) : FieldValue();
    case PhotoField::rating: return FieldValue(v.rating);
    case PhotoField::flag: return FieldValue(v.flag);
    case PhotoField::isFavorite: return FieldValue(v.isFavorite);
    case PhotoField::colorLabel: return FieldValue(v.colorLabel);
    case PhotoField::isTrashed: return FieldValue(v.isTrashed);
    case PhotoField::trashedDate: return v.trashedDate ? FieldValue(*v.trashedDate) : FieldValue();
    case PhotoField::recipeData: return v.recipeData ? FieldValue(*v.recipeData) : FieldValue();
    case PhotoField::editDate: return v.editDate ? FieldValue(*v.editDate) : FieldValue();
    case PhotoField::editVersion: return FieldValue(v.editVersion);
    case PhotoField::fingerprint: return FieldValue(v.fingerprint);
    }
    return {};
}

FieldValue Photo::value(PhotoField field) const { return fieldValue(values_, field); }

// Bypasses assign, so the context gets no will-change or did-change calls, and signals go out just
// for properties that differ. A new property needs a comparison here too, or its listeners are not
// told when a restore changes it.
void Photo::restore(const PhotoValues& values)
{
    const PhotoValues old = values_;
    // All values are in place before the first signal, so a slot on fileNameChanged already reads
    // the new rating and recipe.
    values_ = values;
    if (!(old.fileName == values_.fileName))
        emit fileNameChanged();
    if (!(old.relativePath == values_.relativePath))
        emit relativePathChanged();
    if (!(old.bookmark == values_.bookmark))
        emit bookmarkChanged();
    if (!(old.pairedRelativePath == values_.pairedRelativePath))
        emit pairedRelativePathChanged();
    if (!(old.contentType == values_.contentType))
        emit contentTypeChanged();
    if (!(old.isRAW == values_.isRAW))
        emit isRAWChanged();
    if (!(old.fileSize == values_.fileSize))
        emit fileSizeChanged();
    if (!(old.pixelWidth == values_.pixelWidth))
        emit pixelWidthChanged();
    if (!(old.pixelHeight == values_.pixelHeight))
        emit pixelHeightChanged();
    if (!(old.captureDate == values_.captureDate))
        emit captureDateChanged();
    if (!(old.sortDate == values_.sortDate))
        emit sortDateChanged();
    if (!(old.importDate == values_.importDate))
        emit importDateChanged();
    if (!(old.importBatch == values_.importBatch))
        emit importBatchChanged();
    if (!(old.cameraMake == values_.cameraMake))
        emit cameraMakeChanged();
    if (!(old.cameraModel == values_.cameraModel))
        emit cameraModelChanged();
    if (!(old.lensModel == values_.lensModel))
        emit lensModelChanged();
    if (!(old.iso == values_.iso))
        emit isoChanged();
    if (!(old.exposureTime == values_.exposureTime))
        emit exposureTimeChanged();
    if (!(old.fNumber == values_.fNumber))
        emit fNumberChanged();
    if (!(old.focalLength == values_.focalLength))
        emit focalLengthChanged();
    if (!(old.latitude == values_.latitude))
        emit latitudeChanged();
    if (!(old.longitude == values_.longitude))
        emit longitudeChanged();
    if (!(old.rating == values_.rating))
        emit ratingChanged();
    if (!(old.flag == values_.flag))
        emit flagChanged();
    if (!(old.isFavorite == values_.isFavorite))
        emit isFavoriteChanged();
    if (!(old.colorLabel == values_.colorLabel))
        emit colorLabelChanged();
    if (!(old.isTrashed == values_.isTrashed))
        emit isTrashedChanged();
    if (!(old.trashedDate == values_.trashedDate))
        emit trashedDateChanged();
    if (!(old.recipeData == values_.recipeData))
        emit recipeDataChanged();
    if (!(old.editDate == values_.editDate))
        emit editDateChanged();
    if (!(old.editVersion == values_.editVersion))
        emit editVersionChanged();
    if (!(old.fingerprint == values_.fingerprint))
        emit fingerprintChanged();
}

// Decodes on every call, so code that needs several fields should keep the result. Absent bytes
// and bytes that cannot be decoded both give the default recipe, and the caller cannot tell the
// two apart.
EditRecipe Photo::recipe() const
{
    if (!values_.recipeData)
        return EditRecipe();
    const QByteArray& data = *values_.recipeData;
    // The view borrows the byte array's memory and carries its length, so decoding copies no input
    // and needs no terminating zero.
    auto decoded = EditRecipe::decode(std::string_view(data.constData(), static_cast<std::size_t>(data.size())));
    return decoded ? *decoded : EditRecipe();
}

// A default recipe is stored as no bytes and no edit date, which is how an unedited photo looks.
// Listeners are told in the order recipeData, editDate, editVersion, so a slot on
// editVersionChanged finds all three up to date.
void Photo::setRecipe(const EditRecipe& recipe)
{
    // A recipe holding NaN is not equal to the default, so it takes the other branch, where
    // encode() throws before any property has changed.
    if (recipe == EditRecipe::identity()) {
        setRecipeData(std::nullopt);
        setEditDate(std::nullopt);
    } else {
        // Encode first: a recipe that cannot be stored must not overwrite the stored one.
        const std::string text = recipe.encode();
        setRecipeData(QByteArray(text.data(), static_cast<qsizetype>(text.size())));
        setEditDate(QDateTime::currentDateTimeUtc());
    }
    // Raised on a reset and for an unchanged recipe as well, so it counts stores rather than
    // differences: resetting a photo at version 4 gives 5.
    setEditVersion(values_.editVersion + 1);
}

// Loads the links on first use and answers from memory afterwards. The list is returned by value,
// so editing it does not touch the record; addAlbum and removeAlbum do that.
QList<Album*> Photo::albums()
{
    if (!albumsLoaded_ && context_)
        context_->loadAlbums(*this);
    albumsLoaded_ = true;
    return albums_;
}

// Both directions share link, which keeps the photo's and the album's lists in agreement.
void Photo::addAlbum(Album* album) { link(this, album, true); }
void Photo::removeAlbum(Album* album) { link(this, album, false); }

// Adds or removes one link on both sides. Null or deleted records are ignored, and so is adding a
// link that exists or removing one that does not, so repeated calls create no duplicates and emit
// no signals.
void Photo::link(Photo* photo, Album* album, bool add)
{
    if (!photo || !album || photo->deleted_ || album->deleted_)
        return;
    // Records of two different contexts are never linked. If just one of the two has a context,
    // the link is made and that context is told.
    if (photo->context_ && album->context_ && photo->context_ != album->context_)
        return;
    RecordObserver* keeper = photo->context_ ? photo->context_ : album->context_;
    // Called for the loading, not the result: both lists must be filled before the test and the
    // edits below, or an existing link could look missing and be added twice.
    photo->albums();
    album->photos();
    const bool linked = photo->albums_.contains(album);
    if (linked == add)
        return;
    if (add) {
        photo->albums_.append(album);
        album->photos_.append(photo);
    } else {
        photo->albums_.removeAll(album);
        album->photos_.removeAll(photo);
    }
    // Told after both lists have changed, so the observer sees the new membership from either
    // side.
    if (keeper)
        keeper->linkChanged(*photo, *album, add);
    // Emitted last, when both lists are updated and the context has been told.
    emit photo->albumsChanged();
    emit album->photosChanged();
}

} // namespace kestrune
