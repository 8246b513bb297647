// The library window. For now an empty window with the application's title and default size;
// the sidebar, grid and editor views fill it as they land.
#pragma once

#include <QMainWindow>

namespace kestrune {

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
};

} // namespace kestrune
