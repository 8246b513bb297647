/*
 * Shows the export form, renders the photos one after another in the background and then shows
 * what came of it. The user's choices go to QSettings as they are made and are copied into a Run
 * when an export begins. Both ways of exporting end in start(), which builds the jobs and launches
 * the coroutine loop(). The Run is shared between sheet and coroutine, so the loop can finish its
 * photo and tidy up after the sheet is gone. A finished sheet keeps its result page and does not
 * start again.
 */
#include "UI/Export/ExportSheet.hpp"

#include "AppModel/AppModel.hpp"
#include "AppModel/CountText.hpp"
#include "Export/ExportJob.hpp"
#include "Export/Exporter.hpp"
#include "Imaging/EditSession.hpp"
#include "Imaging/PhotoRef.hpp"
#include "Library/CatalogContext.hpp"
#include "Model/Photo.hpp"
#include "Platform/Background.hpp"
#include "UI/Common/Reveal.hpp"
#include "UI/Common/Symbols.hpp"
#include "UI/Common/TextStyles.hpp"

#include <QComboBox>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <QCoroFuture>

#include <algorithm>
#include <climits>
#include <cmath>
#include <unordered_set>

namespace kestrune {

namespace fs = std::filesystem;

namespace {

constexpr const char* formatKey = "export.format";
constexpr const char* qualityKey = "export.quality";
constexpr const char* sizeKey = "export.size";
constexpr const char* p3Key = "export.p3";
constexpr const char* metadataKey = "export.metadata";
constexpr const char* sequenceKey = "export.useSequence";
constexpr const char* prefixKey = "export.prefix";

// The quality slider's steps over 0.5…1.
constexpr int qualitySteps = 1000;

// Takes a real boolean or the texts "true" and "false", because QSettings hands values back as
// strings from text-based stores. Anything else, such as a number or a missing value, gives the
// fallback.
bool readBool(const QVariant& value, bool fallback)
{
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    if (value.typeId() == QMetaType::QString) {
        const QString text = value.toString();
        if (text == QLatin1String("true"))
            return true;
        if (text == QLatin1String("false"))
            return false;
    }
    return fallback;
}

QString counted(const char* text, std::int64_t count) { return CountText::translated("ExportSheet", text, {count}); }

/// A folder the run may remove at its end: named "ToPhotos-<UUID>" directly inside the system's
/// temporary folder. Anything else, whatever the sheet's state says, stays.
bool isPhotosFolder(const fs::path& folder)
{
    // The error_code overloads turn a file system error into "not ours" instead of an exception,
    // so in doubt the folder is kept.
    std::error_code ec;
    const fs::path temp = fs::weakly_canonical(fs::temp_directory_path(ec), ec);
    if (ec)
        return false;
    // Both sides are made canonical, so a temporary folder reached through a symbolic link still
    // compares equal. Only the parent is resolved here; the folder's own last component is tested
    // for being a link further down.
    const fs::path parent = fs::weakly_canonical(folder.parent_path(), ec);
    if (ec || parent != temp)
        return false;
    const std::string name = folder.filename().string();
    constexpr std::string_view prefix = "ToPhotos-";
    // A name that is the bare prefix is refused too, so the substr below has at least one
    // character to parse.
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0)
        return false;
    if (fs::is_symlink(folder, ec))
        return false;
    return Uuid::parse(std::string_view(name).substr(prefix.size())).has_value();
}

// What the background step hands back for one photo: a path when the file was written, otherwise
// no path and the text to show.
struct Outcome {
    std::optional<fs::path> written;
    QString error;
};

QLabel* secondaryLabel(const QString& text = {}, bool monospacedDigits = false)
{
    auto* label = new QLabel(text);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, labelColor(LabelColor::secondary, palette));
    label->setPalette(palette);
    if (monospacedDigits) {
        // A fixed-pitch font stands in for monospaced digits.
        QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        // The system's fixed font may have another size, so the label's own point size is carried
        // over.
        font.setPointSizeF(label->font().pointSizeF());
        label->setFont(font);
    }
    return label;
}

} // namespace

// MARK: Settings and texts

