// Conditions on photo records for catalog queries: comparisons of stored properties, album
// membership, a set of identifiers and a search text, combined with and, or and not. Every
// value is bound as an SQL parameter; the same condition is also evaluated in memory over
// records whose changes are not yet saved.
#pragma once

#include "Model/PhotoField.hpp"

#include <bitset>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrune {

class Photo;

/// Which stored fields of photo records, and whether their album links, something reads (a
/// condition, a sort order) or a change touched.
struct PhotoFieldSet {
    std::bitset<photoFieldCount> fields;
    bool albums = false;

    static PhotoFieldSet every()
    {
        PhotoFieldSet s;
        s.fields.set();
        s.albums = true;
        return s;
    }
    bool any() const { return fields.any() || albums; }
    bool intersects(const PhotoFieldSet& other) const
    {
        return (fields & other.fields).any() || (albums && other.albums);
    }
    PhotoFieldSet& operator|=(const PhotoFieldSet& other)
    {
        fields |= other.fields;
        albums = albums || other.albums;
        return *this;
    }
    PhotoFieldSet& operator|=(PhotoField field)
    {
        fields.set(static_cast<std::size_t>(field));
        return *this;
    }
};

class PhotoPredicate {
public:
    enum class Op { equal, notEqual, less, lessOrEqual, greater, greaterOrEqual };

    /// Every photo.
    PhotoPredicate();
    static PhotoPredicate all() { return {}; }

    /// `field` compared with `value`. An absent value (std::monostate) tests presence with
    /// `equal` (absent) and `notEqual` (present); an ordering against an absent value, or of an
    /// absent property, is false.
    static PhotoPredicate compare(PhotoField field, Op op, FieldValue value);
    static PhotoPredicate equal(PhotoField field, FieldValue value) { return compare(field, Op::equal, std::move(value)); }
    static PhotoPredicate notEqual(PhotoField field, FieldValue value) { return compare(field, Op::notEqual, std::move(value)); }
    static PhotoPredicate isAbsent(PhotoField field) { return compare(field, Op::equal, FieldValue()); }
    static PhotoPredicate isPresent(PhotoField field) { return compare(field, Op::notEqual, FieldValue()); }

    /// The photo is in the album with this identifier.
    static PhotoPredicate inAlbum(const Uuid& album);
    /// The photo's identifier is one of these.
    static PhotoPredicate idIn(std::vector<Uuid> ids);
    /// The text property `field` is exactly one of `values` (letter case included); bound as one
    /// JSON array, so that any number of values stays within SQLite's limit of parameters.
    static PhotoPredicate textIn(PhotoField field, std::vector<QString> values);
    /// The text properties `fields`, absent ones taken as empty and joined by one space, contain
    /// `text`, ignoring letter case and accents.
    static PhotoPredicate contains(std::vector<PhotoField> fields, const QString& text);

    friend PhotoPredicate operator&&(const PhotoPredicate& a, const PhotoPredicate& b);
    friend PhotoPredicate operator||(const PhotoPredicate& a, const PhotoPredicate& b);
    friend PhotoPredicate operator!(const PhotoPredicate& a);

    bool isAll() const;

    /// Evaluates the condition on a record in memory.
    bool matches(Photo& photo) const;
    /// The fields (and album links) whose values `matches` reads: a change to none of them
    /// leaves the outcome of `matches` as it was.
    PhotoFieldSet reads() const;

    /// The SQL condition over the photos table (columns named by the fields); values are
    /// appended to `bindings` in the order of their `?` placeholders.
    std::string sql(std::vector<FieldValue>& bindings) const;

    struct Node;

private:
    explicit PhotoPredicate(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
    std::shared_ptr<const Node> node_;
};

/// One key of a sort order.
struct PhotoSortKey {
    PhotoField field;
    bool ascending = true;
};

/// A fetch: which photos, in which order, how many at most. Ties of the sort keys are broken by
/// the identifier so the order is stable.
struct PhotoFetch {
    PhotoPredicate predicate;
    std::vector<PhotoSortKey> sort;
    std::optional<std::size_t> limit;

    /// The fields the predicate and the sort order read (the identifier, which never changes,
    /// is not counted).
    PhotoFieldSet reads() const;
};

struct PhotoValues;

/// The order of two records under `keys`, then by identifier: negative, zero or positive. It is
/// the order the store's ORDER BY gives (absent values first when ascending, text keys by
/// textmatch::naturalCompare).
int comparePhotos(const PhotoValues& a, const PhotoValues& b, const std::vector<PhotoSortKey>& keys);

/// The ORDER BY terms for `keys`, ending with the identifier.
std::string orderBySql(const std::vector<PhotoSortKey>& keys);

namespace textmatch {

/// The text without accents and in case-folded form: what `contains` compares.
QString folded(QStringView text);

/// Case- and accent-insensitive substring test; an empty needle is contained in everything.
bool contains(QStringView haystack, QStringView needle);

/// Order of file names with numbers compared by value and letter case and accents ignored
/// (ties broken by the exact text), on UTF-8 text: negative, zero or positive.
int naturalCompare(std::string_view a, std::string_view b);
int naturalCompare(QStringView a, QStringView b);

/// The text without leading and trailing spaces and tabs; line breaks and other blanks stay.
QString trimmedSpacesAndTabs(const QString& text);
/// The text without leading and trailing tabs and Unicode space separators (no-break and other
/// wide spaces included); line breaks stay.
QString trimmedSpaceSeparators(const QString& text);

} // namespace textmatch
} // namespace kestrune
