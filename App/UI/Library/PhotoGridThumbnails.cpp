#include "UI/Library/PhotoGridThumbnails.hpp"

#include "AppModel/AppModel.hpp"
#include "Model/Photo.hpp"

#include <algorithm>
#include <utility>

namespace kestrune {

PhotoGridThumbnails::PhotoGridThumbnails(AppModel& model, ThumbnailService& service, QObject* parent)
    : QObject(parent), model_(model), service_(service)
{}

PhotoGridThumbnails::~PhotoGridThumbnails()
{
    for (auto& [id, entry] : entries_)
        withdraw(entry);
}

std::string PhotoGridThumbnails::key(const Photo& photo, std::int64_t epoch)
{
    return photo.id().toString() + "-" + std::to_string(photo.editVersion()) + "-" + std::to_string(epoch);
}

QImage PhotoGridThumbnails::fitted(const ThumbnailImage& image, QSize box)
{
    const QImage source = ThumbnailService::qImage(image);
    if (source.isNull() || box.isEmpty())
        return {};
    // Scaled once here, so that painting a tile only copies pixels.
    QImage picture = source.convertToFormat(QImage::Format_ARGB32_Premultiplied)
                         .scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    // A picture without transparency (nearly every photo) is marked opaque: the same pixels,
    // which a tile copies instead of blending and which hide the plate below them.
    bool opaque = true;
    for (int y = 0; y < picture.height() && opaque; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
        for (int x = 0; x < picture.width(); ++x)
            if (qAlpha(line[x]) != 255) {
                opaque = false;
                break;
            }
    }
    if (opaque)
        picture.reinterpretAsFormat(QImage::Format_RGB32);
    return picture;
}

std::size_t PhotoGridThumbnails::pictureCount() const
{
    std::size_t count = 0;
    for (const auto& [id, entry] : entries_)
        count += std::size_t(!entry.image.isNull()) + std::size_t(!entry.otherImage.isNull());
    return count;
}

void PhotoGridThumbnails::withdraw(Entry& entry)
{
    delete entry.requester;
    entry.requester = nullptr;
}

std::size_t PhotoGridThumbnails::waitingCount() const
{
    return static_cast<std::size_t>(
        std::count_if(entries_.begin(), entries_.end(), [](const auto& item) { return item.second.requester; }));
}

QImage PhotoGridThumbnails::picture(Photo& photo, int row, QSize box)
{
    const std::string current = key(photo, model_.thumbnailEpoch());
    Entry& entry = entries_[photo.id()];
    entry.row = row;
    if (entry.key != current) {
        std::optional<PhotoRef> fresh = kestrune::ref(photo);
        if (fresh && entry.ref && *fresh == *entry.ref && entry.settled && !entry.image.isNull() && entry.box == box) {
            // Only the counter moved: the service would answer with the very picture on screen
            // (it keys by identifier and edit version), so it stays without being fitted again.
            entry.key = current;
            entry.ref = std::move(fresh);
            return entry.image;
        }
        // A new key: a new request, the old picture stays until its answer.
        withdraw(entry);
        entry.key = current;
        entry.ref = std::move(fresh);
        entry.settled = false;
        // The picture shown meanwhile belongs to the old key: it has no box of the new one.
        entry.box = QSize();
        entry.otherImage = QImage();
        entry.otherBox = QSize();
        if (!entry.ref) {
            // No file location: no request, and the tile keeps what it shows.
            entry.settled = true;
            return entry.image;
        }
        if (ThumbnailImage hit = service_.cached(*entry.ref)) {
            entry.image = fitted(hit, box);
            entry.box = box;
            entry.settled = true;
            return entry.image;
        }
        request(photo.id(), entry, box);
        return entry.image;
    }
    if (entry.box == box)
        return entry.image;
    if (entry.otherBox == box && !entry.otherImage.isNull()) {
        // The other pixel ratio's picture, kept from before.
        std::swap(entry.image, entry.otherImage);
        std::swap(entry.box, entry.otherBox);
        return entry.image;
    }
    if (entry.ref && entry.settled && !entry.image.isNull()) {
        // The tile changed size: fitted again from the service's copy when it still has one;
        // the picture of the old size is kept beside the new one.
        entry.otherImage = entry.image;
        entry.otherBox = entry.box;
        if (ThumbnailImage hit = service_.cached(*entry.ref)) {
            entry.image = fitted(hit, box);
            entry.box = box;
        } else {
            entry.settled = false;
            request(photo.id(), entry, box);
        }
    }
    return entry.image;
}

QImage PhotoGridThumbnails::inMemory(Photo& photo, QSize box)
{
    if (auto found = entries_.find(photo.id()); found != entries_.end() && !found->second.image.isNull())
        return found->second.image.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    if (const std::optional<PhotoRef> reference = kestrune::ref(photo))
        if (ThumbnailImage hit = service_.cached(*reference))
            return fitted(hit, box);
    return {};
}

void PhotoGridThumbnails::request(const Uuid& id, Entry& entry, QSize box)
{
    withdraw(entry);
    entry.requester = new QObject(this);
    const std::string requested = entry.key;
    // The picture is scaled to the tile on the worker that made the thumbnail, so an arriving
    // thumbnail costs the main thread no more than taking the picture.
    service_.thumbnail(
        *entry.ref, entry.requester, [box](const ThumbnailImage& image) { return fitted(image, box); },
        [this, id, requested, box](const QImage& picture) { deliver(id, requested, box, picture); });
}

void PhotoGridThumbnails::deliver(const Uuid& id, const std::string& requested, QSize box, const QImage& picture)
{
    const auto found = entries_.find(id);
    // An answer for a key that is no longer current is dropped.
    if (found == entries_.end() || found->second.key != requested)
        return;
    Entry& entry = found->second;
    withdraw(entry);
    entry.settled = true;
    if (picture.isNull()) {
        // No picture: the tile shows its spinner until the key changes.
        entry.image = QImage();
        entry.otherImage = QImage();
        entry.otherBox = QSize();
    } else if (entry.box != box && entry.box.isValid() && !entry.image.isNull()) {
        // The picture shown so far was fitted for another box: it stays as the other one.
        entry.otherImage = std::exchange(entry.image, picture);
        entry.otherBox = entry.box;
    } else {
        entry.image = picture;
    }
    entry.box = box;
    emit arrived(id);
}

void PhotoGridThumbnails::keepRows(int first, int last)
{
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->second.row < first || it->second.row > last) {
            withdraw(it->second);
            it = entries_.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace kestrune
