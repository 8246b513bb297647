/*
 * Builds a row of checkable buttons whose position doubles as their id in an exclusive group, so
 * clicks, lookups and the stored index share one number.
 */
#include "UI/Inspector/SegmentedPicker.hpp"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QToolButton>

namespace kestrune {

SegmentedPicker::SegmentedPicker(const QStringList& items, QWidget* parent) : QWidget(parent)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    group_ = new QButtonGroup(this);
    group_->setExclusive(true);
    for (int i = 0; i < items.size(); ++i) {
        auto* button = new QToolButton(this);
        button->setText(items[i]);
        button->setCheckable(true);
        button->setAutoRaise(false);
        button->setToolButtonStyle(Qt::ToolButtonTextOnly);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        button->setFocusPolicy(Qt::TabFocus);
        group_->addButton(button, i);
        layout->addWidget(button);
    }
    setCurrentIndex(0);
    connect(group_, &QButtonGroup::idClicked, this, [this](int id) {
        // idClicked also fires for a click on the button already checked; comparing with the
        // stored index keeps activated to real changes.
        if (id == current_)
            return;
        current_ = id;
        emit activated(id);
    });
}

void SegmentedPicker::setCurrentIndex(int index)
{
    // Stored even when no button has this id; the checked button then stays as it was.
    current_ = index;
    if (QAbstractButton* b = group_->button(index))
        b->setChecked(true);
}

QAbstractButton* SegmentedPicker::button(int index) const { return group_->button(index); }

int SegmentedPicker::count() const { return static_cast<int>(group_->buttons().size()); }

} // namespace kestrune
