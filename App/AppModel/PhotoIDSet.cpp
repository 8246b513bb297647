/*
 * A hash set of photo identifiers in one flat table with linear probing. Copies of a set can share
 * a table, so insert and erase first look the identifier up and call detach only when something
 * will change. detach gives the set a table of its own, large enough, through rehash. Capacities
 * are powers of two, which lets a mask wrap the slot numbers.
 */
#include "AppModel/PhotoIDSet.hpp"

#include <algorithm>
#include <bit>
#include <functional>

namespace kestrune {

namespace {

constexpr std::size_t smallestCapacity = 8;

} // namespace

// Three identifiers give 7, rounded up to 8 slots; four give 9, hence 16.
std::size_t PhotoIDSet::capacityFor(std::size_t count)
{
    // At most half full: short probe runs even for identifiers that hash close together.
    return std::max(smallestCapacity, std::bit_ceil(count * 2 + 1));
}

// Returns the slot holding the identifier, or the free slot where it belongs. The loop ends only
// because a table always keeps a free slot.
std::size_t PhotoIDSet::find(const Data& data, const Uuid& id)
{
    const std::size_t mask = data.keys.size() - 1;
    std::size_t slot = std::hash<Uuid>()(id) & mask;
    while (data.used[slot] && !(data.keys[slot] == id))
        slot = (slot + 1) & mask;
    return slot;
}

bool PhotoIDSet::contains(const Uuid& id) const
{
    if (!d_ || d_->count == 0)
        return false;
    return d_->used[find(*d_, id)] != 0;
}

void PhotoIDSet::rehash(std::size_t capacity)
{
    QExplicitlySharedDataPointer<Data> next(new Data);
    next->keys.resize(capacity);
    next->used.assign(capacity, 0);
    if (d_) {
        for (std::size_t i = 0; i < d_->used.size(); ++i)
            if (d_->used[i]) {
                // Slots are searched anew because the mask changes with the capacity.
                const std::size_t slot = find(*next, d_->keys[i]);
                next->keys[slot] = d_->keys[i];
                next->used[slot] = 1;
            }
        next->count = d_->count;
    }
    d_ = std::move(next);
}

void PhotoIDSet::detach(std::size_t capacity)
{
    if (!d_ || d_->keys.size() < capacity)
        rehash(capacity);
    else if (d_->ref.loadRelaxed() > 1)
        rehash(d_->keys.size());
}

void PhotoIDSet::reserve(std::size_t count) { detach(capacityFor(std::max(count, size()))); }

std::pair<PhotoIDSet::const_iterator, bool> PhotoIDSet::insert(const Uuid& id)
{
    if (d_ && d_->count) {
        const std::size_t slot = find(*d_, id);
        if (d_->used[slot])
            return {const_iterator(d_.data(), slot), false};
    }
    detach(capacityFor(size() + 1));
    // The earlier slot may be void, as detach can have replaced the table.
    const std::size_t slot = find(*d_, id);
    d_->keys[slot] = id;
    d_->used[slot] = 1;
    ++d_->count;
    return {const_iterator(d_.data(), slot), true};
}

std::size_t PhotoIDSet::erase(const Uuid& id)
{
    if (!contains(id))
        return 0;
    detach(0);
    Data& data = *d_;
    const std::size_t mask = data.keys.size() - 1;
    std::size_t hole = find(data, id);
    data.used[hole] = 0;
    --data.count;
    // Backward-shift deletion: later entries of the probe run move into the hole when their home
    // slot does not lie (cyclically) between the hole and them, so no run is ever broken.
    for (std::size_t slot = (hole + 1) & mask; data.used[slot]; slot = (slot + 1) & mask) {
        const std::size_t home = std::hash<Uuid>()(data.keys[slot]) & mask;
        // With the hole at 6 and an entry at slot 0, home 7 stays, while home 5 moves into the
        // hole.
        const bool stays = hole <= slot ? (hole < home && home <= slot) : (hole < home || home <= slot);
        if (stays)
            continue;
        data.keys[hole] = data.keys[slot];
        data.used[hole] = 1;
        data.used[slot] = 0;
        hole = slot;
    }
    return 1;
}

bool operator==(const PhotoIDSet& a, const PhotoIDSet& b)
{
    if (a.size() != b.size())
        return false;
    if (a.d_ == b.d_ || a.empty())
        return true;
    // Sizes match and neither set holds duplicates, so checking one direction is enough.
    for (const Uuid& id : a)
        if (!b.contains(id))
            return false;
    return true;
}

} // namespace kestrune
