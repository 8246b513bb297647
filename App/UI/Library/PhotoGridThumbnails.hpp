// The grid's thumbnail loader: the picture each tile shows, asked of a thumbnail service under a
// key of the photo's identifier, edit version and the model's thumbnail counter. Memory hits come
// at once (`cached`), misses through a request whose result is dropped when its key is no longer
// current. Pictures are kept only for rows within about a screen of the viewport, each scaled
// once to its tile's device pixels; a tile that leaves that band withdraws its waiting request.
// A tile keeps its old picture until the new key's arrives.
#pragma once

#include <QImage>
#include <QObject>
#include <QSize>

#include "Imaging/PhotoRef.hpp"
#include "Imaging/ThumbnailService.hpp"
#include "Platform/Uuid.hpp"

#include <optional>
#include <string>
#include <unordered_map>

namespace kestrune {

class AppModel;
class Photo;

class PhotoGridThumbnails : public QObject {
    Q_OBJECT

public:
    PhotoGridThumbnails(AppModel& model, ThumbnailService& service, QObject* parent = nullptr);
    ~PhotoGridThumbnails() override;

    /// The tile's key: upper-case identifier, "-", edit version, "-", thumbnail counter.
    static std::string key(const Photo& photo, std::int64_t epoch);

    /// The picture to draw for the photo shown in `row`, fitted into `box` device pixels; null
    /// while none has arrived (or none can be made: the tile then shows its spinner). Starts the
    /// request the tile needs.
    QImage picture(Photo& photo, int row, QSize box);
    /// The picture already in memory for the photo (the grid's, else the service's), fitted into
    /// `box`, without asking for one; null when there is none.
    QImage inMemory(Photo& photo, QSize box);

    /// Keeps the pictures and requests of rows `first` to `last` and drops the others.
    void keepRows(int first, int last);

    /// How many tiles hold a picture or wait for one (for tests and benchmarks).
    std::size_t entryCount() const { return entries_.size(); }
    std::size_t waitingCount() const;
    /// How many pictures the tiles hold, both boxes counted (for tests).
    std::size_t pictureCount() const;
    ThumbnailService& service() { return service_; }

signals:
    /// A picture arrived for the photo (or the service had none to give).
    void arrived(const Uuid& photo);

private:
    struct Entry {
        std::string key;
        std::optional<PhotoRef> ref;
        /// The picture shown, fitted into `box` (or, while a request for another box waits, the
        /// one shown before).
        QImage image;
        QSize box;
        /// The picture of the box asked for before, kept beside it: a tile painted at two pixel
        /// ratios in turn (a window across two screens, a frame rendered at another ratio than
        /// the screen's) is not fitted again at every paint.
        QImage otherImage;
        QSize otherBox;
        int row = -1;
        /// The request's requester while it waits; deleting it withdraws the request.
        QObject* requester = nullptr;
        bool settled = false;
    };

    static QImage fitted(const ThumbnailImage& image, QSize box);
    void request(const Uuid& id, Entry& entry, QSize box);
    void deliver(const Uuid& id, const std::string& key, QSize box, const QImage& picture);
    static void withdraw(Entry& entry);

    AppModel& model_;
    ThumbnailService& service_;
    std::unordered_map<Uuid, Entry> entries_;
};

} // namespace kestrune
