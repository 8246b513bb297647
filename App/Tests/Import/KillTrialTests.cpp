// Kill trials: the import driver killed with SIGKILL at random moments of a 100-file import,
// then the next run finishes the interrupted import (kill-trials.sh beside the driver checks
// the library). Skipped when the tools are not built or sqlite3 is missing.
#include <QProcess>
#include <QStandardPaths>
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
