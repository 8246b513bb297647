// The thumbnails of the look cells: a base rendered through the 17-point composite cube of a
// recipe with one look in place of the recipe's own. One shared cache serves requests one at a
// time, in order, on the shared pool, and keeps the last 400 thumbnails it stored (in insertion
// order: a hit does not refresh). A request whose ticket has expired by its turn (its cell went
// away or now shows another key) is skipped, so fast scrolling leaves no stale work behind.
#pragma once

#include "Imaging/ThumbnailService.hpp"
#include "Model/EditRecipe.hpp"
#include "UI/Looks/LookPreview.hpp"

#include <QFuture>
#include <QObject>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrune {

class LookThumbnailCache {
public:
    /// Entries kept at most.
    static constexpr std::size_t capacity = 400;
    /// Points a side of the cubes thumbnails are rendered through.
    static constexpr int cubeSize = 17;

    /// What one request renders.
    struct Request {
        LookPreview::Base base;
        EditRecipe recipe;
        bool isRAW = false;
        /// The content hash of the look shown; none shows the recipe without any look.
        std::optional<std::string> lookHash;
    };

    /// The one cache of the run, made on first use.
    static LookThumbnailCache& shared();

    LookThumbnailCache();
    ~LookThumbnailCache();
    LookThumbnailCache(const LookThumbnailCache&) = delete;
    LookThumbnailCache& operator=(const LookThumbnailCache&) = delete;

    /// base key "|" the recipe's 17-point look key "|" the look hash or "none".
    static std::string key(const Request& request);
    /// The recipe a miss bakes: the look hash in place of the recipe's own look, at strength 100
    /// when the recipe's is 0 or less and a look is given.
    static EditRecipe thumbnailRecipe(const EditRecipe& recipe, const std::optional<std::string>& lookHash);

    /// The thumbnail, served in turn: a hit from memory, else baked, rendered and stored. Null
    /// when rendering fails (nothing is stored then).
    QFuture<ThumbnailImage> image(Request request);
    /// The same, skipped at its turn when `ticket` has expired, and delivered to `done` on the
    /// main thread only while `requester` exists.
    void image(Request request, std::weak_ptr<const void> ticket, QObject* requester,
               std::function<void(const ThumbnailImage&)> done);
    /// The stored thumbnail of a key, if any; looks only, starts nothing.
    ThumbnailImage cached(const std::string& key) const;

    /// The stored keys, oldest first.
    std::vector<std::string> keys() const;
    /// How many misses were baked so far.
    std::size_t bakeCount() const;
    /// Requests waiting or running.
    std::size_t pending() const;

    /// What a miss renders, in place of the bake and render (tests make it fail); set it before
    /// the first request.
    void setRenderer(std::function<ThumbnailImage(const Request&)> renderer);
    /// The bake and render of a miss: the thumbnail recipe's 17-point composite cube on the base.
    static ThumbnailImage render(const Request& request);

    /// The cache's shared state, kept alive by the jobs in flight.
    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace kestrune
