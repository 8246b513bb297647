// A set of photo identifiers with the interface of std::unordered_set that the application model
// and its views use, made for selections of hundreds of thousands of photos: the identifiers sit
// in one open-addressing table (linear probing, a power-of-two capacity at most half full), so
// building a Select All costs one pass without an allocation per entry, and copies are
// implicitly shared, so handing a selection to the model or back costs nothing until one side
// changes it. Iteration order is unspecified. Main thread only (the sharing is not atomic-safe
// across threads for writes).
#pragma once

#include <QExplicitlySharedDataPointer>
#include <QSharedData>

#include "Platform/Uuid.hpp"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <type_traits>
#include <utility>
#include <vector>

namespace kestrune {

class PhotoIDSet {
    struct Data;

public:
    using value_type = Uuid;
    using key_type = Uuid;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using reference = const Uuid&;
    using const_reference = const Uuid&;

    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Uuid;
        using difference_type = std::ptrdiff_t;
        using pointer = const Uuid*;
        using reference = const Uuid&;

        const_iterator() = default;
        reference operator*() const { return data_->keys[slot_]; }
        pointer operator->() const { return &data_->keys[slot_]; }
        const_iterator& operator++()
        {
            ++slot_;
            skip();
            return *this;
        }
        const_iterator operator++(int)
        {
            const_iterator before = *this;
            ++*this;
            return before;
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.slot_ == b.slot_; }

    private:
        friend class PhotoIDSet;
        const_iterator(const Data* data, std::size_t slot) : data_(data), slot_(slot) { skip(); }
        void skip()
        {
            if (!data_)
                return;
            while (slot_ < data_->used.size() && !data_->used[slot_])
                ++slot_;
        }
        const Data* data_ = nullptr;
        std::size_t slot_ = 0;
    };
    using iterator = const_iterator;

    PhotoIDSet() = default;
    PhotoIDSet(std::initializer_list<Uuid> ids) : PhotoIDSet(ids.begin(), ids.end()) {}
    template <class InputIt>
    PhotoIDSet(InputIt first, InputIt last)
    {
        if constexpr (std::is_base_of_v<std::forward_iterator_tag,
                                        typename std::iterator_traits<InputIt>::iterator_category>)
            reserve(static_cast<std::size_t>(std::distance(first, last)));
        for (; first != last; ++first)
            insert(*first);
    }

    std::size_t size() const { return d_ ? d_->count : 0; }
    bool empty() const { return size() == 0; }
    std::size_t count(const Uuid& id) const { return contains(id) ? 1 : 0; }
    bool contains(const Uuid& id) const;

    /// Adds the identifier; the iterator names it, the flag says whether it was new.
    std::pair<const_iterator, bool> insert(const Uuid& id);
    /// Removes the identifier; 1 when it was there, else 0.
    std::size_t erase(const Uuid& id);
    /// Makes room for `count` identifiers without growing again.
    void reserve(std::size_t count);
    void clear() { d_.reset(); }

    const_iterator begin() const { return d_ ? const_iterator(d_.data(), 0) : const_iterator(); }
    const_iterator end() const { return d_ ? const_iterator(d_.data(), d_->used.size()) : const_iterator(); }
    const_iterator cbegin() const { return begin(); }
    const_iterator cend() const { return end(); }

    /// The same identifiers (in any order). Two copies of one set compare without a pass.
    friend bool operator==(const PhotoIDSet& a, const PhotoIDSet& b);
    /// Whether both name the same shared table (a copy not changed since).
    bool sharesWith(const PhotoIDSet& other) const { return d_ == other.d_; }

private:
    struct Data : QSharedData {
        std::vector<Uuid> keys;
        std::vector<std::uint8_t> used;
        std::size_t count = 0;
    };

    static std::size_t capacityFor(std::size_t count);
    /// The slot holding `id`, or the empty slot where it would go.
    static std::size_t find(const Data& data, const Uuid& id);
    /// Gives this set a table of its own, of at least `capacity` slots.
    void detach(std::size_t capacity);
    void rehash(std::size_t capacity);

    QExplicitlySharedDataPointer<Data> d_;
};

} // namespace kestrune
