// ImportDriver --library <folder> [--no-recover] <file or folder>...
//
// Opens the library at <folder> (made when missing, as the application makes it), finishes the
// imports a previous run left unfinished unless --no-recover, imports the locations as one
// request and prints one JSON object on a line of its own:
//   {"recovered": n, "imported": n, "duplicates": n, "failed": n, "attached": n,
//    "catalogError": null or text, "stopped": false}
// Exit status: 0 when the run ended (failed files included), 1 when the library cannot be
// opened, 2 on bad arguments. The user's settings are never read or written.
#include "Library/Catalog.hpp"
#include "Library/ImportCoordinator.hpp"
#include "Library/LibraryPaths.hpp"
#include "Platform/ThreadPool.hpp"

#include <QCoreApplication>
#include <QLockFile>
#include <QCoroTask>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace kestrune;

namespace {

struct Arguments {
    fs::path library;
    bool recover = true;
    std::vector<fs::path> locations;
};

std::optional<Arguments> parse(int argc, char** argv)
{
    Arguments arguments;
    bool haveLibrary = false;
    bool onlyLocations = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (!onlyLocations && argument == "--library") {
            if (i + 1 >= argc || haveLibrary || std::string(argv[i + 1]).empty())
                return std::nullopt;
            arguments.library = argv[++i];
            haveLibrary = true;
        } else if (!onlyLocations && argument == "--no-recover") {
            arguments.recover = false;
        } else if (!onlyLocations && argument == "--") {
            onlyLocations = true;
        } else if (!onlyLocations && argument.starts_with("--")) {
            return std::nullopt;
        } else {
            std::error_code error;
            const fs::path absolute = fs::absolute(argument, error);
            arguments.locations.push_back(error ? fs::path(argument) : absolute);
        }
    }
    if (!haveLibrary || arguments.locations.empty())
        return std::nullopt;
    std::error_code error;
    arguments.library = fs::absolute(arguments.library, error);
    if (error)
        return std::nullopt;
    return arguments;
}

QCoro::Task<int> drive(const Arguments& arguments, CatalogContext& context)
{
    ImportCoordinator coordinator;
    int recovered = 0;
    if (arguments.recover)
        recovered = co_await coordinator.recoverInterrupted(context);
    else
        coordinator.forgoRecovery();
    const ImportSummary summary = co_await coordinator.importURLs(arguments.locations, context);
    nlohmann::ordered_json line = {{"recovered", recovered},
                           {"imported", summary.imported},
                           {"duplicates", summary.duplicates},
                           {"failed", summary.failed},
                           {"attached", summary.attached},
                           {"catalogError", nullptr},
                           {"stopped", summary.stopped}};
    if (summary.catalogError)
        line["catalogError"] = summary.catalogError->toStdString();
    std::cout << line.dump() << std::endl;
    co_return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const auto arguments = parse(argc, argv);
    if (!arguments) {
        std::cerr << "usage: ImportDriver --library <folder> [--no-recover] <file or folder>...\n";
        return 2;
    }
    // The library is the one named, never a test folder, and the settings (where the library
    // folder and the last import's batch are kept) live in a folder of this run alone.
    ::unsetenv("XCTestConfigurationFilePath");
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("ImportDriver");
    QTemporaryDir settings;
    if (!settings.isValid()) {
        std::cerr << "ImportDriver: no temporary folder for the settings\n";
        return 1;
    }
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings.path());
    QSettings().setValue("libraryPath", QString::fromStdString(arguments->library.string()));

    // The application's own lock: a library that a running Kestrune (or another driver) has open
    // is left alone, so two processes never catalogue or recover each other's imports.
    std::error_code made;
    fs::create_directories(arguments->library, made);
    QLockFile lock(QString::fromStdString((arguments->library / ".kestrune.lock").string()));
    lock.setStaleLockTime(0);
    if (!lock.tryLock(0)) {
        std::cerr << "ImportDriver: the library cannot be opened: "
                  << (lock.error() == QLockFile::LockFailedError ? "another Kestrune process has it open"
                                                                 : "its lock cannot be taken")
                  << "\n";
        return 1;
    }

    Catalog catalog(arguments->library);
    catalog.open();
    if (!catalog.container()) {
        std::cerr << "ImportDriver: the library cannot be opened: "
                  << catalog.problem().value_or(QString("unknown problem")).toStdString() << "\n";
        return 1;
    }
    int status = 0;
    QCoro::Task<int> task = drive(*arguments, *catalog.container());
    status = QCoro::waitFor(task);
    ThreadPool::shared().shutdown();
    return status;
}
