/*
 * Builds the failure screen and connects its buttons to the catalog. Trying again calls the
 * catalog directly, starting afresh first goes through a confirmation dialog, and quitting is only
 * signalled outward. Results come back through one path: problemChanged runs refresh(), which
 * rereads the problem text. The dialog's life is tied to confirmFresh_, and setConfirmFresh() is
 * the one place that makes or drops it, whether the change comes from a button, a caller or the
 * dialog itself.
 */
#include "UI/CatalogProblemView.hpp"

#include "Library/Catalog.hpp"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace kestrune {

// The catalog must not be null: the connections and the first refresh() use it before the
// constructor returns.
CatalogProblemView::CatalogProblemView(Catalog* catalog, QWidget* parent) : QWidget(parent), catalog_(catalog)
{
    auto* icon = new QLabel(this);
    QIcon warning = QIcon::fromTheme(QStringLiteral("dialog-warning"));
    // A desktop icon theme may lack this name; the widget style's own warning icon then stands in.
    if (warning.isNull())
        warning = style()->standardIcon(QStyle::SP_MessageBoxWarning);
    icon->setPixmap(warning.pixmap(48, 48));
    icon->setAlignment(Qt::AlignCenter);

    auto* title = new QLabel(tr("Your library can’t be opened"), this);
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.5);
    titleFont.setBold(true);
    title->setFont(titleFont);
    title->setAlignment(Qt::AlignCenter);

    auto* description = new QLabel(tr("Nothing has been changed. Check that your disk has free space and that Kestrune "
                                      "may use your Pictures folder, then try again."),
                                   this);
    description->setWordWrap(true);
    description->setAlignment(Qt::AlignCenter);

    problem_ = new QLabel(this);
    problem_->setWordWrap(true);
    problem_->setAlignment(Qt::AlignCenter);
    // Shown literally, so a message holding something like <name> is not taken for rich text.
    problem_->setTextFormat(Qt::PlainText);
    problem_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QFont callout = problem_->font();
    callout.setPointSizeF(callout.pointSizeF() * 0.9);
    problem_->setFont(callout);

    tryAgain_ = new QPushButton(tr("Try Again"), this);
    tryAgain_->setDefault(true);
    quit_ = new QPushButton(tr("Quit"), this);
    startFresh_ = new QPushButton(tr("Start a New Catalog…"), this);
    startFresh_->setFlat(true);
    startFresh_->setCursor(Qt::PointingHandCursor);
    QPalette link = startFresh_->palette();
    link.setColor(QPalette::ButtonText, link.color(QPalette::Link));
    startFresh_->setPalette(link);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(tryAgain_);
    buttons->addWidget(quit_);
    buttons->addStretch();

    auto* column = new QVBoxLayout;
    column->addStretch();
    column->addWidget(icon);
    column->addWidget(title);
    column->addWidget(description);
    column->addWidget(problem_);
    column->addSpacing(8);
    column->addLayout(buttons);
    column->addWidget(startFresh_, 0, Qt::AlignHCenter);
    column->addStretch();

    auto* outer = new QHBoxLayout(this);
    outer->addStretch();
    outer->addLayout(column, 4);
    outer->addStretch();

    connect(tryAgain_, &QPushButton::clicked, this, [this] { catalog_->open(); });
    connect(quit_, &QPushButton::clicked, this, &CatalogProblemView::quitRequested);
    connect(startFresh_, &QPushButton::clicked, this, [this] { setConfirmFresh(true); });
    connect(catalog_, &Catalog::problemChanged, this, &CatalogProblemView::refresh);
    // problemChanged reports later changes only, so the problem that already exists is read here.
    refresh();
}

CatalogProblemView::~CatalogProblemView() = default;

void CatalogProblemView::refresh()
{
    const auto& text = catalog_->problem();
    problem_->setText(text ? *text : QString());
    // With no problem text the label is hidden, so it takes no room in the column.
    problem_->setVisible(text.has_value());
}

void CatalogProblemView::setConfirmFresh(bool value)
{
    if (confirmFresh_ == value)
        return;
    confirmFresh_ = value;
    if (!value) {
        if (dialog_) {
            // dialog_ is cleared before close(), because closing can emit finished. The handler
            // below then sees no dialog, counts nothing as chosen, and its own
            // setConfirmFresh(false) returns at once.
            QMessageBox* dialog = dialog_;
            dialog_ = nullptr;
            dialog->close();
            dialog->deleteLater();
        }
        return;
    }
    dialog_ = new QMessageBox(this);
    dialog_->setIcon(QMessageBox::Warning);
    dialog_->setWindowTitle(tr("Start a new catalog?"));
    dialog_->setText(tr("Start a new catalog?"));
    dialog_->setInformativeText(tr("Your photo files stay where they are and the old catalog is kept beside the new one. "
                                   "Albums, ratings and edits will not appear. To see your photos again, import the "
                                   "Originals folder in your library."));
    QPushButton* start = dialog_->addButton(tr("Start a New Catalog"), QMessageBox::DestructiveRole);
    dialog_->addButton(QMessageBox::Cancel);
    // Return and Escape both land on Cancel, so starting afresh takes a deliberate click or focus
    // move.
    dialog_->setDefaultButton(QMessageBox::Cancel);
    connect(dialog_, &QMessageBox::finished, this, [this, start] {
        // The choice is read first, since setConfirmFresh(false) clears dialog_ and schedules the
        // dialog for deletion.
        const bool chosen = dialog_ && dialog_->clickedButton() == start;
        setConfirmFresh(false);
        if (chosen)
            catalog_->startFresh();
    });
    // open() returns at once and the answer arrives through finished, which is therefore connected
    // beforehand.
    dialog_->open();
}

} // namespace kestrune
