/*
 * Gives the library window its object name, title, minimum size and starting size.
 */
#include "UI/MainWindow.hpp"

namespace kestrune {

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent)
{
    setObjectName("library");
    setWindowTitle("Kestrune");
    setMinimumSize(980, 620);
    resize(1400, 880);
}

} // namespace kestrune
