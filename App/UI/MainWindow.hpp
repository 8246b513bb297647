// The library window: the application's title, default and minimum size, and the window's undo
// group, which the main view hands to the model and Edit ▸ Undo and Redo act on.
#pragma once

#include <QMainWindow>
#include <QUndoGroup>

namespace kestrune {

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);

    QUndoGroup* undoGroup() { return &undoGroup_; }

private:
    QUndoGroup undoGroup_;
};

} // namespace kestrune
