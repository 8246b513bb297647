// The desktop entry: valid for the freedesktop tools, started with the opened files, and offering
// every photo type the library accepts.
#include "Library/PhotoTypes.hpp"

#include <QDir>
#include <QFile>
#include <QMimeDatabase>
#include <QProcess>
#include <QStandardPaths>
#include <QTextStream>
#include <gtest/gtest.h>

namespace {

// The fixtures folder need not exist: the path is cleaned as text.
const QString entryFile = QDir::cleanPath(QStringLiteral(KESTRUNE_FIXTURES_DIR "/../../App/Desktop/kestrune.desktop"));

QString entryValue(const QString& key)
{
    QFile file(entryFile);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    QTextStream in(&file);
    while (!in.atEnd()) {
        const QString line = in.readLine();
        if (line.startsWith(key + QLatin1Char('=')))
            return line.mid(key.size() + 1);
    }
    return {};
}

TEST(DesktopEntryTests, PassesTheValidator)
{
    const QString validator = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    if (validator.isEmpty())
        GTEST_SKIP() << "desktop-file-validate is not installed";
    QProcess process;
    process.start(validator, {entryFile});
    ASSERT_TRUE(process.waitForFinished(10000));
    const QByteArray output = process.readAllStandardOutput() + process.readAllStandardError();
    EXPECT_EQ(process.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.trimmed().isEmpty()) << output.toStdString();
}

TEST(DesktopEntryTests, OpensFilesOfEveryAcceptedPhotoType)
{
    EXPECT_EQ(entryValue(QStringLiteral("Exec")), "kestrune %F");
    const QStringList offered = entryValue(QStringLiteral("MimeType")).split(QLatin1Char(';'), Qt::SkipEmptyParts);
    ASSERT_FALSE(offered.isEmpty());
    const QMimeDatabase database;
    std::set<std::string> extensions = kestrune::PhotoTypes::rawExtensions();
    extensions.insert(kestrune::PhotoTypes::imageExtensions().begin(), kestrune::PhotoTypes::imageExtensions().end());
    for (const std::string& extension : extensions) {
        const QMimeType type = database.mimeTypeForFile(QStringLiteral("photo.") + QString::fromStdString(extension),
                                                        QMimeDatabase::MatchExtension);
        // Extensions the shared database does not know as images (or not at all) have nothing to offer.
        if (!type.isValid() || type.isDefault() || !type.name().startsWith(QLatin1String("image/")))
            continue;
        const bool listed = offered.contains(type.name()) ||
                            std::any_of(type.aliases().begin(), type.aliases().end(),
                                        [&](const QString& alias) { return offered.contains(alias); });
        EXPECT_TRUE(listed) << extension << " → " << type.name().toStdString();
    }
}

} // namespace
