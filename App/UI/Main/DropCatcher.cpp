/*
 * Watches a widget through an event filter and turns drags from outside the application into
 * files. Each drag event is classified first: local files are handed on at once with dropped,
 * while bare image data is written to a temporary folder by a background coroutine and handed on
 * when that ends. For image data the signals come in a fixed order: receiving with a value,
 * receiving with none, then dropped with either the file or a failure count of one.
 */
#include "UI/Main/DropCatcher.hpp"

#include "Platform/Background.hpp"
#include "Platform/Uuid.hpp"

#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

#include <QCoroFuture>
#include <QCoroTask>

#include <system_error>

namespace kestrune {

namespace fs = std::filesystem;

namespace {

// A plain file name from the drag's web address, if it has one ("photo.jpg" → "photo"); the
// extension is the one of the data. Anything that could leave the folder is taken out.
QString baseName(const QMimeData& data)
{
    // The first address that leaves a usable name wins. For a path ending in "..sunset.final.jpg"
    // the base name is "..sunset.final", and stripping the leading dots gives "sunset.final". The
    // cut to 100 characters keeps the file name within common file system limits.
    for (const QUrl& url : data.urls()) {
        QString name = QFileInfo(url.path()).completeBaseName();
        name.remove(QLatin1Char('/')).remove(QLatin1Char('\\')).remove(QChar(0));
        while (name.startsWith(QLatin1Char('.')))
            name.remove(0, 1);
        name = name.trimmed().left(100);
        if (!name.isEmpty())
            return name;
    }
    return QStringLiteral("Dropped Image");
}

// Both parameters are taken by value, so the coroutine owns them after the caller has returned.
// The catcher is a QPointer because its widget may be destroyed while the write is running.
QCoro::Task<> runReception(QPointer<DropCatcher> catcher, DropCatcher::ReceivedImage image)
{
    std::optional<fs::path> written;
    try {
        const fs::path root = QDir::tempPath().toStdString();
        // Named before it is awaited: GCC mishandles a lambda temporary inside the awaited expression.
        QFuture<std::optional<fs::path>> writing =
            runInBackground([image, root] { return DropCatcher::write(image, root); });
        written = co_await writing;
    } catch (...) {
        // An exception from the background work counts as a failed write, so the signals below are
        // still sent and the receiving state ends.
        written.reset();
    }
    if (!catcher)
        co_return;
    emit catcher->receiving(std::nullopt);
    DropCatcher::Files files;
    if (written)
        files.push_back(*written);
    emit catcher->dropped(files, true, written ? 0 : 1);
}

} // namespace

DropCatcher::DropCatcher(QWidget* target) : QObject(target), target_(target)
{
    // Qt gives a source object only for drags started in this application. This is a replaceable
    // function, and an empty one means that no drag counts as inside.
    fromInside = [](const QDropEvent& event) { return event.source() != nullptr; };
    if (target) {
        target->setAcceptDrops(true);
        target->installEventFilter(this);
    }
}

DropCatcher::~DropCatcher()
{
    if (target_)
        target_->removeEventFilter(this);
}

// MARK: Reading a drag

DropCatcher::Files DropCatcher::localFiles(const QMimeData& data)
{
    Files files;
    // Web addresses are skipped, not refused: a drag with one address and two files gives two
    // files. A drag with addresses only gives an empty list, and classify() goes on to look for
    // image data.
    for (const QUrl& url : data.urls())
        if (url.isLocalFile() && !url.toLocalFile().isEmpty())
            files.emplace_back(url.toLocalFile().toStdString());
    return files;
}

std::optional<DropCatcher::ReceivedImage> DropCatcher::receivedImage(const QMimeData& data)
{
    const QString name = baseName(data);
    // Encoded bytes are preferred because they can be stored just as they came. A picture that
    // exists only in decoded form is saved as PNG, hence its extension.
    if (data.hasFormat(QStringLiteral("image/png")))
        return ReceivedImage{data.data(QStringLiteral("image/png")), {}, name + QStringLiteral(".png")};
    if (data.hasFormat(QStringLiteral("image/jpeg")))
        return ReceivedImage{data.data(QStringLiteral("image/jpeg")), {}, name + QStringLiteral(".jpg")};
    if (data.hasImage()) {
        const QImage picture = qvariant_cast<QImage>(data.imageData());
        if (!picture.isNull())
            return ReceivedImage{{}, picture, name + QStringLiteral(".png")};
    }
    return std::nullopt;
}

DropCatcher::Kind DropCatcher::classify(const QMimeData& data, bool inside)
{
    // Drags from the application's own views belong to their own targets.
    if (inside)
        return Kind::refused;
    // Files come before image data, since a drag may offer both and the file on disk is then the
    // one to use.
    if (!localFiles(data).empty())
        return Kind::files;
    // Only the offered formats are checked, without fetching the image, as this runs on each drag
    // move. An offered image may therefore still turn out null in receivedImage().
    if (data.hasFormat(QStringLiteral("image/png")) || data.hasFormat(QStringLiteral("image/jpeg")) || data.hasImage())
        return Kind::imageData;
    return Kind::refused;
}

std::optional<fs::path> DropCatcher::write(const ReceivedImage& image, const fs::path& temporaryRoot)
{
    // Each image gets a folder with a random name, so two drops both called "photo.png" keep their
    // names without colliding.
    const fs::path folder = temporaryRoot / Uuid::random().toString();
    std::error_code error;
    fs::create_directories(folder, error);
    if (error)
        return std::nullopt;
    const fs::path file = folder / image.fileName.toStdString();
    bool written = false;
    if (!image.bytes.isEmpty()) {
        QFile out(QString::fromStdString(file.string()));
        // A short write or a failed flush counts as failure, so a full disk cannot leave a
        // truncated image that is reported as written.
        written = out.open(QIODevice::WriteOnly | QIODevice::NewOnly) && out.write(image.bytes) == image.bytes.size() &&
                  out.flush();
        out.close();
    } else if (!image.picture.isNull()) {
        written = image.picture.save(QString::fromStdString(file.string()), "PNG");
    }
    if (!written) {
        // Nothing of a failed item stays behind.
        fs::remove_all(folder, error);
        return std::nullopt;
    }
    return file;
}

// MARK: Receiving

void DropCatcher::receive(ReceivedImage image)
{
    emit receiving(AppModel::Receiving{0, 1});
    // The task starts running at once and goes on after its returned object is dropped, so nothing
    // has to hold it.
    runReception(this, std::move(image));
}

void DropCatcher::setTargeted(bool targeted)
{
    // Drag moves arrive in quick succession; the signal goes out only when the state changes.
    if (targeted_ == targeted)
        return;
    targeted_ = targeted;
    emit targetedChanged(targeted);
}

bool DropCatcher::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != target_)
        return QObject::eventFilter(watched, event);
    try {
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            // A move gets the answer an entering drag gets, so it stands while the drag moves.
            auto* drag = static_cast<QDragMoveEvent*>(event);
            if (classify(*drag->mimeData(), fromInside && fromInside(*drag)) == Kind::refused) {
                drag->ignore();
                return true;
            }
            // Copy is set whatever the source proposes, so the source is not told to remove its
            // originals after a move.
            drag->setDropAction(Qt::CopyAction);
            drag->accept();
            setTargeted(true);
            return true;
        }
        // Returning false lets the widget see the leave event as well.
        case QEvent::DragLeave: setTargeted(false); return false;
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            // Qt sends no leave event after a drop, so the targeted state has to end here.
            setTargeted(false);
            const QMimeData& data = *drop->mimeData();
            switch (classify(data, fromInside && fromInside(*drop))) {
            case Kind::files:
                drop->setDropAction(Qt::CopyAction);
                drop->accept();
                emit dropped(localFiles(data), false, 0);
                return true;
            case Kind::imageData:
                if (std::optional<ReceivedImage> image = receivedImage(data)) {
                    drop->setDropAction(Qt::CopyAction);
                    drop->accept();
                    receive(std::move(*image));
                    return true;
                }
                // The formats promised an image but none could be read; the drop is ignored below
                // like a refused one.
                break;
            case Kind::refused: break;
            }
            drop->ignore();
            return true;
        }
        default: break;
        }
    } catch (...) {
        // A drop that cannot be handed over is refused.
        setTargeted(false);
    }
    return QObject::eventFilter(watched, event);
}

} // namespace kestrune
