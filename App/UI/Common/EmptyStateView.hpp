// A page with nothing to show yet: a large symbol, a title and an optional line below it,
// centred. It stands for pages that later views fill, and for states such as a disconnected
// device.
#pragma once

#include <QString>
#include <QWidget>

class QLabel;

namespace kestrune {

class EmptyStateView : public QWidget {
    Q_OBJECT

public:
    EmptyStateView(const QString& title, const QString& symbol, const QString& description = {},
                   QWidget* parent = nullptr);

    QString title() const;
    QString symbol() const { return symbol_; }
    QString description() const;
    void setDescription(const QString& text);

private:
    QString symbol_;
    QLabel* title_ = nullptr;
    QLabel* description_ = nullptr;
};

} // namespace kestrune
