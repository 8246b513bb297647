// The left column of the main window: a tree of sections over `SidebarModel`, each row with its
// symbol, title and count badge. Choosing a row sets the model's sidebar item; a change of the
// item from elsewhere moves the highlighted row, and no item highlights none.
#pragma once

#include <QStyledItemDelegate>
#include <QTreeView>

namespace kestrune {

class AppModel;
class CatalogContext;
class SidebarModel;

/// Paints section headers as small bold captions and a rounded count at the end of a row whose
/// badge is not 0.
class SidebarBadgeDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

class SidebarView : public QTreeView {
    Q_OBJECT

public:
    SidebarView(AppModel& model, CatalogContext* context, QWidget* parent = nullptr);

    SidebarModel& sidebarModel() const { return *items_; }

private:
    void showItem();
    void chosen();

    AppModel& model_;
    SidebarModel* items_;
    bool updating_ = false;
};

} // namespace kestrune
