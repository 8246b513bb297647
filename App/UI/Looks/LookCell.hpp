// One cell of a look grid, painted by a delegate: the look's thumbnail on the grid's base in a
// rounded box of aspect 1.4, the look's name under it, a heart on favourite looks, a mark on
// looks matched to one photo, and a ring in the accent colour around the selected cell. The
// delegate only paints; its view handles clicks and decides which cells are selected.
#pragma once

#include "LUT/LookAsset.hpp"
#include "UI/Looks/LookPreview.hpp"

#include <QString>
#include <QStyledItemDelegate>

#include <cstdint>
#include <optional>
#include <string>

namespace kestrune {

/// A look's name as the views show it: a built-in look's localised name (its stored name when its
/// identifier has none), every other look's stored name.
QString lookDisplayName(const LookAsset& look);

class LookCell : public QStyledItemDelegate {
    Q_OBJECT

public:
    /// The roles a look grid's model answers besides the display name.
    enum Role {
        /// Whether the cell is shown as selected (bool).
        selectedRole = Qt::UserRole + 1,
        /// Whether the look is a favourite (bool).
        favoriteRole,
        /// Whether the look was matched to one photo (bool).
        matchedRole,
        /// The cell's thumbnail (QImage); null while none has arrived.
        pictureRole,
    };

    /// Width over height of the picture box.
    static constexpr double aspect = 1.4;
    /// Points between the picture box and the name row.
    static constexpr int rowSpacing = 5;

    explicit LookCell(QObject* parent = nullptr);

    /// The width the grid gives every cell; the height follows from it.
    void setCellWidth(int width);
    int cellWidth() const { return cellWidth_; }
    /// The cell's height for a width: the picture box and one line of the name.
    static int cellHeight(int width);

    /// The cell's loading key: the base's key, the recipe's 17-point look key, the look's content
    /// hash (or "none"), and the looks store's revision, joined by "-". A new key asks the
    /// thumbnail cache again; the old picture stays until the answer.
    static std::string taskKey(const std::string& baseKey, const std::string& recipeLookKey,
                               const std::optional<LookAsset>& look, std::int64_t revision);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    int cellWidth_ = 112;
};

} // namespace kestrune