ExportSheet::Settings ExportSheet::Settings::load(const QSettings& settings)
{
    Settings s;
    // A missing or unknown format name leaves the default of Settings in place; the metadata level
    // below works the same way.
    if (auto format = exportFormat(settings.value(formatKey).toString().toStdString()))
        s.format = *format;
    bool ok = false;
    const double quality = settings.value(qualityKey).toDouble(&ok);
    // Text such as "nan" or "inf" converts to a double successfully, so finiteness is tested as
    // well. A finite value outside 0.5…1 is kept as it is and only clamped for the slider.
    if (ok && std::isfinite(quality))
        s.quality = quality;
    const qlonglong size = settings.value(sizeKey).toLongLong(&ok);
    // 0 or less is full size: a negative edge would reach the decoder and the scaler.
    if (ok && size > 0)
        s.sizeChoice = static_cast<int>(std::min<qlonglong>(size, INT_MAX));
    s.displayP3 = readBool(settings.value(p3Key), false);
    if (auto level = exportMetadata(settings.value(metadataKey).toString().toStdString()))
        s.metadata = *level;
    s.useSequence = readBool(settings.value(sequenceKey), false);
    const QVariant prefix = settings.value(prefixKey);
    if (prefix.canConvert<QString>())
        s.prefix = prefix.toString();
    return s;
}

QString ExportSheet::qualityText(double quality)
{
    // Each bound belongs to the step above it: 0.7 is already High, 0.85 Very High and 0.97
    // Maximum.
    if (quality < 0.7)
        return tr("Medium");
    if (quality < 0.85)
        return tr("High");
    if (quality < 0.97)
        return tr("Very High");
    return tr("Maximum");
}

QString ExportSheet::sizeTitle(int size) { return size == 0 ? tr("Full Size") : counted("%lld px long edge", size); }

// MARK: The run's own state

struct ExportSheet::Run {
    // Jobs, options and folder are filled in by start() before the loop begins and stay unchanged
    // after that, so later edits in the form cannot alter a run under way.
    std::vector<ExportJob> jobs;
    ExportOptions options;
    fs::path folder;
    bool toPhotos = false;
    /// Set only for a run into Photos whose folder is one the run may remove.
    std::optional<fs::path> removableFolder;
    // Shared ownership, so the adder outlives the sheet for as long as the run still needs it.
    std::shared_ptr<PhotosAdder> adder;
    // Set by the sheet and read by the loop before each photo, so it stops the next photo and not
    // the one in flight.
    bool cancelled = false;
    // Counts photos dealt with, failed ones included.
    int done = 0;
    QStringList failures;
    // Files that succeeded: written ones, or for a run into Photos only those the adder also
    // accepted.
    std::vector<fs::path> exported;
};

// MARK: The sheet

ExportSheet::ExportSheet(AppModel& model, CatalogContext* context, std::vector<Uuid> photoIDs, QWidget* parent,
                         std::shared_ptr<PhotosAdder> photosAdder)
    : QDialog(parent), model_(model), context_(context), photosAdder_(std::move(photosAdder))
{
    // A repeated identifier counts at its first place only.
    std::unordered_set<Uuid> seen;
    for (const Uuid& id : photoIDs)
        if (seen.insert(id).second)
            photoIDs_.push_back(id);
    // Must come before buildForm(), which takes the first value of each control from settings_.
    settings_ = Settings::load(QSettings());

    setObjectName(QStringLiteral("exportSheet"));
    setWindowTitle(tr("Export"));
    setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // 480 wide, as high as the rows the page shows.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    pages_ = new QStackedWidget;
    pages_->setFixedWidth(480);
    layout->addWidget(pages_);
    // The form has to be built first: showResult() addresses the form as page 0 and the result as
    // page 1.
    buildForm();
    buildResult();
    refreshForm();
    refreshBar();
}

ExportSheet::~ExportSheet()
{
    // A run outlives its sheet only to finish the photo in flight.
    if (run_)
        run_->cancelled = true;
}

