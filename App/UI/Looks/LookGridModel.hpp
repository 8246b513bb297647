// The items of one look grid: a list of looks, none standing for the "None" cell, with what every
// cell renders on (the base, the recipe and its RAW flag, the looks store's revision) and the
// thumbnail each cell last received. A cell's picture is asked for when the cell is first painted
// under a key, from the thumbnail cache's memory at once when it is there, else through the
// cache's queue; the old picture stays until the answer comes.
#pragma once

#include "LUT/LookAsset.hpp"
#include "Model/EditRecipe.hpp"
#include "UI/Looks/LookPreview.hpp"

#include <QAbstractListModel>
#include <QImage>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrune {

class LookThumbnailCache;

class LookGridModel : public QAbstractListModel {
    Q_OBJECT

public:
    using Item = std::optional<LookAsset>;

    /// What every cell of the grid renders with.
    struct Context {
        LookPreview::Base base;
        EditRecipe recipe;
        bool isRAW = false;
        std::int64_t revision = 0;
    };

    /// Uses `cache` for its thumbnails (the shared cache when none is given).
    explicit LookGridModel(QObject* parent = nullptr, LookThumbnailCache* cache = nullptr);
    ~LookGridModel() override;

    const std::vector<Item>& items() const { return items_; }
    /// Replaces the items (a reset only when they differ); cells of looks that stay keep their
    /// pictures.
    void setItems(std::vector<Item> items);
    const Context& context() const { return context_; }
    /// New rendering inputs: every cell's key is worked out again at its next paint.
    void setContext(Context context);

    /// Whether the item shows as selected under the context's recipe: a look whose content hash
    /// is the recipe's, or the "None" cell when the recipe has no look.
    bool isSelected(const Item& item) const;
    /// The loading key of a row under the current context.
    std::string taskKey(int row) const;

    /// The row's picture, asking for it when its key changed since it last asked (what painting
    /// a cell does).
    QImage picture(int row) const;
    /// Drops the waiting requests of the rows `keep` rejects, so the queue skips them; they ask
    /// again when next painted.
    template <class Keep>
    void dropPendingExcept(Keep keep)
    {
        for (std::size_t row = 0; row < cells_.size(); ++row)
            if (cells_[row].ticket && !keep(static_cast<int>(row))) {
                cells_[row].ticket.reset();
                cells_[row].key.clear();
            }
    }
    /// Rows waiting for an answer.
    int pendingCount() const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    struct Cell {
        std::string key;
        QImage image;
        std::shared_ptr<int> ticket;
    };
    static std::string identity(const Item& item);
    void deliver(const std::weak_ptr<int>& ticket, const QImage& image);

    LookThumbnailCache* cache_;
    std::vector<Item> items_;
    Context context_;
    std::string recipeLookKey_;
    mutable std::vector<Cell> cells_;
};

} // namespace kestrune
