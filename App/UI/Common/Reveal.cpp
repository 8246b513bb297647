/*
 * Turns paths into file URLs and hands them to the current strategy, with opening the first item's
 * folder as the fallback. The D-Bus call returns at once, and its outcome arrives later through a
 * watcher.
 */
#include "UI/Common/Reveal.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFileInfo>

namespace kestrune::reveal {

namespace {

void dbusShowItems(const QList<QUrl>& items, std::function<void()> failed)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        failed();
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    QStringList uris;
    uris.reserve(items.size());
    for (const QUrl& url : items)
        uris << url.toString(QUrl::FullyEncoded);
    call << uris << QString();
    // An error reply, or none within 5000 ms, runs the fallback. The watcher has no parent, so it
    // deletes itself once done.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [failed = std::move(failed)](QDBusPendingCallWatcher* done) {
                         if (done->isError())
                             failed();
                         done->deleteLater();
                     });
}

Strategy realStrategy()
{
    return Strategy{dbusShowItems, [](const QUrl& folder) { return QDesktopServices::openUrl(folder); }};
}

} // namespace

Strategy& strategy()
{
    static Strategy current = realStrategy();
    return current;
}

void resetStrategy() { strategy() = realStrategy(); }

bool showInFileManager(const QStringList& paths)
{
    QList<QUrl> items;
    for (const QString& path : paths)
        if (!path.isEmpty())
            items << QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
    if (items.isEmpty())
        return false;
    // For "/a/b.jpg" this is "/a"; a folder "/a/b" also gives its parent.
    const QUrl folder = QUrl::fromLocalFile(QFileInfo(items.front().toLocalFile()).absolutePath());
    // Copies the folder because the call may come after this function has returned, and looks the
    // strategy up only when run.
    auto openFolder = [folder] {
        if (const auto& open = strategy().openFolder)
            open(folder);
    };
    if (const auto& show = strategy().showItems)
        show(items, openFolder);
    else
        openFolder();
    // True means that there was something to show, not that a window opened.
    return true;
}

} // namespace kestrune::reveal
