// Test entry for the application's tests: GoogleTest inside an offscreen QApplication, so that
// observable objects, timers, queued signals and widgets work as they do in the program.
#include <QApplication>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (!std::getenv("XCTestConfigurationFilePath"))
        qputenv("XCTestConfigurationFilePath", "kestrune-tests");
    ::testing::InitGoogleMock(&argc, argv);
    QApplication app(argc, argv);
    QApplication::setApplicationName("Kestrune");
    return RUN_ALL_TESTS();
}
