// Test entry for the application's tests: GoogleTest inside an offscreen QApplication, so that
// observable objects, timers, queued signals and widgets work as they do in the program.
#include "Library/LibraryPaths.hpp"
#include "Platform/ThreadPool.hpp"

#include <QApplication>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

int main(int argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (!std::getenv("XCTestConfigurationFilePath"))
        qputenv("XCTestConfigurationFilePath", "kestrune-tests");
    ::testing::InitGoogleMock(&argc, argv);
    QApplication app(argc, argv);
    QApplication::setApplicationName("Kestrune");
    const int result = RUN_ALL_TESTS();
    // Background work still queued by the last test finishes before static objects go away.
    kestrune::ThreadPool::shared().shutdown();
    // Each test process gets a library folder of its own in the temporary folder; leave none behind.
    if (const auto& root = kestrune::LibraryPaths::testRoot()) {
        std::error_code ignored;
        std::filesystem::remove_all(*root, ignored);
    }
    return result;
}
