// The export sheet: the user sets format, quality, size, colour profile, metadata and file names
// (stored settings that carry into the next sheet), starts an export into a chosen folder or into
// the Photos library, follows its progress and reads its result. A window-modal dialog over the
// main window, opened with open().
//
// A run exports one photo at a time on the pool, awaited by a coroutine on the main thread. Its
// state lives in an object of its own; the sheet is reached only through a guarded pointer after
// every wait, so a sheet closed under a run never receives its results. Closing the sheet or
// pressing Escape while a run goes counts as Cancel: the photo in flight finishes and counts,
// then the result page shows.
#pragma once

#include "Export/ExportFormat.hpp"
#include "Export/ExportMetadata.hpp"
#include "Export/ExportOptions.hpp"

#include <QDialog>
#include <QPointer>
#include <QString>
#include <QStringList>

// moc reads only the class declarations; the standard headers are beyond its parser.
#ifndef Q_MOC_RUN
#include "Platform/Uuid.hpp"
#include <QCoroTask>
#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>
#endif

class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSettings;
class QSlider;
class QStackedWidget;
class QWidget;

namespace kestrune {

class AppModel;
class CatalogContext;

class ExportSheet : public QDialog {
    Q_OBJECT

public:
    /// The seven stored settings, with their keys and defaults.
    struct Settings {
        ExportFormat format = ExportFormat::jpeg;
        double quality = 0.9;
        /// Long edge in pixels; 0 means full size.
        int sizeChoice = 0;
        bool displayP3 = false;
        ExportMetadata metadata = ExportMetadata::all;
        bool useSequence = false;
        QString prefix;

        /// Reads the keys; an unknown or malformed value reads as its default, a non-finite
        /// quality as 0.9, a size of 0 or less as full size; booleans count only as true/false.
        static Settings load(const QSettings& settings);
    };

    /// Adds written files to the desktop's photo library. Given to the sheet; without one,
    /// "Save to Photos" is unavailable.
    class PhotosAdder {
    public:
        virtual ~PhotosAdder() = default;
        /// Whether files may be added (asks the user when that is not decided yet).
        virtual QCoro::Task<bool> allowed() = 0;
        /// Adds one file as a new photo: nothing on success, else the error's description.
        virtual QCoro::Task<std::optional<QString>> add(std::filesystem::path file) = 0;
    };

    /// The size choices in picker order (0 is "Full Size").
    static constexpr std::array<int, 6> sizes{0, 4096, 3072, 2048, 1600, 1080};
    /// "Medium" below 0.7, "High" below 0.85, "Very High" below 0.97, else "Maximum".
    static QString qualityText(double quality);
    /// "Full Size" or "%lld px long edge".
    static QString sizeTitle(int size);

    ExportSheet(AppModel& model, CatalogContext* context, std::vector<Uuid> photoIDs, QWidget* parent = nullptr,
                std::shared_ptr<PhotosAdder> photosAdder = {});
    ~ExportSheet() override;

    /// The distinct identifiers in the order given (a repeated one counts at its first place).
    const std::vector<Uuid>& photoIDs() const { return photoIDs_; }
    Settings settings() const { return settings_; }

    /// The folder chooser (Qt's own dialog, window-modal); a chosen folder starts a run.
    void chooseFolder();
    /// Starts a run into `folder`; returns at once. Nothing happens when the open edit cannot be
    /// saved or a run is going.
    void start(const std::filesystem::path& folder);
    /// Exports into a fresh temporary folder and adds each file to the photo library.
    void saveToPhotos();
    /// Cancel while running: no further photo starts.
    void cancel();

    bool running() const { return running_; }
    int done() const { return done_; }
    const QStringList& failures() const { return failures_; }
    const std::vector<std::filesystem::path>& exported() const { return exported_; }
    bool finished() const { return finished_; }
    bool toPhotos() const { return toPhotos_; }

    /// The widgets tests drive.
    QComboBox* formatPicker() const { return formatPicker_; }
    QSlider* qualitySlider() const { return qualitySlider_; }
    QComboBox* sizePicker() const { return sizePicker_; }
    QComboBox* profilePicker() const { return profilePicker_; }
    QComboBox* metadataPicker() const { return metadataPicker_; }
    QComboBox* namePicker() const { return namePicker_; }
    QLineEdit* prefixField() const { return prefixField_; }
    QPushButton* cancelButton() const { return cancelButton_; }
    QPushButton* photosButton() const { return photosButton_; }
    QPushButton* exportButton() const { return exportButton_; }
    QPushButton* revealButton() const { return revealButton_; }
    QPushButton* doneButton() const { return doneButton_; }
    QWidget* form() const { return form_; }
    bool qualityRowVisible() const;
    bool prefixRowVisible() const;
    QString countText() const;
    /// The bar's "%lld of %lld" while running.
    QString progressText() const;
    QString headline() const;
    QString failureText() const;
    QString resultSymbol() const { return resultSymbol_; }

public slots:
    /// Escape and the window's close button: Cancel while running (the sheet stays), else close.
    void reject() override;

signals:
    /// After every photo of a run.
    void progressed(int done);
    /// The result page is showing.
    void runFinished();

private:
    struct Run;
    friend struct Run;
    static QCoro::Task<> loop(std::shared_ptr<Run> run, QPointer<ExportSheet> sheet);
    QCoro::Task<> askAndSaveToPhotos();

    void buildForm();
    void buildResult();
    void store(const char* key, const QVariant& value);
    void refreshForm();
    void refreshBar();
    void showResult();
    void runProgressed(int done, const QStringList& failures, const std::vector<std::filesystem::path>& exported);
    void runEnded(const QStringList& failures, const std::vector<std::filesystem::path>& exported);

    AppModel& model_;
    QPointer<CatalogContext> context_;
    std::vector<Uuid> photoIDs_;
    std::shared_ptr<PhotosAdder> photosAdder_;
    Settings settings_;

    bool running_ = false;
    int done_ = 0;
    QStringList failures_;
    std::vector<std::filesystem::path> exported_;
    bool finished_ = false;
    bool toPhotos_ = false;
    bool askingPhotos_ = false;
    std::shared_ptr<Run> run_;
    QString resultSymbol_;

    QStackedWidget* pages_ = nullptr;
    QWidget* form_ = nullptr;
    QFormLayout* formLayout_ = nullptr;
    QComboBox* formatPicker_ = nullptr;
    QSlider* qualitySlider_ = nullptr;
    QLabel* qualityLabel_ = nullptr;
    QWidget* qualityRow_ = nullptr;
    QComboBox* sizePicker_ = nullptr;
    QComboBox* profilePicker_ = nullptr;
    QComboBox* metadataPicker_ = nullptr;
    QComboBox* namePicker_ = nullptr;
    QLineEdit* prefixField_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* progressText_ = nullptr;
    QLabel* countLabel_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    QPushButton* photosButton_ = nullptr;
    QPushButton* exportButton_ = nullptr;
    QLabel* symbolLabel_ = nullptr;
    QLabel* headlineLabel_ = nullptr;
    QLabel* failuresLabel_ = nullptr;
    QPushButton* revealButton_ = nullptr;
    QPushButton* doneButton_ = nullptr;
};

} // namespace kestrune
