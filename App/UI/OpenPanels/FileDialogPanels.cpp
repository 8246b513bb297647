/*
 * Builds, shows and answers the open panels as Qt file dialogs. present() creates a ChoiceDialog,
 * adds the request's message above Qt's own grid, lists the dialog in dialogs_ and returns as soon
 * as it is open. The answer comes later through the dialog's finished signal, which drops it from
 * the list and hands the chosen paths to the caller's handler. The list holds weak pointers,
 * because a dialog parented to the main window is deleted with that window.
 */
#include "UI/OpenPanels/FileDialogPanels.hpp"

#include "Library/PhotoTypes.hpp"

#include <QDialog>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace kestrune {

namespace {

// A file dialog that, for the photo and folder panels, also accepts chosen folders instead of
// opening them: the plain dialog would step into a folder in the selection.
class ChoiceDialog : public QFileDialog {
public:
    ChoiceDialog(QWidget* parent, OpenPanels::Kind kind) : QFileDialog(parent), kind_(kind) {}

    /// What was chosen, in the order chosen; set once the dialog is accepted.
    const QStringList& chosen() const { return chosen_; }

    // Runs when the user confirms. Existing photos or folders are taken as they are through
    // QDialog::accept(), which skips the step where QFileDialog would enter a selected folder. For
    // folders each entry must be a directory; one plain file sends the selection to QFileDialog's
    // own checks.
    void accept() override
    {
        const QStringList files = selectedFiles();
        if (kind_ != OpenPanels::Kind::looks && !files.isEmpty()) {
            const bool allThere = std::all_of(files.begin(), files.end(), [this](const QString& file) {
                const QFileInfo info(file);
                return info.exists() && (kind_ == OpenPanels::Kind::photos || info.isDir());
            });
            if (allThere) {
                chosen_ = files;
                QDialog::accept();
                return;
            }
        }
        // Set before accept(), because finished is emitted inside that call and its handler reads
        // chosen(). If the dialog refuses the selection and stays open, the result is not
        // Accepted.
        chosen_ = files;
        QFileDialog::accept();
        if (result() == QDialog::Accepted)
            chosen_ = selectedFiles();
    }

private:
    OpenPanels::Kind kind_;
    QStringList chosen_;
};

// The dialog's own grid moved down one row, with the message across the top.
void addMessage(QFileDialog& dialog, const QString& message)
{
    auto* grid = qobject_cast<QGridLayout*>(dialog.layout());
    if (!grid || message.isEmpty())
        return;
    struct Placed {
        QLayoutItem* item;
        int row, column, rows, columns;
    };
    std::vector<Placed> placed;
    // The position is read before takeAt(), which removes the item from the grid. Items are taken
    // from the last to the first and put back in reverse, so their original order is kept; an item
    // from row 2 lands in row 3 and row 0 becomes free.
    while (grid->count() > 0) {
        Placed p{};
        grid->getItemPosition(grid->count() - 1, &p.row, &p.column, &p.rows, &p.columns);
        p.item = grid->takeAt(grid->count() - 1);
        placed.push_back(p);
    }
    const int columns = std::max(1, grid->columnCount());
    for (auto it = placed.rbegin(); it != placed.rend(); ++it)
        grid->addItem(it->item, it->row + 1, it->column, it->rows, it->columns, it->item->alignment());
    auto* label = new QLabel(message, &dialog);
    label->setObjectName(QStringLiteral("panelMessage"));
    label->setWordWrap(true);
    grid->addWidget(label, 0, 0, 1, columns);
}

// Turns jpg and png into "*.jpg *.png", the form a Qt name filter expects between its parentheses.
QString patterns(const std::set<std::string>& extensions)
{
    QStringList list;
    for (const std::string& extension : extensions)
        list << QStringLiteral("*.") + QString::fromStdString(extension);
    return list.join(QLatin1Char(' '));
}

} // namespace

FileDialogPanels::FileDialogPanels(QWidget* window, QObject* parent) : OpenPanels(parent), window_(window) {}

FileDialogPanels::~FileDialogPanels()
{
    for (const QPointer<QFileDialog>& dialog : dialogs_)
        if (dialog) {
            // Disconnected first, so that deleting the dialog cannot run the finished handler,
            // which would change dialogs_ during this loop.
            dialog->disconnect(this);
            delete dialog.data();
        }
}

QStringList FileDialogPanels::nameFilters(Kind kind)
{
    const QString all = tr("All Files (*)");
    switch (kind) {
    case Kind::photos: {
        // A set, so an extension in both lists is offered once and the patterns come out sorted.
        std::set<std::string> extensions = PhotoTypes::imageExtensions();
        extensions.insert(PhotoTypes::rawExtensions().begin(), PhotoTypes::rawExtensions().end());
        return {tr("Photos (%1)").arg(patterns(extensions)), all};
    }
    case Kind::looks: return {tr("LUT Files (*.cube *.png *.tif *.tiff)"), all};
    case Kind::folders: return {};
    }
    return {all};
}

QList<QFileDialog*> FileDialogPanels::openDialogs() const
{
    QList<QFileDialog*> open;
    for (const QPointer<QFileDialog>& dialog : dialogs_)
        if (dialog && dialog->isVisible())
            open.push_back(dialog.data());
    return open;
}

void FileDialogPanels::present(const Request& request, Chosen chosen)
{
    // On the main window as its sheet while it is on screen and free; else a window of its own.
    QWidget* window = window_.data();
    if (window) {
        const QList<QDialog*> dialogs = window->findChildren<QDialog*>(Qt::FindDirectChildrenOnly);
        const bool busy = std::any_of(dialogs.begin(), dialogs.end(), [](QDialog* d) { return d->isVisible(); });
        if (!window->isVisible() || busy)
            window = nullptr;
    }
    auto* dialog = new ChoiceDialog(window, request.kind);
    // Set before addMessage(), which needs the grid layout of Qt's own dialog widgets.
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    // Used for folders too, since it allows several entries to be selected; ChoiceDialog::accept()
    // then checks that they are directories.
    dialog->setFileMode(QFileDialog::ExistingFiles);
    if (request.kind == Kind::folders)
        dialog->setFilter(QDir::AllDirs | QDir::Drives | QDir::NoDotAndDotDot);
    else
        dialog->setNameFilters(nameFilters(request.kind));
    dialog->setLabelText(QFileDialog::Accept, request.prompt);
    dialog->setWindowTitle(request.prompt);
    addMessage(*dialog, request.message);
    dialog->setWindowModality(Qt::WindowModal);

    // Drops the entries whose dialogs were deleted along with their parent.
    dialogs_.removeAll(QPointer<QFileDialog>());
    dialogs_.push_back(dialog);
    connect(dialog, &QDialog::finished, this, [this, dialog, chosen = std::move(chosen)](int result) {
        dialogs_.removeAll(QPointer<QFileDialog>(dialog));
        // Deferred, because the dialog is still inside its own accept() or reject() and chosen()
        // is read below.
        dialog->deleteLater();
        if (result != QDialog::Accepted || !chosen)
            return;
        std::vector<std::filesystem::path> paths;
        for (const QString& file : dialog->chosen())
            paths.emplace_back(QFile::encodeName(file).toStdString());
        try {
            chosen(std::move(paths));
        } catch (...) {
            // The handler's failures are its own; the panel is closed either way.
        }
    });
    dialog->open();
}

} // namespace kestrune
