// What the main window shows: one of thirteen sidebar items, three of them with a payload (an
// album's identifier, a device's identifier, a browsed folder's absolute path). Items compare and
// hash by their case and payload, so they serve as keys of sets and maps.
#pragma once

#include "Platform/Uuid.hpp"

#include <QHashFunctions>
#include <QString>

#include <cstddef>
#include <functional>

namespace kestrune {

class SidebarItem {
public:
    enum class Kind {
        all,
        favorites,
        lastImport,
        picks,
        raw,
        edited,
        rejected,
        trash,
        album,
        device,
        photosLibrary,
        folder,
        looks
    };

    /// A case without payload (`album`, `device` and `folder` take theirs from the functions
    /// below; given here they carry an empty one).
    constexpr SidebarItem(Kind kind = Kind::all) : kind_(kind) {}
    static SidebarItem album(const Uuid& id);
    /// The identifier of a connected camera or phone, as text.
    static SidebarItem device(const QString& id);
    /// A folder browsed in place, by its absolute path ("." and ".." steps and doubled or
    /// trailing separators removed, so that one folder gives one item).
    static SidebarItem folder(const QString& absolutePath);

    Kind kind() const { return kind_; }
    /// The album's identifier; the nil identifier for other cases.
    const Uuid& albumID() const { return album_; }
    /// The device identifier or the folder path; empty for other cases.
    const QString& text() const { return text_; }
    const QString& deviceID() const { return text_; }
    const QString& folderPath() const { return text_; }

    /// The item's title in the current language; a folder's is its name (the path for "/").
    QString title() const;
    /// The freedesktop icon name the sidebar shows for the item.
    QString symbol() const;

    friend bool operator==(const SidebarItem& a, const SidebarItem& b);
    std::size_t hash() const;

private:
    Kind kind_;
    Uuid album_;
    QString text_;
};

inline std::size_t qHash(const SidebarItem& item, std::size_t seed = 0) noexcept
{
    return qHashMulti(seed, item.hash());
}

} // namespace kestrune

template <>
struct std::hash<kestrune::SidebarItem> {
    std::size_t operator()(const kestrune::SidebarItem& item) const noexcept { return item.hash(); }
};
