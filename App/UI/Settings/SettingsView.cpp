/*
 * Builds the two settings tabs and keeps them in step with the disk and the stored preferences.
 * SettingsView::fill() adds or deletes the whole view as a catalog opens or closes. Showing the
 * General tab starts measure(), which launches a coroutine that walks both folders in the
 * background and reports to a callback that updates the labels. The Editing tab loads its controls
 * from QSettings and writes each change straight back. A view can be deleted while a walk is
 * running, so the coroutine and its callback reach it only through a QPointer.
 */
#include "UI/Settings/SettingsView.hpp"

#include "Library/LibraryPaths.hpp"
#include "Platform/Background.hpp"
#include "UI/Common/Reveal.hpp"
#include "UI/Common/Symbols.hpp"
#include "UI/Common/TextStyles.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>

#include <QCoroFuture>
#include <QCoroTask>

#include <algorithm>
#include <functional>
#include <system_error>
#include <utility>

namespace kestrune {

namespace fs = std::filesystem;

namespace {

// One group of the grouped form: rows on a rounded panel, with a caption below it.
struct Section {
    QFrame* panel = nullptr;
    // The layout installed on panel, and deleted with it.
    QFormLayout* rows = nullptr;
};

// Adds a panel to the column, under a headline if a header is given. The returned struct only
// carries pointers; the widgets belong to the page that holds the column.
Section addSection(QVBoxLayout* column, const QString& header = {})
{
    if (!header.isEmpty()) {
        auto* title = new QLabel(header);
        applyTextStyle(title, TextStyle::headline);
        column->addWidget(title);
    }
    Section section;
    section.panel = new QFrame;
    section.panel->setObjectName(QStringLiteral("settingsSection"));
    section.panel->setFrameShape(QFrame::StyledPanel);
    // Without the fill, the Base role set next would not be painted behind the rows.
    section.panel->setAutoFillBackground(true);
    section.panel->setBackgroundRole(QPalette::Base);
    section.rows = new QFormLayout(section.panel);
    section.rows->setContentsMargins(12, 10, 12, 10);
    section.rows->setVerticalSpacing(10);
    section.rows->setLabelAlignment(Qt::AlignLeft | Qt::AlignTop);
    section.rows->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    column->addWidget(section.panel);
    return section;
}

// A button at its natural width at the leading edge of a row of its own.
QWidget* leading(QPushButton* button)
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(button);
    // The stretch takes the spare width, which would otherwise widen the button.
    layout->addStretch(1);
    return row;
}

QLabel* addFooter(QVBoxLayout* column, const QString& text)
{
    auto* footer = new QLabel(text);
    footer->setObjectName(QStringLiteral("footer"));
    footer->setWordWrap(true);
    footer->setContentsMargins(4, 0, 4, 0);
    applyTextStyle(footer, TextStyle::caption, LabelColor::secondary);
    column->addWidget(footer);
    column->addSpacing(12);
    return footer;
}

QVBoxLayout* formColumn(QWidget* page)
{
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(20, 18, 20, 18);
    column->setSpacing(6);
    return column;
}

// Starts at once and runs on after the caller drops the returned task. The parameters are taken by
// value, so they live in the coroutine's frame across the await; references to the caller's
// temporaries would dangle by then.
QCoro::Task<> runMeasurement(QPointer<GeneralSettings> view, fs::path cache, fs::path library,
                             std::function<void(std::int64_t, std::int64_t)> done)
{
    try {
        // The future is named before it is awaited: GCC mishandles a lambda temporary inside the
        // awaited expression.
        QFuture<std::pair<std::int64_t, std::int64_t>> walking = runInBackground([cache, library] {
            return std::pair{GeneralSettings::size(cache), GeneralSettings::size(library)};
        });
        // Execution returns to the caller here until the walk has ended. The view may be deleted
        // meanwhile, so the pointer is tested again before done is called.
        const auto sizes = co_await walking;
        if (view)
            done(sizes.first, sizes.second);
    } catch (...) {
        // A walk that could not run leaves the sizes as they were.
        if (view)
            done(-1, -1);
    }
}

} // namespace

// MARK: General

