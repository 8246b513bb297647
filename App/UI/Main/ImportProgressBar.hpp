// The floating bar at the bottom of the main window while files come into the library: a
// 180-pixel progress bar, a status line and, during an import, a small Stop button, in a capsule
// centred 18 pixels above the bottom edge. It follows the import run, a device download and the
// reception of promised files; only the Stop button takes the mouse.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

// moc reads only the class declarations; the standard headers are beyond its parser.
#ifndef Q_MOC_RUN
#include "AppModel/AppModel.hpp"
#include <functional>
#include <optional>
#endif

class QLabel;
class QProgressBar;
class QPushButton;

namespace kestrune {

class ImportCoordinator;

class ImportProgressBar : public QWidget {
    Q_OBJECT

public:
    /// Everything the bar shows, read from its three sources.
    struct Sources {
        bool importing = false;
        int done = 0;
        int total = 0;
        double fraction = 0;
        bool downloading = false;
        double downloadProgress = 0;
        std::optional<AppModel::Receiving> receiving;
    };
    /// What the bar shows for them.
    struct Content {
        bool visible = false;
        double value = 0;
        QString text;
        bool showsStop = false;
    };

    static constexpr int bottomDistance = 18;
    static constexpr int barWidth = 180;

    explicit ImportProgressBar(AppModel& model, QWidget* parent = nullptr);

    static Content content(const Sources& sources);

    /// The sources as they stand (the import coordinator, the device centre and the model).
    Sources sources() const;
    const Content& shown() const { return shown_; }
    QPushButton* stopButton() const { return stop_; }
    QProgressBar* progress() const { return bar_; }
    QLabel* label() const { return text_; }

    /// Where the bar goes in a parent of this size: centred, `bottomDistance` above the bottom.
    QRect placement(const QSize& parentSize) const;

signals:
    /// The bar appeared or went away (the main view places it again).
    void visibilityChanged();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();
    // The import coordinator's side: its progress, its change signals and its stop request.
    void readImporter(Sources& sources) const;
    void watchImporter();
    void stopImport();

    AppModel& model_;
    ImportCoordinator& importer_;
    QProgressBar* bar_ = nullptr;
    QLabel* text_ = nullptr;
    QPushButton* stop_ = nullptr;
    Content shown_;
};

} // namespace kestrune
