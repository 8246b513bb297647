// The inspector's Adjust page while no photo is open: how to start editing, and, while photos
// are selected, three actions on all of them (paste the copied adjustments, choose a look on the
// Looks page, revert to the original). It follows the model's selection and clipboard.
#pragma once

#include <QPointer>
#include <QWidget>

class QLabel;
class QPushButton;

namespace kestrune {

class AppModel;
class CatalogContext;

class BrowseAdjustPanel : public QWidget {
    Q_OBJECT

public:
    static constexpr int buttonWidth = 220;

    BrowseAdjustPanel(AppModel& model, CatalogContext* context, QWidget* parent = nullptr);

    /// The hint for `selected` photos.
    static QString hint(std::int64_t selected);

    QLabel* hintLabel() const { return hint_; }
    QWidget* buttons() const { return buttons_; }
    QPushButton* pasteButton() const { return paste_; }
    QPushButton* lookButton() const { return look_; }
    QPushButton* revertButton() const { return revert_; }

private:
    void refresh();

    AppModel& model_;
    QPointer<CatalogContext> context_;
    QLabel* hint_ = nullptr;
    QWidget* buttons_ = nullptr;
    QPushButton* paste_ = nullptr;
    QPushButton* look_ = nullptr;
    QPushButton* revert_ = nullptr;
};

} // namespace kestrune
