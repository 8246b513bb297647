// The persistent record of one library photo: a live object, one per catalog row, whose every
// stored property notifies its own change signal when (and only when) its value changes. The
// edit is kept as the JSON text of an EditRecipe in `recipeData`.
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

#include "Model/EditRecipe.hpp"
#include "Model/PhotoField.hpp"
#include <cstdint>
#include <optional>

namespace kestrune {

class Album;
class RecordObserver;

/// The stored values of a photo record, in schema order.
struct PhotoValues {
    Uuid id;
    QString fileName;
    std::optional<QString> relativePath;
    std::optional<QByteArray> bookmark;
    std::optional<QString> pairedRelativePath;
    QString contentType;
    bool isRAW = false;
    std::int64_t fileSize = 0;
    std::int64_t pixelWidth = 0;
    std::int64_t pixelHeight = 0;
    std::optional<QDateTime> captureDate;
    QDateTime sortDate;
    QDateTime importDate;
    std::optional<Uuid> importBatch;
    std::optional<QString> cameraMake;
    std::optional<QString> cameraModel;
    std::optional<QString> lensModel;
    std::optional<std::int64_t> iso;
    std::optional<double> exposureTime;
    std::optional<double> fNumber;
    std::optional<double> focalLength;
    std::optional<double> latitude;
    std::optional<double> longitude;
    std::int64_t rating = 0;
    std::int64_t flag = 0;
    bool isFavorite = false;
    std::int64_t colorLabel = 0;
    bool isTrashed = false;
    std::optional<QDateTime> trashedDate;
    std::optional<QByteArray> recipeData;
    std::optional<QDateTime> editDate;
    std::int64_t editVersion = 0;
    QString fingerprint;

    friend bool operator==(const PhotoValues&, const PhotoValues&) = default;
};

/// The value of one stored property.
FieldValue fieldValue(const PhotoValues& values, PhotoField field);

class Photo : public QObject {
    Q_OBJECT

public:
    /// A new record in no catalog context: the seven given values, `sortDate` = `importDate`,
    /// every optional absent, the counts 0, the flags false and no albums.
    Photo(const Uuid& id, const QString& fileName, const QString& contentType, bool isRAW, std::int64_t fileSize,
          const QDateTime& importDate, const QString& fingerprint, QObject* parent = nullptr);
    ~Photo() override;

    const Uuid& id() const { return values_.id; }
    const QString& fileName() const { return values_.fileName; }
    const std::optional<QString>& relativePath() const { return values_.relativePath; }
    const std::optional<QByteArray>& bookmark() const { return values_.bookmark; }
    const std::optional<QString>& pairedRelativePath() const { return values_.pairedRelativePath; }
    const QString& contentType() const { return values_.contentType; }
    bool isRAW() const { return values_.isRAW; }
    std::int64_t fileSize() const { return values_.fileSize; }
    std::int64_t pixelWidth() const { return values_.pixelWidth; }
    std::int64_t pixelHeight() const { return values_.pixelHeight; }
    const std::optional<QDateTime>& captureDate() const { return values_.captureDate; }
    const QDateTime& sortDate() const { return values_.sortDate; }
    const QDateTime& importDate() const { return values_.importDate; }
    const std::optional<Uuid>& importBatch() const { return values_.importBatch; }
    const std::optional<QString>& cameraMake() const { return values_.cameraMake; }
    const std::optional<QString>& cameraModel() const { return values_.cameraModel; }
    const std::optional<QString>& lensModel() const { return values_.lensModel; }
    const std::optional<std::int64_t>& iso() const { return values_.iso; }
    const std::optional<double>& exposureTime() const { return values_.exposureTime; }
    const std::optional<double>& fNumber() const { return values_.fNumber; }
    const std::optional<double>& focalLength() const { return values_.focalLength; }
    const std::optional<double>& latitude() const { return values_.latitude; }
    const std::optional<double>& longitude() const { return values_.longitude; }
    std::int64_t rating() const { return values_.rating; }
    std::int64_t flag() const { return values_.flag; }
    bool isFavorite() const { return values_.isFavorite; }
    std::int64_t colorLabel() const { return values_.colorLabel; }
    bool isTrashed() const { return values_.isTrashed; }
    const std::optional<QDateTime>& trashedDate() const { return values_.trashedDate; }
    const std::optional<QByteArray>& recipeData() const { return values_.recipeData; }
    const std::optional<QDateTime>& editDate() const { return values_.editDate; }
    std::int64_t editVersion() const { return values_.editVersion; }
    const QString& fingerprint() const { return values_.fingerprint; }

