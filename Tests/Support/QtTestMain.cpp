// Test entry for the application's tests: GoogleTest inside an offscreen QApplication, so that
// observable objects, timers, queued signals and widgets work as they do in the program.
#include "Library/LibraryPaths.hpp"
#include "Platform/ThreadPool.hpp"

#include <QApplication>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

int main(int argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (!std::getenv("XCTestConfigurationFilePath"))
        qputenv("XCTestConfigurationFilePath", "kestrune-tests");
    // Settings and the Trash of this process live in a folder of its own, never the user's.
    std::string sandbox = (std::filesystem::temp_directory_path() / "kestrune-tests-XXXXXX").string();
    const bool haveSandbox = ::mkdtemp(sandbox.data()) != nullptr;
    if (haveSandbox) {
        qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(sandbox + "/config"));
        qputenv("XDG_DATA_HOME", QByteArray::fromStdString(sandbox + "/data"));
    }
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
    if (haveSandbox) {
        std::error_code ignored;
        std::filesystem::remove_all(sandbox, ignored);
    }
    return result;
}
