// Kill trials: the import driver killed with SIGKILL at random moments of a 100-file import,
// then the next run finishes the interrupted import (kill-trials.sh beside the driver checks
// the library). Skipped when the tools are not built or sqlite3 is missing.
#include <QLockFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

TEST(KillTrial, EveryPlacedCopyIsCataloguedOnceAfterAKillAndARecovery)
{
#if defined(QT_TESTCASE_BUILDDIR) && defined(QT_TESTCASE_SOURCEDIR)
    const fs::path driver = fs::path(QT_TESTCASE_BUILDDIR).parent_path() / "Tools/ImportDriver/ImportDriver";
    const fs::path script = fs::path(QT_TESTCASE_SOURCEDIR).parent_path() / "Tools/ImportDriver/kill-trials.sh";
#else
    const fs::path driver, script;
#endif
    if (driver.empty() || !fs::exists(driver) || !fs::exists(script))
        GTEST_SKIP() << "the import driver is not built";
    if (QStandardPaths::findExecutable("sqlite3").isEmpty() || QStandardPaths::findExecutable("bash").isEmpty())
        GTEST_SKIP() << "sqlite3 or bash is not installed";
    QProcess trials;
    trials.setProcessChannelMode(QProcess::MergedChannels);
    trials.start("bash", {QString::fromStdString(script.string()), "--driver", QString::fromStdString(driver.string()),
                          "--trials", "3", "--files", "100"});
    ASSERT_TRUE(trials.waitForFinished(120'000));
    const QString output = QString::fromUtf8(trials.readAll());
    EXPECT_EQ(trials.exitCode(), 0) << output.toStdString();
}

TEST(ImportDriver, LeavesALibraryAnotherProcessHasOpenAlone)
{
#if defined(QT_TESTCASE_BUILDDIR)
    const fs::path driver = fs::path(QT_TESTCASE_BUILDDIR).parent_path() / "Tools/ImportDriver/ImportDriver";
#else
    const fs::path driver;
#endif
    if (driver.empty() || !fs::exists(driver))
        GTEST_SKIP() << "the import driver is not built";
    QTemporaryDir library;
    ASSERT_TRUE(library.isValid());
    // This process holds the application's lock, as a running Kestrune does.
    QLockFile lock(library.filePath(".kestrune.lock"));
    ASSERT_TRUE(lock.tryLock(0));
    QProcess run;
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start(QString::fromStdString(driver.string()), {"--library", library.path(), library.path()});
    ASSERT_TRUE(run.waitForFinished(30'000));
    EXPECT_EQ(run.exitCode(), 1) << run.readAll().toStdString();
    EXPECT_FALSE(fs::exists(fs::path(library.path().toStdString()) / "Catalog.store")) << "the catalog was opened";
    lock.unlock();
    QTemporaryDir empty;
    run.start(QString::fromStdString(driver.string()), {"--library", library.path(), "--no-recover", empty.path()});
    ASSERT_TRUE(run.waitForFinished(30'000));
    EXPECT_EQ(run.exitCode(), 0) << run.readAll().toStdString();
}
