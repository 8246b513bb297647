// One labelled value of the Info page: the label in the secondary colour in a column 92 points
// wide, then the value, selectable, taking the rest of the width; both in the callout font.
#pragma once

#include <QWidget>

class QLabel;

namespace kestrune {

class InfoRow : public QWidget {
    Q_OBJECT

public:
    static constexpr int labelWidth = 92;

    InfoRow(const QString& label, const QString& value, QWidget* parent = nullptr);

    QString label() const;
    QString value() const;
    void setValue(const QString& value);

private:
    QLabel* label_ = nullptr;
    QLabel* value_ = nullptr;
};

} // namespace kestrune
