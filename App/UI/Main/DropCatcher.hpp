// The window-wide drop target: files dragged from a file manager or another application onto
// any point of the main view are handed over for import. It watches the view's drag events (the
// view's children that ignore a drag pass it up to it) and never touches mouse events. Drags that
// start inside this application (photos dragged from the grid to the sidebar) are refused, so
// they reach their own targets, and so are drags with neither local files nor image data.
//
// Image data without a local file (an image dragged from a web browser) stands in for the other
// platform's file promises: it is one promised item, written on the pool into a fresh
// `<temporary folder>/<UUID>/` (PNG or JPEG bytes as they came, any other image Qt decodes as
// PNG), with the reception reported as progress (0 of 1), then none, then the hand-over with
// the item counted as not received when it could not be written.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>

// moc reads only the class declarations; the standard headers are beyond its parser.
#ifndef Q_MOC_RUN
#include "AppModel/AppModel.hpp"
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>
#endif

class QDropEvent;
class QMimeData;
class QWidget;

namespace kestrune {

class DropCatcher : public QObject {
    Q_OBJECT

public:
    using Files = std::vector<std::filesystem::path>;

    /// What a drag carries, as far as the window is concerned.
    enum class Kind { refused, files, imageData };

    /// One image received from a drag's data: the bytes to write as they came (PNG or JPEG),
    /// or a decoded picture to write as PNG.
    struct ReceivedImage {
        QByteArray bytes;
        QImage picture;
        /// The file name to write, extension included.
        QString fileName;
    };

    /// Watches `target`'s drag events and makes it accept drops.
    explicit DropCatcher(QWidget* target);
    ~DropCatcher() override;

    /// The kind of a drag: refused when it started inside the application or carries neither
    /// local file URLs nor image data; local files win over image data.
    static Kind classify(const QMimeData& data, bool fromInside);
    /// The local files among the drag's URLs, in order.
    static Files localFiles(const QMimeData& data);
    /// The image a drag without local files carries: "image/png" or "image/jpeg" bytes as they
    /// came, else any image Qt decodes; none without image data.
    static std::optional<ReceivedImage> receivedImage(const QMimeData& data);
    /// Writes a received image into a fresh folder named by a new UUID inside `temporaryRoot`;
    /// the written file, or none when it could not be written (the folder is then removed).
    /// Runs on any thread.
    static std::optional<std::filesystem::path> write(const ReceivedImage& image,
                                                      const std::filesystem::path& temporaryRoot);

    /// True while an accepted drag is over the target.
    bool targeted() const { return targeted_; }
    /// Receives an image as one promised item: progress (0, 1), then none, then the hand-over.
    void receive(ReceivedImage image);

    /// Whether a drag started inside this application; its source by default. Tests replace it,
    /// since no real drag can run without a window system.
    std::function<bool(const QDropEvent&)> fromInside;

signals:
    void targetedChanged(bool targeted);
    /// The files of a drop: whether they were received from promised items, and how many of
    /// those did not arrive.
    void dropped(const kestrune::DropCatcher::Files& files, bool promised, int notReceived);
    /// The progress of a reception; none once it has finished.
    void receiving(const std::optional<kestrune::AppModel::Receiving>& progress);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setTargeted(bool targeted);

    QPointer<QWidget> target_;
    bool targeted_ = false;
};

} // namespace kestrune
