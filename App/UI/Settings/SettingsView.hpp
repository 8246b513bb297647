// The content of the Settings window: a tab view 520 wide with "General" (where the library
// folder is, how large it and its thumbnail cache are, revealing the library and clearing the
// cache) and "Editing" (lens correction for RAW photos not edited yet, the editor's background).
// The two editing preferences are stored settings, written as soon as a control changes. Sizes
// are measured in the background each time the General tab is shown; the walks never follow a
// symbolic link, and clearing the cache removes a link as a link.
#pragma once

#include <QTabWidget>
#include <QWidget>

// moc reads only the class declarations; the standard headers are beyond its parser.
#ifndef Q_MOC_RUN
#include <cstdint>
#include <filesystem>
#endif

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

namespace kestrune {

class GeneralSettings : public QWidget {
    Q_OBJECT

public:
    explicit GeneralSettings(QWidget* parent = nullptr);

    using QWidget::size;
    /// The sum of the logical sizes of the regular files below `folder`, hidden ones included;
    /// symbolic links are neither followed nor counted. 0 when the folder cannot be read.
    static std::int64_t size(const std::filesystem::path& folder);
    /// Removes every item directly inside `folder` (a folder with its content, a link as the
    /// link); an item that cannot be removed is skipped. The folder itself stays.
    static void clear(const std::filesystem::path& folder);
    /// A byte count as the rows show it (decimal units).
    static QString formatted(std::int64_t bytes);

    /// Starts measuring both folders in the background and returns at once; each measurement
    /// sets both sizes when it ends, so the last to end wins.
    void measure();
    /// "Clear Thumbnail Cache": the cache's files go, then the folders are measured again.
    void clearThumbnailCache();
    /// "Show Library in File Manager".
    void showLibrary();

    std::int64_t cacheSize() const { return cacheSize_; }
    std::int64_t librarySize() const { return librarySize_; }
    /// How many measurements were started and have ended.
    int measurementsStarted() const { return started_; }
    int measurementsEnded() const { return ended_; }

    QLabel* pathLabel() const { return path_; }
    QLabel* librarySizeLabel() const { return librarySizeLabel_; }
    QLabel* cacheSizeLabel() const { return cacheSizeLabel_; }
    QPushButton* showButton() const { return show_; }
    QPushButton* clearButton() const { return clear_; }

signals:
    /// A measurement ended and set both sizes.
    void measured();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void setSizes(std::int64_t cache, std::int64_t library);
    void elidePath();

    std::int64_t cacheSize_ = 0;
    std::int64_t librarySize_ = 0;
    int started_ = 0;
    int ended_ = 0;
    QString fullPath_;
    QLabel* path_ = nullptr;
    QLabel* librarySizeLabel_ = nullptr;
    QLabel* cacheSizeLabel_ = nullptr;
    QPushButton* show_ = nullptr;
    QPushButton* clear_ = nullptr;
};

class EditingSettings : public QWidget {
    Q_OBJECT

public:
    static constexpr const char* lensCorrectionKey = "raw.lensCorrection";
    static constexpr const char* backgroundKey = "editor.neutralBackground";

    explicit EditingSettings(QWidget* parent = nullptr);

    /// The stored lens-correction choice: a Boolean, or the text "true" or "false" an INI file
    /// gives back; true for anything else or nothing.
    static bool lensCorrection();
    /// The stored background: 0 (match the appearance), 1 (dark grey) or 2 (light grey); 0 for
    /// anything else or nothing.
    static int background();

    QCheckBox* lensCorrectionToggle() const { return lensCorrection_; }
    QComboBox* backgroundPicker() const { return background_; }

private:
    QCheckBox* lensCorrection_ = nullptr;
    QComboBox* background_ = nullptr;
};

class SettingsView : public QTabWidget {
    Q_OBJECT

public:
    static constexpr int tabWidth = 520;

    explicit SettingsView(QWidget* parent = nullptr);

    /// Puts a Settings view into the Settings window while a catalog is open, and takes it out
    /// (the window stays empty) while none is.
    static void fill(QWidget* window, bool catalogOpen);
    /// The view the window holds, if any.
    static SettingsView* of(QWidget* window);

    GeneralSettings* general() const { return general_; }
    EditingSettings* editing() const { return editing_; }

private:
    GeneralSettings* general_ = nullptr;
    EditingSettings* editing_ = nullptr;
};

} // namespace kestrune
