/*
 * Builds, labels, compares and hashes sidebar entries, each a kind plus, for some kinds, a
 * payload. Albums carry a Uuid, while devices and folders share one text member; the factories
 * fill the payload that belongs to the kind. Equality and hash then switch on the kind and look
 * only at that payload, so the two must be changed together.
 */
#include "Model/SidebarItem.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace kestrune {

SidebarItem SidebarItem::album(const Uuid& id)
{
    SidebarItem item(Kind::album);
    item.album_ = id;
    return item;
}

SidebarItem SidebarItem::device(const QString& id)
{
    SidebarItem item(Kind::device);
    item.text_ = id;
    return item;
}

SidebarItem SidebarItem::folder(const QString& absolutePath)
{
    SidebarItem item(Kind::folder);
    // Cleaning is purely textual: "/a/b/../c/" becomes "/a/c", without reading the disk or
    // resolving links. It makes spellings of one path compare equal, and dropping the trailing
    // slash lets title() find a last component.
    item.text_ = absolutePath.isEmpty() ? absolutePath : QDir::cleanPath(absolutePath);
    return item;
}

QString SidebarItem::title() const
{
    switch (kind_) {
    case Kind::all: return QCoreApplication::translate("SidebarItem", "All Photos");
    case Kind::favorites: return QCoreApplication::translate("SidebarItem", "Favorites");
    case Kind::lastImport: return QCoreApplication::translate("SidebarItem", "Last Import");
    case Kind::picks: return QCoreApplication::translate("SidebarItem", "Picks");
    case Kind::raw: return QCoreApplication::translate("SidebarItem", "RAW");
    case Kind::edited: return QCoreApplication::translate("SidebarItem", "Edited");
    case Kind::rejected: return QCoreApplication::translate("SidebarItem", "Rejected");
    case Kind::trash: return QCoreApplication::translate("SidebarItem", "Recently Deleted");
    // The item holds just the album's id, so this is a generic label and not the album's own name;
    // devices are treated alike.
    case Kind::album: return QCoreApplication::translate("SidebarItem", "Album");
    case Kind::device: return QCoreApplication::translate("SidebarItem", "Device");
    case Kind::photosLibrary: return QCoreApplication::translate("SidebarItem", "Photos Library");
    case Kind::folder: {
        // "/photos/2024" shows as "2024". The root "/" has no last component, so the whole path is
        // shown instead.
        const QString name = QFileInfo(text_).fileName();
        return name.isEmpty() ? text_ : name;
    }
    case Kind::looks: return QCoreApplication::translate("SidebarItem", "Looks");
    }
    return {};
}

QString SidebarItem::symbol() const
{
    // Names are not unique: raw and device share one, as do album and photosLibrary, so a symbol
    // cannot identify a kind.
    switch (kind_) {
    case Kind::all: return QStringLiteral("image-x-generic");
    case Kind::favorites: return QStringLiteral("emblem-favorite");
    case Kind::lastImport: return QStringLiteral("document-open-recent");
    case Kind::picks: return QStringLiteral("flag");
    case Kind::raw: return QStringLiteral("camera-photo");
    case Kind::edited: return QStringLiteral("preferences-other");
    case Kind::rejected: return QStringLiteral("dialog-cancel");
    case Kind::trash: return QStringLiteral("user-trash");
    case Kind::album: return QStringLiteral("folder-pictures");
    case Kind::device: return QStringLiteral("camera-photo");
    case Kind::photosLibrary: return QStringLiteral("folder-pictures");
    case Kind::folder: return QStringLiteral("folder");
    case Kind::looks: return QStringLiteral("color-management");
    }
    return {};
}

bool operator==(const SidebarItem& a, const SidebarItem& b)
{
    // Comparing kinds first keeps a device and a folder with the same text apart.
    if (a.kind_ != b.kind_)
        return false;
    switch (a.kind_) {
    case SidebarItem::Kind::album: return a.album_ == b.album_;
    case SidebarItem::Kind::device:
    case SidebarItem::Kind::folder: return a.text_ == b.text_;
    default: return true;
    }
}

std::size_t SidebarItem::hash() const
{
    // Unsigned arithmetic wraps, which is intended here; the multiplication spreads the small kind
    // numbers over the whole word.
    std::size_t value = static_cast<std::size_t>(kind_) * 0x9e3779b97f4a7c15ULL;
    switch (kind_) {
    // The right-hand side uses the value from before the update, so the kind also shapes how the
    // payload is mixed in.
    case Kind::album: value ^= std::hash<Uuid>{}(album_) + 0x9e3779b9 + (value << 6) + (value >> 2); break;
    case Kind::device:
    case Kind::folder: value ^= ::qHash(text_) + 0x9e3779b9 + (value << 6) + (value >> 2); break;
    default: break;
    }
    return value;
}

} // namespace kestrune
