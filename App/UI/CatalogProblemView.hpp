// The screen the main window shows while no catalog is open: why the library cannot be opened,
// the failure's own text (selectable), and the ways on: try again, quit, or start a new catalog
// after a confirmation. Failures of these actions show up as the catalog's new problem text.
#pragma once

#include <QWidget>

class QLabel;
class QMessageBox;
class QPushButton;

namespace kestrune {

class Catalog;

class CatalogProblemView : public QWidget {
    Q_OBJECT

public:
    explicit CatalogProblemView(Catalog* catalog, QWidget* parent = nullptr);
    ~CatalogProblemView() override;

    /// Whether the start-afresh confirmation is shown.
    bool confirmFresh() const { return confirmFresh_; }
    void setConfirmFresh(bool value);

    QPushButton* tryAgainButton() const { return tryAgain_; }
    QPushButton* quitButton() const { return quit_; }
    QPushButton* startFreshButton() const { return startFresh_; }
    QLabel* problemLabel() const { return problem_; }
    /// The confirmation dialog while it is shown, else none.
    QMessageBox* confirmationDialog() const { return dialog_; }

signals:
    /// "Quit" was clicked; the window showing the view connects it to the application's quit.
    void quitRequested();

private:
    void refresh();

    Catalog* catalog_;
    bool confirmFresh_ = false;
    QLabel* problem_ = nullptr;
    QPushButton* tryAgain_ = nullptr;
    QPushButton* quit_ = nullptr;
    QPushButton* startFresh_ = nullptr;
    QMessageBox* dialog_ = nullptr;
};

} // namespace kestrune
