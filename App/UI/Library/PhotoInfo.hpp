// The Info page of one photo: file name and capture date, the rating editor, the camera with its
// lens and exposure chips, the labelled values (type, dimensions, megapixels, file size, dates,
// look, location), links to the albums that hold the photo and a link that shows the original in
// the file manager. Everything shown is read from the record again on each refresh; missing
// metadata only hides rows, chips and groups.
#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

#include "Library/CatalogContext.hpp"
#include "Model/Photo.hpp"
#include "Platform/Uuid.hpp"

class QLabel;
class QToolButton;
class QVBoxLayout;

namespace kestrune {

class AppModel;
class CatalogContext;
class ExposureChips;
class InfoRow;
class Photo;
class RatingEditor;

class PhotoInfo : public QWidget {
    Q_OBJECT

public:
    PhotoInfo(AppModel& model, CatalogContext& context, Photo& photo, QWidget* parent = nullptr);

    Photo* photo() const { return photo_; }
    /// Describes another photo of the same context (the page is reused, not rebuilt).
    void setPhoto(Photo& photo);
    RatingEditor* ratingEditor() const { return rating_; }
    /// The row with this label (shown or hidden), or none.
    InfoRow* row(const QString& label) const;
    /// The exposure chips as shown, in order.
    QStringList exposureChips() const;

    /// Reads the record again.
    void refresh();

    /// The album link: finishes the open edit session, then shows the album (also when
    /// finishing failed; that failure is the model's alert).
    void showAlbum(const Uuid& albumID);
    /// Shows the original selected in the file manager; nothing without a file location.
    void revealOriginal();

private:
    void refreshAlbums();

    AppModel& model_;
    QPointer<CatalogContext> context_;
    QPointer<Photo> photo_;
    QLabel* name_ = nullptr;
    QLabel* captured_ = nullptr;
    RatingEditor* rating_ = nullptr;
    QWidget* cameraGroup_ = nullptr;
    QLabel* camera_ = nullptr;
    QLabel* lens_ = nullptr;
    ExposureChips* chips_ = nullptr;
    QWidget* cameraDivider_ = nullptr;
    QList<InfoRow*> rows_;
    QWidget* albumGroup_ = nullptr;
    QVBoxLayout* albumLinks_ = nullptr;
    QList<Uuid> shownAlbums_;
    QStringList shownAlbumNames_;
    QToolButton* reveal_ = nullptr;
};

} // namespace kestrune
