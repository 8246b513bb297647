// The library's browsing surface: a wrapping QListView (list mode, left to right, uniform item
// sizes) over the grid model, its tiles painted by `PhotoCell`. Selection and anchor live in the
// application model alone. Clicks follow the click rules (Ctrl before Shift), single keys rate,
// flag, favourite, trash and open, and ShortcutOverride gets the same handled/ignored answer as
// the press, so ignored presses reach the menus. A drag carries the photo identifiers as
// "text/plain". In Recently Deleted, Delete asks to delete for good.
#pragma once

#include <QListView>
#include <QMessageBox>
#include <QPointer>
#include <QScrollBar>
#include <QTimer>
#include <QVariantAnimation>

#include "AppModel/PhotoIDSet.hpp"
#include "Imaging/ThumbnailService.hpp"
#include "Platform/Uuid.hpp"

#include <optional>
#include <vector>

namespace kestrune {

class AppModel;
class CatalogContext;
class Photo;
class PhotoCell;
class PhotoGridModel;
class PhotoGridQuery;
class PhotoGridThumbnails;

class PhotoGridView : public QListView {
    Q_OBJECT

public:
    /// Padding of the grid on every side and spacing between tiles, in points.
    static constexpr double padding = 12;
    static constexpr double spacing = 6;
    /// The tile size used when the model's is not a finite number above 0.
    static constexpr double fallbackTileSize = 190;

    /// The grid of `query`'s photos; thumbnails come from `service`.
    PhotoGridView(AppModel& model, CatalogContext& context, PhotoGridQuery& query,
                  ThumbnailService& service = ThumbnailService::shared(), QWidget* parent = nullptr);
    ~PhotoGridView() override;

    /// Columns for a width: (width − 24 + 6) ÷ (tile + 6), at least 1.
    static int columnCount(double width, double thumbnailSize);
    /// The tile side that fills the width with that many columns, at least 1 point.
    static double tileSide(double width, int columns);
    /// The requested size, or 190 when it is not a finite number above 0.
    static double usableTileSize(double thumbnailSize);

    PhotoGridModel& gridModel() const { return *model_; }
    PhotoGridThumbnails& thumbnails() const { return *thumbnails_; }
    PhotoCell& cell() const { return *cell_; }
    PhotoGridQuery& query() const { return query_; }
    /// The column count last laid out (4 before the first layout).
    int columns() const { return columns_; }
    double tileSize() const { return tile_; }
    /// The width offered to the grid (padding included, the scroll bar not).
    int gridWidth() const;

    /// A click on a photo of the grid with the given modifiers (Ctrl is tested before Shift).
    void click(Photo& photo, Qt::KeyboardModifiers modifiers);
    /// Handles a press (KeyPress or ShortcutOverride); when `act` is false it only answers
    /// whether the press would be handled.
    bool handleKey(const QKeyEvent& event, bool act);
    /// Moves the anchor by `delta` places; with `extend` the target joins the selection.
    void move(int delta, bool extend);
    /// The text a drag of the photo carries: the selection's identifiers joined by "," when the
    /// photo is selected, else its own; upper-case UUID texts.
    QString dragPayload(const Photo& photo) const;
    /// The drag's picture: the tile at 90 points, unselected, with the thumbnail already in
    /// memory, else plate and spinner.
    QPixmap dragPicture(Photo& photo) const;

    /// Asks whether to delete these photos for good; confirmed, the photos of the query's
    /// result (before filter and search) with these identifiers are deleted permanently.
    void confirmDeletePermanently(std::vector<Uuid> ids);
    const std::vector<Uuid>& deleting() const { return deleting_; }
    QMessageBox* confirmation() const { return confirmation_; }

    /// The first and last rows the viewport shows (−1, −1 when none).
    std::pair<int, int> visibleRows() const;

    /// The grid's vertical scroll bar. A step through 100,000 photos moves the slider by a whole
    /// pixel only every few dozen steps, so a value change repaints the bar only when what it
    /// shows changes: the slider's rectangle, or the value reaching or leaving either end.
    class ScrollBar : public QScrollBar {
    public:
        using QScrollBar::QScrollBar;

        /// What a value change can change of the bar's look.
        struct Look {
            QRect slider;
            bool atMinimum = false;
            bool atMaximum = false;
            bool operator==(const Look&) const = default;
        };
        Look look() const;

    protected:
        void sliderChange(SliderChange change) override;
        void paintEvent(QPaintEvent* event) override;

    private:
        /// The look last painted, while no other change is waiting for a paint.
        std::optional<Look> painted_;
    };

public slots:
    /// Selects every shown photo; the anchor stays.
    void selectAll() override;

signals:
    /// A secondary click on a photo, at this global position.
    void contextMenuRequested(Photo* photo, QPoint globalPos);

protected:
    bool event(QEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void relayout();
    void publish();
    void openTarget();
    void scrollToAnchor();
    void pruneThumbnails();
    void tickSpinner();
    /// The whole-point squares inside the tiles of the rows that meet `area`.
    QRegion tileInteriors(const QRect& area) const;
    void repaintPhoto(const Uuid& id);
    void recordsChanged();
    void selectionMoved();
    Photo* photoAt(const QPoint& globalPos) const;
    std::vector<Uuid> shownIDs() const;
    void deleteNow(const std::vector<Uuid>& ids);

    AppModel& app_;
    QPointer<CatalogContext> context_;
    PhotoGridQuery& query_;
    PhotoGridModel* model_ = nullptr;
    PhotoGridThumbnails* thumbnails_ = nullptr;
    PhotoCell* cell_ = nullptr;
    int columns_ = 4;
    double tile_ = fallbackTileSize;
    int slot_ = 196;
    /// The identifiers last given to the model's `show`, and the rows they were read from.
    std::optional<std::vector<Uuid>> published_;
    QList<Photo*> publishedRows_;
    /// The selection the tiles were last told about.
    PhotoIDSet painted_;
    std::vector<Uuid> deleting_;
    QPointer<QMessageBox> confirmation_;
    QTimer spinner_;
    int spinnerPhase_ = 0;
    std::vector<int> spinnerRows_;
    QVariantAnimation scroll_;
    // A press that may become a drag.
    QPointer<Photo> pressed_;
    QPoint pressPos_;
};

} // namespace kestrune
