// The program entry: starts the application and shows the main window.
#include "UI/MainWindow.hpp"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName("Kestrune");
    QApplication::setOrganizationName("Kestrune");
    kestrune::MainWindow window;
    window.show();
    return QApplication::exec();
}
