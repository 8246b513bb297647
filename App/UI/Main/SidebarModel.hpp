// The sidebar's list as an item model: five sections (Library, Looks, Albums, On This Computer,
// and Devices while a device is connected) whose rows carry a title, a symbol, an optional count
// badge and the sidebar item they stand for. Counts come from the catalog context and are
// refreshed on its change signal; the Last Import row is there only while a last import batch is
// known. The model knows no view.
#pragma once

#include <QAbstractItemModel>
#include <QPointer>
#include <QString>

// moc reads only the class declarations; the standard headers are beyond its parser.
#ifndef Q_MOC_RUN
#include "Model/SidebarItem.hpp"
#include <optional>
#include <vector>
#endif

namespace kestrune {

class AppModel;
class CatalogContext;

class SidebarModel : public QAbstractItemModel {
    Q_OBJECT

public:
    enum Role {
        /// The count shown at the row's end (int; 0 shows nothing).
        BadgeRole = Qt::UserRole + 1,
        /// The symbol name of the row (QString).
        SymbolRole,
        /// True on the section headers.
        SectionRole,
    };

    struct Row {
        QString title;
        QString symbol;
        std::optional<SidebarItem> item;
        int badge = 0;
        QString help;
        friend bool operator==(const Row&, const Row&) = default;
    };
    struct Section {
        QString title;
        std::vector<Row> rows;
        friend bool operator==(const Section&, const Section&) = default;
    };

    SidebarModel(AppModel& model, CatalogContext* context, QObject* parent = nullptr);

    /// The sections as they stand now.
    const std::vector<Section>& sections() const { return sections_; }
    /// The item of a row; none for a section header or an invalid index.
    std::optional<SidebarItem> item(const QModelIndex& index) const;
    /// The row standing for this item, or an invalid index.
    QModelIndex indexOf(const SidebarItem& item) const;
    /// Builds the rows again from the catalog and the model (also run on the context's changes).
    void refresh();
    /// The format of album rows dragged inside the sidebar (their positions among the albums).
    static constexpr const char* albumRowsFormat = "application/x-kestrune-album-rows";
    /// The position of the Albums section among the sections.
    static constexpr int albumsSection = 2;
    /// The header row of a section.
    QModelIndex sectionIndex(int section) const { return index(section, 0); }

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    /// Album rows are dragged to be reordered: their positions among the albums travel.
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDragActions() const override { return Qt::MoveAction; }

private:
    std::vector<Section> build() const;
    int count(bool inAlbum, const Uuid& album) const;

    AppModel& model_;
    QPointer<CatalogContext> context_;
    std::vector<Section> sections_;
};

} // namespace kestrune
