#include "UI/Main/SidebarView.hpp"

#include "AppModel/AppModel.hpp"
#include "UI/Main/SidebarModel.hpp"

#include <QApplication>
#include <QHeaderView>
#include <QPainter>

namespace kestrune {

void SidebarBadgeDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    if (index.data(SidebarModel::SectionRole).toBool()) {
        painter->save();
        QFont font = option.font;
        font.setBold(true);
        font.setPointSizeF(font.pointSizeF() * 0.85);
        painter->setFont(font);
        painter->setPen(option.palette.color(QPalette::PlaceholderText));
        painter->drawText(option.rect.adjusted(4, 0, -4, -2), Qt::AlignLeft | Qt::AlignBottom, index.data().toString());
        painter->restore();
        return;
    }
    const int badge = index.data(SidebarModel::BadgeRole).toInt();
    QStyleOptionViewItem rowOption(option);
    QRect badgeRect;
    QString text;
    if (badge != 0) {
        text = QLocale().toString(badge);
        const QFontMetrics metrics(option.font);
        const int width = qMax(metrics.horizontalAdvance(text) + 12, metrics.height() + 4);
        badgeRect = QRect(option.rect.right() - width - 6, option.rect.center().y() - metrics.height() / 2 - 1, width,
                          metrics.height() + 2);
        rowOption.rect.setRight(badgeRect.left() - 4);
    }
    if (badge != 0) {
        // The selection spans the whole row, the badge included.
        QStyleOptionViewItem panel(option);
        initStyleOption(&panel, index);
        const QWidget* widget = option.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        style->drawPrimitive(QStyle::PE_PanelItemViewItem, &panel, painter, widget);
    }
    QStyledItemDelegate::paint(painter, rowOption, index);
    if (badge == 0)
        return;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const bool selected = option.state & QStyle::State_Selected;
    QColor fill = option.palette.color(selected ? QPalette::HighlightedText : QPalette::Mid);
    fill.setAlphaF(selected ? 0.3 : 0.35);
    painter->setPen(Qt::NoPen);
    painter->setBrush(fill);
    painter->drawRoundedRect(badgeRect, badgeRect.height() / 2.0, badgeRect.height() / 2.0);
    painter->setPen(option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
    painter->drawText(badgeRect, Qt::AlignCenter, text);
    painter->restore();
}

QSize SidebarBadgeDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    if (index.data(SidebarModel::SectionRole).toBool())
        size.setHeight(qMax(size.height(), option.fontMetrics.height() + 14));
    else
        size.setHeight(qMax(size.height(), 26));
    return size;
}

SidebarView::SidebarView(AppModel& model, CatalogContext* context, QWidget* parent)
    : QTreeView(parent), model_(model), items_(new SidebarModel(model, context, this))
{
    setObjectName(QStringLiteral("sidebar"));
    setModel(items_);
    setItemDelegate(new SidebarBadgeDelegate(this));
    setHeaderHidden(true);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setIndentation(8);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setUniformRowHeights(false);
    setFrameShape(QFrame::NoFrame);
    setIconSize(QSize(18, 18));
    expandAll();
    connect(items_, &QAbstractItemModel::modelReset, this, [this] {
        expandAll();
        showItem();
    });
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, &SidebarView::chosen);
    connect(&model_, &AppModel::sidebarChanged, this, &SidebarView::showItem);
    showItem();
}

void SidebarView::showItem()
{
    updating_ = true;
    const QModelIndex row = model_.sidebar() ? items_->indexOf(*model_.sidebar()) : QModelIndex();
    if (row.isValid())
        selectionModel()->setCurrentIndex(row, QItemSelectionModel::ClearAndSelect);
    else
        selectionModel()->clearSelection();
    updating_ = false;
}

void SidebarView::chosen()
{
    if (updating_)
        return;
    const QModelIndexList rows = selectionModel()->selectedIndexes();
    if (rows.isEmpty()) {
        // Nothing selected by the user: keep the model's item highlighted.
        showItem();
        return;
    }
    if (const std::optional<SidebarItem> item = items_->item(rows.first()))
        model_.setSidebar(*item);
}

} // namespace kestrune
