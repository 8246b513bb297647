// The filmstrip under the editor's picture: one 70-point thumbnail per photo the grid last
// showed, in the grid's order, flowing left to right without wrapping; the photo being edited
// is marked and kept centred (at once when the strip appears, with a 0.2 s ease-out when the open
// photo changes), and a click opens another photo in the editor.
//
// Only the cells on screen cost anything: the list is a model over `AppModel::visibleIDs` with
// uniform item sizes, and each painted cell asks the strip for its picture. Pictures come from the
// thumbnail service (memory hits at once, misses in the background) under the cell's key, the
// photo's upper-case identifier, "-" and the thumbnail epoch; a result that arrives for a key the
// cell no longer has is dropped, so an older thumbnail never covers a newer one.
#pragma once

#include <QAbstractListModel>
#include <QImage>
#include <QListView>
#include <QPointer>

// moc reads only the class declarations; the standard headers are beyond its parser.
#ifndef Q_MOC_RUN
#include "Platform/Uuid.hpp"
#include <cstdint>
#include <list>
#include <optional>
#include <unordered_map>
#endif

class QVariantAnimation;

namespace kestrune {

class AppModel;
class CatalogContext;
class ThumbnailService;

/// The rows of the strip: `AppModel::visibleIDs`, reset when the list changes; the current row
/// follows `AppModel::editingID`.
class FilmstripModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role {
        /// The photo identifier's text (upper case).
        idRole = Qt::UserRole + 1,
        /// True for the photo open in the editor.
        currentRole,
    };

    FilmstripModel(AppModel& model, CatalogContext* context, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    /// The identifier and current roles; the accessible text is the photo's file name (empty
    /// when it cannot be fetched).
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    const Uuid& id(int row) const;
    /// The row of a listed photo, or -1.
    int row(const Uuid& id) const;

private:
    void listChanged();
    void editingChanged();

    AppModel& model_;
    QPointer<CatalogContext> context_;
    /// Rows by identifier, made when first asked for after a change of the list.
    mutable std::unordered_map<Uuid, int> rows_;
    mutable bool rowsValid_ = false;
    std::optional<Uuid> marked_;
};

class FilmstripView : public QListView {
    Q_OBJECT

public:
    static constexpr int cellSide = 70;
    static constexpr int cellSpacing = 4;
    static constexpr int paddingX = 10;
    static constexpr int paddingY = 8;
    static constexpr double cornerRadius = 3;
    static constexpr double borderWidth = 2.5;
    static constexpr int scrollDurationMs = 200;
    /// Pictures kept for cells that scrolled away, so that scrolling back does not flash.
    static constexpr std::size_t pictureLimit = 160;

    /// `thumbnails`: where pictures come from (the shared service unless given).
    FilmstripView(AppModel& model, CatalogContext* context, QWidget* parent = nullptr,
                  ThumbnailService* thumbnails = nullptr);
    ~FilmstripView() override;

    FilmstripModel* filmstripModel() const { return model_; }

    /// The picture of a cell, scaled and cropped to `side` device pixels: what is loaded for it
    /// (possibly of an older key while the new one loads), or a null image. Asks for the
    /// picture of the cell's current key when it has not yet.
    QImage picture(int row, int side);
    /// The key a cell loads under: the identifier in upper case, "-", the thumbnail epoch.
    QString cellKey(const Uuid& id) const;

    /// True while the animated scroll to the open photo runs.
    bool isScrolling() const;
    /// Where the scroll to the open photo ends (the bar's value); the bar's value when none runs.
    int scrollTarget() const;

    /// Thumbnail requests sent to the service so far.
    std::int64_t requestCount() const { return requests_; }

signals:
    /// One frame of the strip was painted (benchmarks time them).
    void painted();

protected:
    /// A change that cannot move a cell (the open photo's mark, say) repaints the changed cells
    /// alone; the list view would lay out every row again for it.
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                     const QList<int>& roles = QList<int>()) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    struct Picture {
        QString key;
        QImage image;
        /// The thumbnail service's key of `image` (identifier and edit version).
        QString source;
        /// The scaled copy the cell draws, and its side in device pixels.
        QImage scaled;
        int scaledSide = 0;
        std::list<Uuid>::iterator order;
    };

    void open(const QModelIndex& index);
    void editingChanged();
    void listChanged();
    /// Scrolls the open photo's cell to the middle, at once or animated; nothing when it is not
    /// listed.
    void centre(const std::optional<Uuid>& id, bool animated);
    bool laidOut() const;
    void applyFirstLayout();
    void arrived(const Uuid& id, const QString& key, const QString& source, const QImage& image);
    void touch(Picture& picture);
    void markCurrent();

    AppModel& app_;
    QPointer<CatalogContext> context_;
    ThumbnailService* thumbnails_;
    FilmstripModel* model_ = nullptr;
    QVariantAnimation* animation_ = nullptr;
    /// The photo the strip was last centred on (or, before its first layout, is to start on).
    std::optional<Uuid> centred_;
    bool firstLayoutDone_ = false;
    bool animateAfterLayout_ = false;
    QPersistentModelIndex pressed_;
    std::unordered_map<Uuid, Picture> pictures_;
    std::list<Uuid> order_;
    std::int64_t requests_ = 0;
};

} // namespace kestrune
