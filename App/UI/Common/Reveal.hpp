// "Show in File Manager": asks the desktop's file manager to show items selected in their folder
// (org.freedesktop.FileManager1.ShowItems on the session bus); where no file manager answers,
// opens the folder that holds the first item instead. The sidebar's folders, the photo menu and
// the export result all reveal through here.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#ifndef Q_MOC_RUN
#include <functional>
#endif

namespace kestrune::reveal {

/// The two ways of showing files, replaceable so that tests record calls instead of starting a
/// file manager. `showItems` is asynchronous (the window never waits on the bus): it calls
/// `failed` when the call could not be made or came back with an error, and the folder is then
/// opened through `openFolder`.
struct Strategy {
    std::function<void(const QList<QUrl>& items, std::function<void()> failed)> showItems;
    std::function<bool(const QUrl& folder)> openFolder;
};

/// The strategy in use: D-Bus and QDesktopServices unless a test installed another.
Strategy& strategy();
/// Puts the real strategy back.
void resetStrategy();

/// Shows the files or folders at `paths` selected in their folder. Empty paths are skipped;
/// with nothing left this does nothing and returns false.
bool showInFileManager(const QStringList& paths);
inline bool showInFileManager(const QString& path) { return showInFileManager(QStringList{path}); }

} // namespace kestrune::reveal