    void setFileName(const QString& value);
    void setRelativePath(const std::optional<QString>& value);
    void setBookmark(const std::optional<QByteArray>& value);
    void setPairedRelativePath(const std::optional<QString>& value);
    void setContentType(const QString& value);
    void setIsRAW(bool value);
    void setFileSize(std::int64_t value);
    void setPixelWidth(std::int64_t value);
    void setPixelHeight(std::int64_t value);
    void setCaptureDate(const std::optional<QDateTime>& value);
    void setSortDate(const QDateTime& value);
    void setImportDate(const QDateTime& value);
    void setImportBatch(const std::optional<Uuid>& value);
    void setCameraMake(const std::optional<QString>& value);
    void setCameraModel(const std::optional<QString>& value);
    void setLensModel(const std::optional<QString>& value);
    void setIso(const std::optional<std::int64_t>& value);
    void setExposureTime(const std::optional<double>& value);
    void setFNumber(const std::optional<double>& value);
    void setFocalLength(const std::optional<double>& value);
    void setLatitude(const std::optional<double>& value);
    void setLongitude(const std::optional<double>& value);
    void setRating(std::int64_t value);
    void setFlag(std::int64_t value);
    void setIsFavorite(bool value);
    void setColorLabel(std::int64_t value);
    void setIsTrashed(bool value);
    void setTrashedDate(const std::optional<QDateTime>& value);
    void setRecipeData(const std::optional<QByteArray>& value);
    void setEditDate(const std::optional<QDateTime>& value);
    void setEditVersion(std::int64_t value);
    void setFingerprint(const QString& value);

    /// The photo's recipe: the default recipe when `recipeData` is absent or cannot be read.
    EditRecipe recipe() const;
    /// Stores a recipe: the default one clears `recipeData` and `editDate`; any other is stored
    /// as JSON and stamps `editDate` with now; `editVersion` is raised by one in both cases.
    /// A recipe that cannot be encoded (a number that is not finite) throws
    /// kestrune::json::EncodingError and leaves the record unchanged.
    void setRecipe(const EditRecipe& recipe);
    /// True when `recipeData` holds a value.
    bool isEdited() const { return values_.recipeData.has_value(); }

    /// The albums that hold the photo (read from the catalog on first use).
    QList<Album*> albums();
    /// Links the photo and the album (both sides change); linking twice changes nothing.
    void addAlbum(Album* album);
    void removeAlbum(Album* album);

    /// The value of one stored property.
    FieldValue value(PhotoField field) const;
    const PhotoValues& values() const { return values_; }

    /// The context that holds the record; none before insertion and after deletion is saved.
    RecordObserver* context() const { return context_; }
    /// Deleted from its context (pending or saved).
    bool isDeleted() const { return deleted_; }

signals:
    void fileNameChanged();
    void relativePathChanged();
    void bookmarkChanged();
    void pairedRelativePathChanged();
    void contentTypeChanged();
    void isRAWChanged();
    void fileSizeChanged();
    void pixelWidthChanged();
    void pixelHeightChanged();
    void captureDateChanged();
    void sortDateChanged();
    void importDateChanged();
    void importBatchChanged();
    void cameraMakeChanged();
    void cameraModelChanged();
    void lensModelChanged();
    void isoChanged();
    void exposureTimeChanged();
    void fNumberChanged();
    void focalLengthChanged();
    void latitudeChanged();
    void longitudeChanged();
    void ratingChanged();
    void flagChanged();
    void isFavoriteChanged();
    void colorLabelChanged();
    void isTrashedChanged();
    void trashedDateChanged();
    void recipeDataChanged();
    void editDateChanged();
    void editVersionChanged();
    void fingerprintChanged();
    void albumsChanged();

private:
    friend class RecordKeeper;
    friend class Album;

    Photo(PhotoValues values, RecordObserver* context, QObject* parent);
    /// Links (or unlinks) the two records on both sides and tells their keeper; linking twice
    /// changes nothing, nor do records of two different keepers.
    static void link(Photo* photo, Album* album, bool add);

    template <class T>
    bool assign(PhotoField field, T PhotoValues::*member, const T& value);
    /// Replaces every value and emits the signals of those that differ (no change tracking).
    void restore(const PhotoValues& values);

    PhotoValues values_;
    RecordObserver* context_ = nullptr;
    /// The context that owns (and will destroy) this record, once it held it.
    RecordObserver* owner_ = nullptr;
    bool deleted_ = false;
    bool albumsLoaded_ = true;
    QList<Album*> albums_;
};

} // namespace kestrune