GeneralSettings::GeneralSettings(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("generalSettings"));
    QVBoxLayout* column = formColumn(this);

    Section library = addSection(column);
    auto* value = new QWidget;
    auto* lines = new QVBoxLayout(value);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(4);
    path_ = new QLabel;
    path_->setObjectName(QStringLiteral("libraryPath"));
    path_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The label ignores its text's width, so a long path cannot push the form wider. The layout
    // decides the width and elidePath() fits the text to it.
    path_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    librarySizeLabel_ = new QLabel;
    librarySizeLabel_->setObjectName(QStringLiteral("librarySize"));
    applyTextStyle(librarySizeLabel_, TextStyle::caption, LabelColor::secondary);
    lines->addWidget(path_);
    lines->addWidget(librarySizeLabel_);
    library.rows->addRow(tr("Library"), value);
    show_ = new QPushButton(tr("Show Library in File Manager"));
    show_->setObjectName(QStringLiteral("showLibrary"));
    connect(show_, &QPushButton::clicked, this, [this] {
        // Exceptions are stopped here because Qt does not support throwing out of a slot into its
        // event loop.
        try {
            showLibrary();
        } catch (...) {
        }
    });
    library.rows->addRow(leading(show_));
    addFooter(column,
              tr("Imported photos are copied into the library, so your originals stay safe even if a card or folder "
                 "is removed."));

    Section cache = addSection(column);
    cacheSizeLabel_ = new QLabel;
    cacheSizeLabel_->setObjectName(QStringLiteral("cacheSize"));
    cache.rows->addRow(tr("Thumbnail Cache"), cacheSizeLabel_);
    clear_ = new QPushButton(tr("Clear Thumbnail Cache"));
    clear_->setObjectName(QStringLiteral("clearThumbnailCache"));
    connect(clear_, &QPushButton::clicked, this, [this] {
        try {
            clearThumbnailCache();
        } catch (...) {
        }
    });
    cache.rows->addRow(leading(clear_));
    addFooter(column, tr("Thumbnails are made again as you browse."));
    column->addStretch(1);

    // The labels exist by now, as elidePath() and setSizes() require. Both sizes read zero until
    // the first measurement ends.
    fullPath_ = QString::fromStdString(LibraryPaths::root().string());
    path_->setToolTip(fullPath_);
    elidePath();
    setSizes(0, 0);
}

// Walks the tree and adds up file sizes. If the walk fails partway, the sum so far is returned.
// Files of 100 and 200 bytes beside a link to a third give 300.
std::int64_t GeneralSettings::size(const fs::path& folder)
{
    std::error_code error;
    // Links are not followed: a link to a folder elsewhere adds nothing, nor does a link itself.
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
    if (error)
        return 0;
    std::int64_t total = 0;
    for (const fs::recursive_directory_iterator end; it != end; it.increment(error)) {
        if (error)
            break;
        // Kept apart from the walk's own error, so a file that vanishes or cannot be read is
        // skipped and the walk goes on.
        std::error_code ignored;
        // symlink_status() describes the link itself, so a link to a file is not taken for a
        // regular file.
        const fs::file_status status = it->symlink_status(ignored);
        if (!fs::is_regular_file(status))
            continue;
        // On failure file_size() returns the largest uintmax_t, so the value is added only when no
        // error was set.
        const std::uintmax_t bytes = it->file_size(ignored);
        if (!ignored)
            total += static_cast<std::int64_t>(bytes);
    }
    return total;
}

void GeneralSettings::clear(const fs::path& folder)
{
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error)
        return;
    // The entries are listed before anything is removed, so the iterator does not run over a
    // folder that is changing. If listing stops early, the entries found so far are still removed.
    std::vector<fs::path> items;
    for (const fs::directory_iterator end; it != end; it.increment(error)) {
        if (error)
            break;
        items.push_back(it->path());
    }
    for (const fs::path& item : items) {
        // A fresh error code for each item: one that cannot be removed does not stop the rest.
        std::error_code skipped;
        // A link goes as the link: never what it points to.
        if (fs::is_symlink(fs::symlink_status(item, skipped)))
            fs::remove(item, skipped);
        else
            fs::remove_all(item, skipped);
    }
}

QString GeneralSettings::formatted(std::int64_t bytes)
{
    return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

void GeneralSettings::measure()
{
    // Nothing cancels an earlier walk, so several can be under way. While the view lives, started_
    // minus ended_ is the number still running.
    ++started_;
    QPointer<GeneralSettings> self(this);
    // The callback takes its two numbers in the order of these folders: the cache first, then the
    // library.
    runMeasurement(self, LibraryPaths::thumbnails(), LibraryPaths::root(),
                   [self](std::int64_t cache, std::int64_t library) {
                       if (!self)
                           return;
                       // A walk that failed arrives as -1 and -1. The sizes then stay as they are,
                       // but the walk still counts as ended and measured() is still emitted.
                       ++self->ended_;
                       if (cache >= 0)
                           self->setSizes(cache, library);
                       emit self->measured();
                   });
}

void GeneralSettings::clearThumbnailCache()
{
    // The removal finishes before the walk starts, so the new sizes reflect the emptied cache.
    clear(LibraryPaths::thumbnails());
    measure();
}

void GeneralSettings::showLibrary()
{
    reveal::showInFileManager(QString::fromStdString(LibraryPaths::root().string()));
}

void GeneralSettings::setSizes(std::int64_t cache, std::int64_t library)
{
    cacheSize_ = cache;
    librarySize_ = library;
    cacheSizeLabel_->setText(formatted(cache));
    librarySizeLabel_->setText(formatted(library));
}

// Shortens from fullPath_ and not from the label's text, so widening the window brings back the
// characters cut earlier. The floor of 40 pixels covers a label that has little or no width yet.
void GeneralSettings::elidePath()
{
    // One line, shortened in the middle when it does not fit.
    const int room = std::max(40, path_->width());
    path_->setText(path_->fontMetrics().elidedText(fullPath_, Qt::ElideMiddle, room));
}

void GeneralSettings::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Each time the tab comes on screen; the window goes on while the folders are walked.
    fullPath_ = QString::fromStdString(LibraryPaths::root().string());
    path_->setToolTip(fullPath_);
    elidePath();
    measure();
}

