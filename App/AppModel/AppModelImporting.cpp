// The model's import actions: the photo and look-file panels, importing a list of locations with
// everything that follows it (temporary folders removed, the sidebar switched, a single opened
// photo shown in the editor, the outcome reported), importing look files, the album the window
// shows, and the one alert that reports a photo import.
#include "AppModel/AppModel.hpp"

#include "AppModel/CountText.hpp"
#include "Imaging/EditSession.hpp"
#include "Library/CatalogContext.hpp"
#include "Model/Album.hpp"
#include "Model/Photo.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QTimer>

#include <QCoroTimer>

#include <chrono>
#include <system_error>

namespace fs = std::filesystem;

namespace kestrune {

namespace {

// The folders the window's drop reception makes: named by a fresh UUID, directly in the system
// temporary folder. Only such a folder is ever removed after an import.
bool isReceivingFolder(const fs::path& folder)
{
    const std::string name = folder.filename().string();
    if (name.size() != 36 || !Uuid::parse(name))
        return false;
    std::error_code error;
    const fs::path temporary = fs::canonical(QDir::tempPath().toStdString(), error);
    if (error)
        return false;
    const fs::path parent = fs::canonical(folder.parent_path(), error);
    if (error || parent != temporary)
        return false;
    return fs::is_directory(fs::symlink_status(folder, error));
}

} // namespace

// MARK: Panels

void AppModel::setOpenPanels(OpenPanels* panels) { openPanels_ = panels; }

OpenPanels* AppModel::openPanels() const { return openPanels_.data(); }

void AppModel::present(const OpenPanels::Request& request, OpenPanels::Chosen chosen)
{
    if (OpenPanels* panels = openPanels_.data())
        panels->present(request, std::move(chosen));
}

void AppModel::choosePhotos(CatalogContext& context)
{
    QPointer<AppModel> self(this);
    QPointer<CatalogContext> catalog(&context);
    present({OpenPanels::Kind::photos, QCoreApplication::translate("AppModel", "Import"),
             QCoreApplication::translate("AppModel",
                                         "Choose photos or folders. They are copied into your Kestrune library.")},
            [self, catalog](std::vector<fs::path> urls) {
                if (!self || !catalog)
                    return;
                // The album the window shows when the panel closes.
                Album* album = self->currentAlbum(*catalog);
                self->importFiles(std::move(urls), *catalog, album, false, 0, false);
            });
}

void AppModel::chooseLUTs()
{
    QPointer<AppModel> self(this);
    present({OpenPanels::Kind::looks, QCoreApplication::translate("AppModel", "Import"),
             QCoreApplication::translate("AppModel", "Choose .cube files or Hald pictures.")},
            [self](std::vector<fs::path> urls) {
                if (self)
                    self->importLooks(std::move(urls));
            });
}

Album* AppModel::currentAlbum(CatalogContext& context) const
{
    if (!sidebar_ || sidebar_->kind() != SidebarItem::Kind::album)
        return nullptr;
    try {
        Album* album = context.album(sidebar_->albumID());
        return album && !album->isDeleted() ? album : nullptr;
    } catch (...) {
        return nullptr;
    }
}

// MARK: Photo import

void AppModel::importFiles(std::vector<fs::path> urls, CatalogContext& context, Album* album, bool temporary,
                           int notReceived, bool open)
{
    ImportRequest request;
    request.urls = std::move(urls);
    request.context = &context;
    request.album = album;
    request.hadAlbum = album != nullptr;
    request.temporary = temporary;
    request.notReceived = notReceived;
    request.open = open;
    runImport(std::move(request));
}

QCoro::Task<> AppModel::runImport(ImportRequest request)
{
    // Nothing may leave this body: nobody awaits it. After each wait the model and the context
    // are checked before either is touched.
    QPointer<AppModel> self(this);
    try {
        if (!request.context)
            co_return;
        QCoro::Task<ImportSummary> importing =
            importer_.importURLs(request.urls, *request.context, request.album.data());
        const ImportSummary summary = co_await std::move(importing);
        if (!self)
            co_return;
        removeReceivingFolders(request, summary);
        QPointer<Photo> opened = photoToOpen(request, summary);
        if (!opened) {
            if (summary.imported > 0 && !request.hadAlbum)
                setSidebar(SidebarItem(SidebarItem::Kind::lastImport));
            report(summary, request.notReceived, static_cast<int>(request.urls.size()));
            co_return;
        }
        // The sidebar changes first: the window finishes an open editor and empties the
        // selection on every change, and the photo opens only after that has run.
        if (summary.imported > 0)
            setSidebar(SidebarItem(SidebarItem::Kind::lastImport));
        else if (!sidebar_ ||
                 (sidebar_->kind() != SidebarItem::Kind::all && sidebar_->kind() != SidebarItem::Kind::lastImport))
            setSidebar(SidebarItem(SidebarItem::Kind::all));
        QTimer wait;
        wait.setSingleShot(true);
        wait.setTimerType(Qt::PreciseTimer);
        wait.start(std::chrono::milliseconds(openDelayMs));
        co_await wait;
        if (!self || !opened || !request.context)
            co_return;
        openEditor(opened.data(), request.context.data());
    } catch (...) {
        // An import that cannot be followed up leaves its photos in the library unreported.
    }
}

void AppModel::removeReceivingFolders(const ImportRequest& request, const ImportSummary& summary)
{
    // With a catalog error the received files are all that is left of them.
    if (!request.temporary || summary.catalogError)
        return;
    for (const fs::path& url : request.urls) {
        const fs::path folder = url.parent_path();
        if (!isReceivingFolder(folder))
            continue;
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
}

Photo* AppModel::photoToOpen(const ImportRequest& request, const ImportSummary& summary) const
{
    if (!request.open || summary.catalogError || summary.photoIDs.empty() || !request.context)
        return nullptr;
    return fetch(summary.photoIDs.front(), request.context.data());
}

// MARK: Look import

void AppModel::importLooks(std::vector<fs::path> urls) { runLookImport(std::move(urls)); }

QCoro::Task<> AppModel::runLookImport(std::vector<fs::path> urls)
{
    QPointer<AppModel> self(this);
    try {
        QCoro::Task<LookStore::ImportResult> importing = looks_.importFiles(std::move(urls));
        const LookStore::ImportResult result = co_await std::move(importing);
        if (!self)
            co_return;
        looksImported(result);
    } catch (...) {
        // The looks store reports its own failures.
    }
}

void AppModel::looksImported(const LookStore::ImportResult& result)
{
    if (!result.errors.empty()) {
        QStringList lines;
        for (const auto& [file, reason] : result.errors)
            lines << QString::fromStdString(file) + QStringLiteral(": ") + reason;
        raiseAlert(QCoreApplication::translate("AppModel", "Some looks could not be imported"),
                   lines.join(QLatin1Char('\n')));
    }
    if (!result.added.empty() && !session_ && !(sidebar_ && sidebar_->kind() == SidebarItem::Kind::looks))
        setSidebar(SidebarItem(SidebarItem::Kind::looks));
}

// MARK: The report

void AppModel::report(const ImportSummary& summary, int notReceived, int chosen)
{
    const std::int64_t failures = static_cast<std::int64_t>(summary.failed) + notReceived;
    const std::int64_t added = static_cast<std::int64_t>(summary.imported) + summary.attached;
    if (summary.catalogError) {
        raiseAlert(
            QCoreApplication::translate("AppModel", "The library could not be saved"),
            QCoreApplication::translate("AppModel", "The import stopped. The photos at their source are untouched.") +
                QLatin1Char('\n') + *summary.catalogError);
    } else if (added > 0 && failures > 0) {
        raiseAlert(
            QCoreApplication::translate("AppModel", "Some photos could not be imported"),
            CountText::translated("AppModel", "%lld could not be read. The rest are in your library.", {failures}));
    } else if (added > 0) {
        return;
    } else if (summary.duplicates + failures > 0) {
        raiseAlert(QCoreApplication::translate("AppModel", "Nothing new to import"),
                   CountText::translated("AppModel", "%lld already in your library, %lld could not be read.",
                                         {static_cast<std::int64_t>(summary.duplicates), failures}));
    } else if (chosen > 0 && !summary.stopped) {
        raiseAlert(QCoreApplication::translate("AppModel", "No Photos Found"),
                   QCoreApplication::translate("AppModel", "There are no photos Kestrune can open in what you chose."));
    }
}

} // namespace kestrune