void ExportSheet::buildForm()
{
    auto* page = new QWidget;
    auto* pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    pageLayout->setSpacing(0);

    form_ = new QFrame;
    form_->setObjectName(QStringLiteral("exportForm"));
    static_cast<QFrame*>(form_)->setFrameShape(QFrame::StyledPanel);
    auto* formOuter = new QVBoxLayout;
    formOuter->setContentsMargins(16, 16, 16, 12);
    formOuter->addWidget(form_);
    formLayout_ = new QFormLayout(form_);
    formLayout_->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);

    formatPicker_ = new QComboBox;
    for (ExportFormat format : allExportFormats)
        formatPicker_->addItem(title(format),
                               QString::fromUtf8(rawValue(format).data(), qsizetype(rawValue(format).size())));
    // Entries are added in the order of allExportFormats, so a row number is also an index into
    // that array, here and in the handler below.
    formatPicker_->setCurrentIndex(
        int(std::find(allExportFormats.begin(), allExportFormats.end(), settings_.format) - allExportFormats.begin()));
    // QComboBox emits activated only for the user's choice, so the setCurrentIndex() above writes
    // nothing to the settings.
    connect(formatPicker_, &QComboBox::activated, this, [this](int index) {
        settings_.format = allExportFormats[std::size_t(index)];
        store(formatKey, formatPicker_->itemData(index));
        refreshForm();
    });
    formLayout_->addRow(tr("Format"), formatPicker_);

    qualityRow_ = new QWidget;
    auto* qualityLayout = new QHBoxLayout(qualityRow_);
    qualityLayout->setContentsMargins(0, 0, 0, 0);
    qualitySlider_ = new QSlider(Qt::Horizontal);
    qualitySlider_->setRange(0, qualitySteps);
    // Maps 0.5…1 onto 0…1000: a quality of 0.9 gives (0.9 - 0.5) * 2 = 0.8, step 800. A stored 0.3
    // shows as step 0, yet settings_.quality stays 0.3 until the slider is moved.
    qualitySlider_->setValue(int(std::lround(std::clamp((settings_.quality - 0.5) * 2.0, 0.0, 1.0) * qualitySteps)));
    qualityLabel_ = secondaryLabel(qualityText(settings_.quality), true);
    qualityLabel_->setFixedWidth(64);
    qualityLabel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    qualityLayout->addWidget(qualitySlider_, 1);
    qualityLayout->addWidget(qualityLabel_);
    // Only the user's moves write: showing the stored value changes nothing.
    connect(qualitySlider_, &QSlider::actionTriggered, this, [this] {
        // Qt emits actionTriggered before the slider's value has taken on the new position.
        // Reading it directly would store the previous value, so the work is queued until the
        // event loop runs again; having the sheet as context drops the call if the sheet goes
        // first.
        QMetaObject::invokeMethod(
            this,
            [this] {
                // The reverse of the mapping above: step 800 gives 0.5 + 0.5 * 0.8 = 0.9.
                settings_.quality = 0.5 + 0.5 * double(qualitySlider_->value()) / qualitySteps;
                store(qualityKey, settings_.quality);
                qualityLabel_->setText(qualityText(settings_.quality));
            },
            Qt::QueuedConnection);
    });
    formLayout_->addRow(tr("Quality"), qualityRow_);

    sizePicker_ = new QComboBox;
    for (int size : sizes)
        sizePicker_->addItem(sizeTitle(size), size);
    // A stored size that is not on the list gets an entry of its own, so the picker shows the edge
    // that will really be used and the lookup below finds a row.
    if (sizePicker_->findData(settings_.sizeChoice) < 0)
        sizePicker_->addItem(sizeTitle(settings_.sizeChoice), settings_.sizeChoice);
    sizePicker_->setCurrentIndex(sizePicker_->findData(settings_.sizeChoice));
    connect(sizePicker_, &QComboBox::activated, this, [this](int index) {
        settings_.sizeChoice = sizePicker_->itemData(index).toInt();
        store(sizeKey, settings_.sizeChoice);
    });
    formLayout_->addRow(tr("Size"), sizePicker_);

    profilePicker_ = new QComboBox;
    profilePicker_->addItem(tr("sRGB"), false);
    profilePicker_->addItem(tr("Display P3"), true);
    profilePicker_->setCurrentIndex(settings_.displayP3 ? 1 : 0);
    connect(profilePicker_, &QComboBox::activated, this, [this](int index) {
        settings_.displayP3 = index == 1;
        store(p3Key, settings_.displayP3);
    });
    formLayout_->addRow(tr("Color Profile"), profilePicker_);

    metadataPicker_ = new QComboBox;
    for (ExportMetadata level : allExportMetadata)
        metadataPicker_->addItem(title(level),
                                 QString::fromUtf8(rawValue(level).data(), qsizetype(rawValue(level).size())));
    metadataPicker_->setCurrentIndex(int(
        std::find(allExportMetadata.begin(), allExportMetadata.end(), settings_.metadata) - allExportMetadata.begin()));
    connect(metadataPicker_, &QComboBox::activated, this, [this](int index) {
        settings_.metadata = allExportMetadata[std::size_t(index)];
        store(metadataKey, metadataPicker_->itemData(index));
    });
    formLayout_->addRow(tr("Metadata"), metadataPicker_);

    namePicker_ = new QComboBox;
    namePicker_->addItem(tr("Use File Name"), false);
    namePicker_->addItem(tr("Sequential"), true);
    namePicker_->setCurrentIndex(settings_.useSequence ? 1 : 0);
    connect(namePicker_, &QComboBox::activated, this, [this](int index) {
        settings_.useSequence = index == 1;
        store(sequenceKey, settings_.useSequence);
        refreshForm();
    });
    formLayout_->addRow(tr("File Name"), namePicker_);

    prefixField_ = new QLineEdit(settings_.prefix);
    prefixField_->setPlaceholderText(tr("Trip"));
    // textEdited fires for the user's typing and not for setText(), so only real edits are stored.
    connect(prefixField_, &QLineEdit::textEdited, this, [this](const QString& text) {
        settings_.prefix = text;
        store(prefixKey, text);
    });
    formLayout_->addRow(tr("Name"), prefixField_);

    pageLayout->addLayout(formOuter);
    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    pageLayout->addWidget(divider);

    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(16, 16, 16, 16);
    progress_ = new QProgressBar;
    progress_->setFixedWidth(200);
    progress_->setTextVisible(false);
    progressText_ = secondaryLabel({}, true);
    countLabel_ = secondaryLabel();
    bar->addWidget(progress_);
    bar->addWidget(progressText_);
    bar->addWidget(countLabel_);
    bar->addStretch(1);
    cancelButton_ = new QPushButton(tr("Cancel"));
    // In a dialog, push buttons are auto-default and would take over Return when focused;
    // switching that off here and for Photos leaves Return with the Export button.
    cancelButton_->setAutoDefault(false);
    photosButton_ = new QPushButton(tr("Save to Photos"));
    photosButton_->setAutoDefault(false);
    exportButton_ = new QPushButton(tr("Export…"));
    exportButton_->setDefault(true);
    bar->addWidget(cancelButton_);
    bar->addWidget(photosButton_);
    bar->addWidget(exportButton_);
    // reject() decides by state: during a run this button stops the run, otherwise it closes the
    // sheet.
    connect(cancelButton_, &QPushButton::clicked, this, &ExportSheet::reject);
    connect(photosButton_, &QPushButton::clicked, this, &ExportSheet::saveToPhotos);
    connect(exportButton_, &QPushButton::clicked, this, &ExportSheet::chooseFolder);
    pageLayout->addLayout(bar);
    pages_->addWidget(page);
}

