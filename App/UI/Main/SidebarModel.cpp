/*
 * Presents the sidebar as a tree of two levels, sections and their rows, held in sections_. An
 * index carries its level in its internal id: 0 for a section, and the section's position plus 1
 * for a row, which lets parent() and data() work without node objects. build() makes the full list
 * afresh from the model and the catalog; refresh() compares it with the current one and reports
 * the smallest change that fits. Album rows can also be dragged, as a list of their row numbers.
 */
#include "UI/Main/SidebarModel.hpp"

#include "AppModel/AppModel.hpp"
#include "Library/CatalogContext.hpp"
#include "UI/Common/Symbols.hpp"

#include <QMimeData>

namespace kestrune {

namespace {

// The symbol names of the rows; the icon table turns them into theme icons.
QString symbolOf(const SidebarItem& item)
{
    switch (item.kind()) {
    case SidebarItem::Kind::all: return QStringLiteral("photo.on.rectangle");
    case SidebarItem::Kind::favorites: return QStringLiteral("heart");
    case SidebarItem::Kind::lastImport: return QStringLiteral("clock.arrow.circlepath");
    case SidebarItem::Kind::picks: return QStringLiteral("flag");
    case SidebarItem::Kind::raw: return QStringLiteral("camera.aperture");
    case SidebarItem::Kind::edited: return QStringLiteral("slider.horizontal.3");
    case SidebarItem::Kind::rejected: return QStringLiteral("xmark.square");
    case SidebarItem::Kind::trash: return QStringLiteral("trash");
    case SidebarItem::Kind::album: return QStringLiteral("rectangle.stack");
    case SidebarItem::Kind::device: return QStringLiteral("camera");
    case SidebarItem::Kind::photosLibrary: return QStringLiteral("photo.stack");
    case SidebarItem::Kind::folder: return QStringLiteral("folder");
    case SidebarItem::Kind::looks: return QStringLiteral("circle.lefthalf.filled.righthalf.striped.horizontal");
    }
    return {};
}

SidebarModel::Row rowOf(const SidebarItem& item, int badge = 0)
{
    // The badge is 0 unless a count is passed, and the help text starts empty, which data() turns
    // into no tooltip.
    return {item.title(), symbolOf(item), item, badge, {}};
}

} // namespace

SidebarModel::SidebarModel(AppModel& model, CatalogContext* context, QObject* parent)
    : QAbstractItemModel(parent), model_(model), context_(context)
{
    if (context)
        connect(context, &CatalogContext::changed, this, &SidebarModel::refresh);
    // No view can be attached during construction, so the sections are set without a model reset.
    sections_ = build();
}

int SidebarModel::count(bool inAlbum, const Uuid& album) const
{
    if (!context_)
        return 0;
    try {
        // Photos in the trash are left out of each count; for an album both conditions must hold.
        PhotoPredicate live = PhotoPredicate::equal(PhotoField::isTrashed, false);
        if (inAlbum)
            live = PhotoPredicate::inAlbum(album) && live;
        return static_cast<int>(context_->count(live));
    } catch (...) {
        // A catalog that cannot be read shows no number.
        return 0;
    }
}

// flags() and mimeData() find the albums by position through albumsSection, so the order of the
// sections here must agree with that constant. The Albums section is added even when it is empty,
// which keeps the positions fixed.
std::vector<SidebarModel::Section> SidebarModel::build() const
{
    std::vector<Section> sections;
    using Kind = SidebarItem::Kind;

    Section library{tr("Library"), {}};
    library.rows.push_back(rowOf(Kind::all, count(false, {})));
    library.rows.push_back(rowOf(Kind::favorites));
    // This row comes and goes with the batch, which changes the shape of the list and makes
    // refresh() reset the model.
    if (model_.lastImportBatch())
        library.rows.push_back(rowOf(Kind::lastImport));
    for (const Kind kind : {Kind::picks, Kind::raw, Kind::edited, Kind::rejected, Kind::trash})
        library.rows.push_back(rowOf(kind));
    sections.push_back(std::move(library));

    sections.push_back({tr("Looks"), {rowOf(Kind::looks)}});

    Section albums{tr("Albums"), {}};
    if (context_) {
        // Stays empty when the read fails, so the section then shows its title with no rows.
        QList<Album*> records;
        try {
            records = context_->albums();
        } catch (...) {
        }
        for (Album* album : records) {
            // Each album costs one count query, at every rebuild.
            Row row = rowOf(SidebarItem::album(album->id()), count(true, album->id()));
            // The item was made from the id alone, so the name has to come from the record.
            row.title = album->name();
            albums.rows.push_back(std::move(row));
        }
    }
    sections.push_back(std::move(albums));

    // Browsed folders join this section with the folder store.
    sections.push_back({tr("On This Computer"), {rowOf(Kind::photosLibrary)}});
    // The Devices section joins with the device centre, shown while a device is connected.
    return sections;
}

void SidebarModel::refresh()
{
    std::vector<Section> next = build();
    // With nothing changed no signal goes out, so frequent catalog changes do not disturb the
    // views.
    if (next == sections_)
        return;
    // The shape is the section titles, the number of rows and the item in each place. A renamed
    // album keeps it and updates one row; an added, removed or moved album breaks it and leads to
    // a reset, after which views lose their selection.
    bool sameShape = next.size() == sections_.size();
    for (std::size_t s = 0; sameShape && s < next.size(); ++s) {
        sameShape = next[s].title == sections_[s].title && next[s].rows.size() == sections_[s].rows.size();
        for (std::size_t r = 0; sameShape && r < next[s].rows.size(); ++r)
            sameShape = next[s].rows[r].item == sections_[s].rows[r].item;
    }
    if (!sameShape) {
        beginResetModel();
        sections_ = std::move(next);
        endResetModel();
        return;
    }
    // Only titles and counts changed: the rows stay, so does the selection.
    for (std::size_t s = 0; s < next.size(); ++s)
        for (std::size_t r = 0; r < next[s].rows.size(); ++r)
            if (!(next[s].rows[r] == sections_[s].rows[r])) {
                // Stored before the signal, because views read the new values through data() while
                // it is being delivered.
                sections_[s].rows[r] = next[s].rows[r];
                const QModelIndex changed = index(int(r), 0, index(int(s), 0));
                emit dataChanged(changed, changed);
            }
}

std::optional<SidebarItem> SidebarModel::item(const QModelIndex& index) const
{
    if (!index.isValid() || index.internalId() == 0)
        return std::nullopt;
    const std::size_t section = index.internalId() - 1;
    // An index kept from before a reset may point past the current rows; it gives no item instead
    // of reading out of range.
    if (section >= sections_.size() || std::size_t(index.row()) >= sections_[section].rows.size())
        return std::nullopt;
    return sections_[section].rows[std::size_t(index.row())].item;
}

// A linear search that returns the first match, or an invalid index when the item has no row, as
// for Last Import without a batch.
QModelIndex SidebarModel::indexOf(const SidebarItem& item) const
{
    for (std::size_t s = 0; s < sections_.size(); ++s)
        for (std::size_t r = 0; r < sections_[s].rows.size(); ++r)
            if (sections_[s].rows[r].item == item)
                return createIndex(int(r), 0, quintptr(s + 1));
    return {};
}

QModelIndex SidebarModel::index(int row, int column, const QModelIndex& parent) const
{
    // Checks against rowCount() and columnCount(), which also refuses children below a row.
    if (!hasIndex(row, column, parent))
        return {};
    if (!parent.isValid())
        return createIndex(row, column, quintptr(0));
    // A row in the section at position 2 gets the id 3; the shift by 1 keeps 0 free to mark
    // sections.
    return createIndex(row, column, quintptr(parent.row() + 1));
}

QModelIndex SidebarModel::parent(const QModelIndex& child) const
{
    if (!child.isValid() || child.internalId() == 0)
        return {};
    // Undoes the shift: id 3 leads back to the section at position 2, itself a top-level index
    // with id 0.
    return createIndex(int(child.internalId() - 1), 0, quintptr(0));
}

int SidebarModel::rowCount(const QModelIndex& parent) const
{
    if (!parent.isValid())
        return int(sections_.size());
    // A nonzero id means the parent is itself a row, and rows have no children.
    if (parent.column() != 0 || parent.internalId() != 0)
        return 0;
    return int(sections_[std::size_t(parent.row())].rows.size());
}

int SidebarModel::columnCount(const QModelIndex&) const { return 1; }

QVariant SidebarModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid))
        return {};
    if (index.internalId() == 0) {
        const Section& section = sections_[std::size_t(index.row())];
        switch (role) {
        case Qt::DisplayRole: return section.title;
        case SectionRole: return true;
        default: return {};
        }
    }
    // The check at the top has confirmed the index against the current row counts, so neither
    // lookup needs its own bounds test.
    const Row& row = sections_[index.internalId() - 1].rows[std::size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole: return row.title;
    case Qt::DecorationRole: return Symbols::icon(row.symbol);
    case Qt::ToolTipRole: return row.help.isEmpty() ? QVariant() : QVariant(row.help);
    case BadgeRole: return row.badge;
    case SymbolRole: return row.symbol;
    case SectionRole: return false;
    default: return {};
    }
}

Qt::ItemFlags SidebarModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    // Section headings are enabled but not selectable, so they cannot become the sidebar's item.
    if (index.internalId() == 0)
        return Qt::ItemIsEnabled;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    if (index.internalId() - 1 == albumsSection)
        flags |= Qt::ItemIsDragEnabled;
    return flags;
}

QStringList SidebarModel::mimeTypes() const { return {QString::fromLatin1(albumRowsFormat)}; }

QMimeData* SidebarModel::mimeData(const QModelIndexList& indexes) const
{
    QStringList rows;
    // Section headings and rows of other sections are skipped. Album rows 0 and 2 give "0,2", in
    // the order of the indexes passed in; these are positions, valid only while the album rows
    // stay as they are.
    for (const QModelIndex& index : indexes)
        if (index.isValid() && index.internalId() == quintptr(albumsSection + 1))
            rows << QString::number(index.row());
    // Qt's views start no drag when they get no data.
    if (rows.isEmpty())
        return nullptr;
    // The caller takes ownership, as Qt's model interface requires.
    auto* data = new QMimeData;
    data->setData(QString::fromLatin1(albumRowsFormat), rows.join(QLatin1Char(',')).toLatin1());
    return data;
}

} // namespace kestrune
