// A row of exclusive, joined buttons standing for a segmented picker: one item is chosen; a click
// on another chooses it and reports it. Used by the curves section's channel picker and the
// colour highlight section's matching picker.
#pragma once

#include <QStringList>
#include <QWidget>

class QAbstractButton;
class QButtonGroup;

namespace kestrune {

class SegmentedPicker : public QWidget {
    Q_OBJECT

public:
    SegmentedPicker(const QStringList& items, QWidget* parent = nullptr);

    int currentIndex() const { return current_; }
    /// Shows an item as chosen; emits nothing.
    void setCurrentIndex(int index);
    QAbstractButton* button(int index) const;
    int count() const;

signals:
    /// The user chose another item.
    void activated(int index);

private:
    QButtonGroup* group_ = nullptr;
    int current_ = 0;
};

} // namespace kestrune