void ExportSheet::buildResult()
{
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(28, 28, 28, 28);
    layout->setSpacing(14);
    symbolLabel_ = new QLabel;
    symbolLabel_->setAlignment(Qt::AlignCenter);
    headlineLabel_ = new QLabel;
    headlineLabel_->setFont(textFont(TextStyle::headline, headlineLabel_->font()));
    headlineLabel_->setAlignment(Qt::AlignCenter);
    failuresLabel_ = secondaryLabel();
    failuresLabel_->setFont(textFont(TextStyle::callout, failuresLabel_->font()));
    failuresLabel_->setAlignment(Qt::AlignCenter);
    failuresLabel_->setWordWrap(true);
    // The text holds file names and error messages; as plain text, a name containing "<b>" is
    // shown literally instead of being read as markup.
    failuresLabel_->setTextFormat(Qt::PlainText);
    // Caps the list at six lines so that many failures cannot stretch the sheet; what goes beyond
    // that is cut off.
    failuresLabel_->setMaximumHeight(QFontMetrics(failuresLabel_->font()).lineSpacing() * 6);
    layout->addStretch(1);
    layout->addWidget(symbolLabel_);
    layout->addWidget(headlineLabel_);
    layout->addWidget(failuresLabel_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    revealButton_ = new QPushButton(tr("Show in File Manager"));
    revealButton_->setAutoDefault(false);
    doneButton_ = new QPushButton(tr("Done"));
    buttons->addWidget(revealButton_);
    buttons->addWidget(doneButton_);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    layout->addStretch(1);
    // The paths are read at the click, since exported_ is still empty when this page is built.
    connect(revealButton_, &QPushButton::clicked, this, [this] {
        QStringList paths;
        for (const fs::path& file : exported_)
            paths << QString::fromStdString(file.string());
        reveal::showInFileManager(paths);
    });
    connect(doneButton_, &QPushButton::clicked, this, &ExportSheet::accept);
    // Only the page showing sizes the sheet.
    page->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    pages_->addWidget(page);
}

void ExportSheet::store(const char* key, const QVariant& value) { QSettings().setValue(QLatin1String(key), value); }

void ExportSheet::refreshForm()
{
    // Hiding a row does not reset its setting: a prefix typed earlier is back when Sequential is
    // chosen again.
    formLayout_->setRowVisible(qualityRow_, writesQuality(settings_.format));
    formLayout_->setRowVisible(prefixField_, settings_.useSequence);
}

bool ExportSheet::qualityRowVisible() const { return formLayout_->isRowVisible(qualityRow_); }
bool ExportSheet::prefixRowVisible() const { return formLayout_->isRowVisible(prefixField_); }

QString ExportSheet::countText() const
{
    return photoIDs_.size() == 1 ? tr("1 photo") : counted("%lld photos", std::int64_t(photoIDs_.size()));
}

QString ExportSheet::progressText() const { return progressText_->text(); }

void ExportSheet::refreshBar()
{
    const int total = int(photoIDs_.size());
    form_->setEnabled(!running_);
    progress_->setVisible(running_);
    progressText_->setVisible(running_);
    countLabel_->setVisible(!running_);
    // The maximum is at least 1 because a QProgressBar with the range 0 to 0 shows an endless busy
    // animation.
    progress_->setRange(0, std::max(1, total));
    progress_->setValue(std::min(done_, std::max(1, total)));
    progressText_->setText(CountText::translated("ExportSheet", "%lld of %lld", {done_, total}));
    countLabel_->setText(countText());
    // While the Photos permission is being asked for, running_ is still false, so askingPhotos_ is
    // what keeps both buttons from starting a second run.
    const bool idle = !running_ && !askingPhotos_ && total > 0;
    exportButton_->setEnabled(idle);
    photosButton_->setEnabled(idle && photosAdder_ != nullptr);
    if (!photosAdder_)
        photosButton_->setToolTip(tr("No photo library to save to is available."));
}

QString ExportSheet::headline() const
{
    // Counts successes only, so a run in which everything failed reads "Exported 0 photos" above
    // the list of failures.
    const auto count = std::int64_t(exported_.size());
    if (toPhotos_)
        return count == 1 ? tr("Saved 1 photo to Photos") : counted("Saved %lld photos to Photos", count);
    return count == 1 ? tr("Exported 1 photo") : counted("Exported %lld photos", count);
}

QString ExportSheet::failureText() const { return failures_.join(QLatin1Char('\n')); }

void ExportSheet::showResult()
{
    // Failures alone decide the symbol: a run cancelled without any shows the check mark with the
    // smaller count.
    resultSymbol_ =
        failures_.isEmpty() ? QStringLiteral("checkmark.circle") : QStringLiteral("exclamationmark.triangle");
    symbolLabel_->setPixmap(Symbols::icon(resultSymbol_).pixmap(36, 36));
    headlineLabel_->setText(headline());
    failuresLabel_->setText(failureText());
    failuresLabel_->setVisible(!failures_.isEmpty());
    // After a run into Photos there is nothing to reveal, as the temporary copies are normally
    // removed by then.
    revealButton_->setVisible(!toPhotos_);
    revealButton_->setEnabled(!exported_.empty());
    exportButton_->setDefault(false);
    doneButton_->setDefault(true);
    // The pages swap size policies: the form stops counting and the result page starts to, so
    // adjustSize() below fits the sheet to the result alone.
    pages_->widget(0)->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    pages_->widget(1)->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    pages_->setCurrentIndex(1);
    adjustSize();
}

// MARK: Starting a run

void ExportSheet::chooseFolder()
{
    if (running_ || finished_)
        return;
    // Qt's own dialog, so that the accept label and the title both show; it can make folders.
    auto* dialog = new QFileDialog(this, tr("Choose where to save the exported photos."));
    dialog->setObjectName(QStringLiteral("exportFolderDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setLabelText(QFileDialog::Accept, tr("Export"));
    // The dialog answers long after this method has returned, so the handler checks that the sheet
    // still exists.
    QPointer<ExportSheet> self(this);
    connect(dialog, &QFileDialog::fileSelected, this, [self](const QString& folder) {
        if (!self || folder.isEmpty())
            return;
        // A run from the folder chooser always writes into that folder and never removes it.
        self->toPhotos_ = false;
        self->start(fs::path(folder.toStdString()));
    });
    dialog->open();
}

void ExportSheet::start(const fs::path& folder)
{
    // Tested again although the callers do so too, because a folder dialog or a permission answer
    // arrives later.
    if (running_ || finished_)
        return;
    // The open edit session is saved first, since the jobs below take each photo's recipe from the
    // catalog's objects.
    if (EditSession* session = model_.session())
        if (!session->saveNow())
            return; // the session reports its own failure; the form stays as it was
    QList<Photo*> photos;
    if (context_) {
        try {
            photos = context_->photos(photoIDs_); // in the order of the identifiers
        } catch (...) {
            photos.clear(); // a failed fetch counts as no photos
        }
    }
    auto run = std::make_shared<Run>();
    for (int i = 0; i < photos.size(); ++i) {
        const Photo& photo = *photos[i];
        const std::optional<fs::path> url = fileURL(photo);
        if (!url)
            continue; // skipped; its position is not reused
        // Everything the exporter needs is read from the Photo here, so the background work gets a
        // job and no catalog object. The position i keeps its gaps: if the second of three photos
        // has no file, the jobs carry 0 and 2.
        run->jobs.push_back(ExportJob{*url, photo.isRAW(), photo.recipe(), photo.fileName(), i});
    }
    run->options.format = settings_.format;
    run->options.quality = settings_.quality;
    // Full size leaves longEdge unset rather than passing 0 on.
    if (settings_.sizeChoice > 0)
        run->options.longEdge = settings_.sizeChoice;
    run->options.displayP3 = settings_.displayP3;
    run->options.metadata = settings_.metadata;
    // The prefix is set only for sequential names, so a text left in the hidden field has no
    // effect; an empty one falls back to "Photo".
    if (settings_.useSequence)
        run->options.prefix = settings_.prefix.isEmpty() ? tr("Photo") : settings_.prefix;
    run->folder = folder;
    run->toPhotos = toPhotos_;
    if (toPhotos_ && isPhotosFolder(folder))
        run->removableFolder = folder;
    run->adder = photosAdder_;

    // All of this has to be in place before loop() is called. A QCoro task runs at once up to its
    // first wait, and with no jobs it reaches runEnded() before start() returns.
    running_ = true;
    done_ = 0;
    failures_.clear();
    exported_.clear();
    run_ = run;
    refreshBar();
    loop(std::move(run), QPointer<ExportSheet>(this));
}

QCoro::Task<> ExportSheet::loop(std::shared_ptr<Run> run, QPointer<ExportSheet> sheet)
{
    // Nothing may leave this body: nobody awaits it. The sheet is touched only while it exists.
    try {
        // The coroutine's own shared_ptr keeps the Run alive, so this reference stays valid across
        // the waits even when the sheet is deleted.
        for (const ExportJob& job : run->jobs) {
            if (run->cancelled || !sheet)
                break;
            // The background job is made in a statement of its own: GCC 12 destroys temporaries
            // of a co_await's full expression twice when they hold captures.
            QFuture<Outcome> exporting =
                runInBackground([job, options = run->options, folder = run->folder]() -> Outcome {
                    // Exceptions are turned into an Outcome per photo; one that escaped would
                    // surface at the co_await and end the whole run.
                    try {
                        return Outcome{Exporter::exportJob(job, options, folder), {}};
                    } catch (const Exporter::Failure& failure) {
                        return Outcome{std::nullopt, QString::fromUtf8(failure.what())};
                    } catch (...) {
                        return Outcome{std::nullopt,
                                       QString::fromUtf8(Exporter::Failure(Exporter::Failure::Kind::render).what())};
                    }
                });
            const Outcome outcome = co_await std::move(exporting);
            if (!outcome.written) {
                run->failures << job.fileName + QStringLiteral(": ") + outcome.error;
            } else if (!run->toPhotos) {
                run->exported.push_back(*outcome.written);
            } else {
                // An empty optional means success. It starts out as an error, so a run without an
                // adder records a failure for the photo, and the adder's answer replaces it.
                std::optional<QString> error = tr("No photo library to save to is available.");
                if (run->adder) {
                    std::shared_ptr<PhotosAdder> adder = run->adder;
                    QCoro::Task<std::optional<QString>> adding = adder->add(*outcome.written);
                    error = co_await std::move(adding);
                }
                if (error)
                    run->failures << job.fileName + QStringLiteral(": ") + *error;
                else
                    run->exported.push_back(*outcome.written);
            }
            ++run->done;
            if (sheet)
                sheet->runProgressed(run->done, run->failures, run->exported);
        }
    } catch (...) {
        // A wait that failed ends the run with what it has done.
    }
    // Done before the sheet is looked at and outside the try block, so the temporary folder goes
    // after a cancelled or failed run and after a closed sheet alike.
    if (run->removableFolder) {
        std::error_code ignored;
        fs::remove_all(*run->removableFolder, ignored);
    }
    if (sheet)
        sheet->runEnded(run->failures, run->exported);
}

void ExportSheet::runProgressed(int done, const QStringList& failures, const std::vector<fs::path>& exported)
{
    // The lists arrive complete, not as additions, so the sheet's copies are replaced and match
    // the Run's after each photo.
    done_ = done;
    failures_ = failures;
    exported_ = exported;
    refreshBar();
    emit progressed(done_);
}

void ExportSheet::runEnded(const QStringList& failures, const std::vector<fs::path>& exported)
{
    failures_ = failures;
    exported_ = exported;
    // Both flags change before refreshBar() and showResult() so that these see the final state; no
    // code here clears finished_ again.
    running_ = false;
    finished_ = true;
    refreshBar();
    showResult();
    emit runFinished();
}

void ExportSheet::cancel()
{
    if (running_ && run_)
        run_->cancelled = true;
}

void ExportSheet::reject()
{
    // During a run, Cancel or Escape only asks the loop to stop and the sheet stays open. The
    // photo in flight completes, then runEnded() shows what was done.
    if (running_) {
        cancel();
        return;
    }
    QDialog::reject();
}

// MARK: Saving to Photos

void ExportSheet::saveToPhotos()
{
    if (!photosAdder_ || running_ || finished_ || askingPhotos_ || photoIDs_.empty())
        return;
    // The returned task is dropped, which is why the coroutine catches its exceptions itself.
    askAndSaveToPhotos();
}

QCoro::Task<> ExportSheet::askAndSaveToPhotos()
{
    QPointer<ExportSheet> self(this);
    try {
        // A local owner keeps the adder alive while its answer is awaited, even if the sheet and
        // its photosAdder_ are destroyed meanwhile.
        std::shared_ptr<PhotosAdder> adder = photosAdder_;
        askingPhotos_ = true;
        refreshBar();
        QCoro::Task<bool> asking = adder->allowed();
        const bool allowed = co_await std::move(asking);
        // From here on members are used again, so a sheet closed during the wait must end the
        // coroutine first.
        if (!self)
            co_return;
        askingPhotos_ = false;
        if (!allowed) {
            failures_ = QStringList{tr("Kestrune may not add to your Photos library. You can allow it in System "
                                       "Settings › Privacy & Security › Photos.")};
            // A refusal is shown as a finished run with no photos: toPhotos_ picks the Photos
            // headline and hides the reveal button.
            toPhotos_ = true;
            finished_ = true;
            refreshBar();
            showResult();
            emit runFinished();
            co_return;
        }
        std::error_code ec;
        // The name follows the pattern isPhotosFolder() accepts; with any other one, start() would
        // not mark the folder for removal and it would stay behind.
        const fs::path folder = fs::temp_directory_path(ec) / ("ToPhotos-" + Uuid::random().toString());
        fs::create_directories(folder, ec); // a failure shows as each photo's write failure
        // Must be set before start(), which copies it into the Run and consults it when deciding
        // whether the folder may be removed.
        toPhotos_ = true;
        refreshBar();
        start(folder);
    } catch (...) {
        // If the question itself fails, the form becomes usable again and no result page is shown.
        if (self) {
            self->askingPhotos_ = false;
            self->refreshBar();
        }
    }
}

} // namespace kestrune
