// The square tile of one photo in the library grid, painted by a delegate (never a widget per
// photo): the thumbnail on a faint rounded plate (a spinner while there is none), the badges for
// pick, rating, RAW and edits, a heart for favourites, the accent ring when selected, and the
// whole tile dimmed for a rejected photo. The tile is painted at its unrounded size in floating
// point, centred in the view's whole-pixel slot. The drag preview is the same tile at 90 points.
#pragma once

#include <QColor>
#include <QImage>
#include <QPalette>
#include <QRectF>
#include <QString>
#include <QStyledItemDelegate>

#include <set>

namespace kestrune {

class AppModel;
class Photo;
class PhotoGridThumbnails;

class PhotoCell : public QStyledItemDelegate {
    Q_OBJECT

public:
    /// The side of the drag preview tile, in points.
    static constexpr double dragSize = 90;
    /// Padding between the tile's edge and its picture.
    static constexpr double picturePadding = 6;

    PhotoCell(AppModel& model, PhotoGridThumbnails& thumbnails, QObject* parent = nullptr);

    /// The tile side the grid computed (unrounded) and the whole-pixel slot it sits in.
    void setTileSize(double tile, int slot);
    double tileSize() const { return tile_; }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    /// The badge row's texts in order ("flag", the stars, "RAW" or "RAW+JPEG", "edited"), for
    /// tests and accessibility.
    static QStringList badges(const Photo& photo);
    /// The rows that painted a spinner since the last call (the view repaints only those).
    std::set<int> takeSpinnerRows() const;
    /// The spinner's phase, advanced by the view's timer.
    void setSpinnerPhase(int phase) { phase_ = phase; }

    /// Paints one tile into `tile` (logical coordinates): `image` null shows the spinner.
    /// `background` is the opaque colour the device already holds under the tile, when known:
    /// the plate is then drawn onto it once and copied opaque, which shows the same pixels as
    /// blending the plate onto the tile but writes them without reading what lies below.
    static void paintTile(QPainter& painter, const QRectF& tile, const Photo& photo, bool selected, const QImage& image,
                          int spinnerPhase, const QPalette& palette, const QColor& background = QColor());
    /// The picture's box inside a tile, in device pixels.
    static QSize pictureBox(double tile, qreal devicePixelRatio);
    /// Whether the plate, badges, heart and ring are drawn once and copied to every tile that
    /// shows the same (the default), or drawn anew for each tile (for comparing the two).
    static void setPartsDrawnOnce(bool once);
    /// Whether a tile of this side painted with `painter` onto `background` writes every pixel
    /// inside the tile's square, whatever the device held there (its plate copied opaque).
    static bool paintsWholeTile(const QPainter& painter, double tile, const QColor& background);

    /// The opaque colour the view has filled in under the tiles it is about to paint (invalid
    /// when none, the default): tiles are painted onto it through `paintTile`'s background.
    void setBackground(const QColor& background) { background_ = background; }

private:
    AppModel& model_;
    PhotoGridThumbnails& thumbnails_;
    double tile_ = 190;
    int slot_ = 196;
    int phase_ = 0;
    QColor background_;
    mutable std::set<int> spinnerRows_;
};

} // namespace kestrune