void GeneralSettings::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    elidePath();
}

// MARK: Editing

bool EditingSettings::lensCorrection()
{
    // A stored Boolean may come back as text once the settings are read from an INI file, hence
    // the two checks.
    const QVariant value = QSettings().value(QLatin1String(lensCorrectionKey));
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    // The comparison is exact: "false" turns the correction off, while "False" or a missing value
    // leaves it on.
    if (value.typeId() == QMetaType::QString && value.toString() == QLatin1String("false"))
        return false;
    return true;
}

int EditingSettings::background()
{
    bool ok = false;
    // Text that is no number clears ok and gives 0, as does a number out of range such as 3.
    const int value = QSettings().value(QLatin1String(backgroundKey), 0).toInt(&ok);
    return ok && value >= 0 && value <= 2 ? value : 0;
}

EditingSettings::EditingSettings(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("editingSettings"));
    QVBoxLayout* column = formColumn(this);

    Section lens = addSection(column);
    lensCorrection_ = new QCheckBox(tr("Correct lens distortion in RAW photos"));
    lensCorrection_->setObjectName(QStringLiteral("lensCorrection"));
    // Set before the signal is connected, so that showing the current state writes nothing and an
    // unset preference stays unset.
    lensCorrection_->setChecked(lensCorrection());
    connect(lensCorrection_, &QCheckBox::toggled, this,
            [](bool on) { QSettings().setValue(QLatin1String(lensCorrectionKey), on); });
    lens.rows->addRow(lensCorrection_);
    addFooter(column, tr("Used for RAW photos you have not edited yet. You can change it for each photo in Adjust."));

    Section editor = addSection(column, tr("Editor"));
    background_ = new QComboBox;
    background_->setObjectName(QStringLiteral("background"));
    background_->addItem(tr("Match Appearance"), 0);
    background_->addItem(tr("Dark Gray"), 1);
    background_->addItem(tr("Light Gray"), 2);
    // The stored value serves as the index, which works because each item's data equals its
    // position. Reordering the items would need a lookup by data here. As above, the signal is
    // connected afterwards.
    background_->setCurrentIndex(background());
    connect(background_, &QComboBox::currentIndexChanged, this, [this](int index) {
        // The index is -1 when the box has no current item, and then nothing is stored.
        if (index >= 0)
            QSettings().setValue(QLatin1String(backgroundKey), background_->itemData(index).toInt());
    });
    editor.rows->addRow(tr("Background"), background_);
    column->addStretch(1);
}

// MARK: The tab view

SettingsView::SettingsView(QWidget* parent) : QTabWidget(parent)
{
    setObjectName(QStringLiteral("settingsView"));
    setFixedWidth(tabWidth);
    setDocumentMode(true);
    general_ = new GeneralSettings;
    editing_ = new EditingSettings;
    addTab(general_, Symbols::icon(QStringLiteral("gearshape")), tr("General"));
    addTab(editing_, Symbols::icon(QStringLiteral("slider.horizontal.3")), tr("Editing"));
}

SettingsView* SettingsView::of(QWidget* window)
{
    // Looks at direct children only, which is where fill() puts the view.
    return window ? window->findChild<SettingsView*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

// Can be called repeatedly: a view is added only if there is none and deleted only if there is
// one, so the window never gains a second.
void SettingsView::fill(QWidget* window, bool catalogOpen)
{
    if (!window)
        return;
    auto* layout = qobject_cast<QVBoxLayout*>(window->layout());
    if (!layout) {
        layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        // Ties the window to its content's size hint, so it follows the view's size and cannot be
        // resized by hand.
        layout->setSizeConstraint(QLayout::SetFixedSize);
    }
    SettingsView* view = of(window);
    // Deletion is immediate, so of() finds no view straight afterwards. A walk still running then
    // finds its QPointer null and drops its result.
    if (catalogOpen && !view)
        layout->addWidget(new SettingsView(window));
    else if (!catalogOpen && view)
        delete view;
}

} // namespace kestrune
