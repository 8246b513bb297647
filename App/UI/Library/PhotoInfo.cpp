/*
 * Builds the page's widgets once, in the constructor, and afterwards only refills them. A new
 * photo or a catalog change leads to `refresh`, which formats the record's fields, hides what has
 * no value and ends with the album links. The chips and the links vary in number, so they are torn
 * down and built anew, but only when their contents differ from what was last shown. The
 * remembered lists behind that comparison must change together with the widgets. Clicks on the
 * links go out to the application model or the file manager.
 */
#include "UI/Library/PhotoInfo.hpp"

#include "AppModel/AppModel.hpp"
#include "Imaging/PhotoRef.hpp"
#include "Library/CatalogContext.hpp"
#include "Model/Album.hpp"
#include "Model/Photo.hpp"
#include "Model/SidebarItem.hpp"
#include "UI/Common/Reveal.hpp"
#include "UI/Common/Symbols.hpp"
#include "UI/Common/TextStyles.hpp"
#include "UI/Library/InfoRow.hpp"
#include "UI/Library/PhotoFormatting.hpp"
#include "UI/Library/RatingEditor.hpp"

#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

#include <utility>

namespace kestrune {

/// The exposure values side by side, sharing the row's width equally, with short dividers
/// between them, on a faint rounded background.
class ExposureChips : public QWidget {
public:
    explicit ExposureChips(QWidget* parent = nullptr) : QWidget(parent)
    {
        setObjectName(QStringLiteral("exposureChips"));
        // A fixed-pitch face stands in for monospaced digits: the digits of the chips stay put
        // when the values change.
        QFont chipFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        // Only the size comes from the callout style; the family stays the fixed-pitch one. The
        // labels made later are children of this widget and take the font over from it.
        chipFont.setPointSizeF(textFont(TextStyle::callout, font()).pointSizeF());
        setFont(chipFont);
        row_ = new QHBoxLayout(this);
        row_->setContentsMargins(0, 6, 0, 6);
        row_->setSpacing(0);
    }

    const QStringList& parts() const { return parts_; }

    // Replaces the whole row when the texts differ. The page calls this on every refresh, so the
    // comparison spares the labels a rebuild when a catalog change left the exposure alone.
    void setParts(const QStringList& parts)
    {
        if (parts == parts_)
            return;
        parts_ = parts;
        // A layout item does not own its widget, so both are deleted, the widget first because it
        // is reached through the item. Dividers sit in the same layout and go the same way.
        while (QLayoutItem* item = row_->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        for (qsizetype i = 0; i < parts.size(); ++i) {
            auto* chip = new QLabel(parts[i]);
            chip->setObjectName(QStringLiteral("exposureChip"));
            chip->setTextFormat(Qt::PlainText);
            chip->setAlignment(Qt::AlignCenter);
            // Ignored drops the text's width from the calculation, so the equal stretch factors
            // alone share out the space. With a preferred width a long text would get a wider chip
            // than a short one.
            chip->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            row_->addWidget(chip, 1);
            // Dividers go between chips, not after the last one: four parts give four chips and
            // three dividers.
            if (i + 1 < parts.size()) {
                auto* divider = new QFrame;
                divider->setObjectName(QStringLiteral("exposureDivider"));
                divider->setFrameShape(QFrame::VLine);
                divider->setFrameShadow(QFrame::Plain);
                divider->setFixedHeight(14);
                divider->setForegroundRole(QPalette::Mid);
                row_->addWidget(divider, 0, Qt::AlignVCenter);
            }
        }
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The tint is the primary label colour at 5% opacity, taken from the palette at each
        // paint, so it follows a palette change without stored state.
        QColor fill = labelColor(LabelColor::primary, palette());
        fill.setAlphaF(0.05f);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(QRectF(rect()), 6, 6);
    }

private:
    QHBoxLayout* row_ = nullptr;
    QStringList parts_;
};

namespace {

// Returned without a parent; the layout it is added to hands it to the page, which then owns it.
QFrame* divider()
{
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);
    return line;
}

// Plain text keeps a file or lens name that contains markup characters from being read as rich
// text. The caller adds the label to a layout, which gives it its parent.
QLabel* textLabel(TextStyle style, LabelColor color, const QString& name)
{
    auto* label = new QLabel;
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    applyTextStyle(label, style, color);
    return label;
}

// Without a symbol the button shows text only, as for the reveal link; the album links pass one
// and show it beside the text.
QToolButton* linkButton(const QString& text, const QString& symbol = {})
{
    auto* button = new QToolButton;
    button->setAutoRaise(true);
    button->setText(text);
    button->setCursor(Qt::PointingHandCursor);
    if (!symbol.isEmpty()) {
        button->setIcon(Symbols::icon(symbol));
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    } else {
        button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    }
    // A link: the text in the link colour, framed only under the pointer (auto-raise); no
    // style sheet, which would make every page slower to build.
    QPalette palette = button->palette();
    palette.setColor(QPalette::ButtonText, palette.color(QPalette::Link));
    button->setPalette(palette);
    return button;
}

} // namespace

PhotoInfo::PhotoInfo(AppModel& model, CatalogContext& context, Photo& photo, QWidget* parent)
    : QWidget(parent), model_(model), context_(&context), photo_(&photo)
{
    setObjectName(QStringLiteral("photoInfo"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(16);

    auto* header = new QVBoxLayout;
    header->setSpacing(4);
    name_ = textLabel(TextStyle::headline, LabelColor::primary, QStringLiteral("fileName"));
    name_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // At most two lines of the name.
    name_->setMaximumHeight(name_->fontMetrics().lineSpacing() * 2 + 2);
    header->addWidget(name_);
    captured_ = textLabel(TextStyle::body, LabelColor::secondary, QStringLiteral("captureDate"));
    header->addWidget(captured_);
    column->addLayout(header);

    // The editor listens to the catalog by itself, so `refresh` does not touch it; only a change
    // of photo has to be passed on, in `setPhoto`.
    rating_ = new RatingEditor(model, context, {&photo});
    column->addWidget(rating_);
    column->addWidget(divider());

    cameraGroup_ = new QWidget;
    cameraGroup_->setObjectName(QStringLiteral("cameraGroup"));
    auto* camera = new QVBoxLayout(cameraGroup_);
    camera->setContentsMargins(0, 0, 0, 0);
    camera->setSpacing(6);
    camera_ = textLabel(TextStyle::subheadline, LabelColor::primary, QStringLiteral("cameraName"));
    // Kept in a local because the Albums title further down uses the same font.
    QFont semibold = camera_->font();
    semibold.setWeight(QFont::DemiBold);
    camera_->setFont(semibold);
    camera->addWidget(camera_);
    lens_ = textLabel(TextStyle::body, LabelColor::secondary, QStringLiteral("lens"));
    camera->addWidget(lens_);
    chips_ = new ExposureChips;
    camera->addWidget(chips_);
    column->addWidget(cameraGroup_);
    // Kept as a member, unlike the other dividers, because it has to disappear together with the
    // camera group; otherwise two lines would stand next to each other.
    cameraDivider_ = divider();
    cameraDivider_->setObjectName(QStringLiteral("cameraDivider"));
    column->addWidget(cameraDivider_);

    auto* values = new QVBoxLayout;
    values->setSpacing(7);
    // `refresh` addresses these rows by position, 0 for Type up to 7 for Location. A label
    // inserted or moved here needs the same change in the indices there.
    for (const QString& label : {tr("Type"), tr("Dimensions"), tr("Megapixels"), tr("File Size"), tr("Imported"),
                                 tr("Edited"), tr("Look"), tr("Location")}) {
        auto* row = new InfoRow(label, QString());
        rows_ << row;
        values->addWidget(row);
    }
    column->addLayout(values);

    albumGroup_ = new QWidget;
    albumGroup_->setObjectName(QStringLiteral("albumGroup"));
    auto* albums = new QVBoxLayout(albumGroup_);
    albums->setContentsMargins(0, 0, 0, 0);
    albums->setSpacing(16);
    // This divider lies inside the group, so hiding the group removes the line as well.
    albums->addWidget(divider());
    auto* albumColumn = new QVBoxLayout;
    albumColumn->setSpacing(6);
    QLabel* albumsTitle = textLabel(TextStyle::subheadline, LabelColor::primary, QStringLiteral("albumsTitle"));
    albumsTitle->setFont(semibold);
    albumsTitle->setText(tr("Albums"));
    albumColumn->addWidget(albumsTitle);
    albumLinks_ = new QVBoxLayout;
    albumLinks_->setSpacing(2);
    albumColumn->addLayout(albumLinks_);
    albums->addLayout(albumColumn);
    column->addWidget(albumGroup_);

    column->addWidget(divider());
    reveal_ = linkButton(tr("Show Original in File Manager"));
    reveal_->setObjectName(QStringLiteral("revealOriginal"));
    connect(reveal_, &QToolButton::clicked, this, &PhotoInfo::revealOriginal);
    // The alignment keeps the button at its own width; without it the clickable area would stretch
    // across the page.
    column->addWidget(reveal_, 0, Qt::AlignLeading);
    column->addStretch(1);

    connect(&context, &CatalogContext::changed, this, &PhotoInfo::refresh);
    // The signal reports later changes only, so the first filling is done by hand, after all
    // widgets that `refresh` writes to exist.
    refresh();
}

void PhotoInfo::setPhoto(Photo& photo)
{
    // Compares addresses, not contents: edits to the same photo arrive through the catalog's
    // signal instead. If the old photo has been destroyed, the pointer is null and any new photo
    // passes.
    if (photo_ == &photo)
        return;
    photo_ = &photo;
    rating_->setPhotos({&photo});
    refresh();
}

InfoRow* PhotoInfo::row(const QString& label) const
{
    // The labels were translated when the rows were built, so the argument must be the translated
    // text as well.
    for (InfoRow* row : rows_)
        if (row->label() == label)
            return row;
    return nullptr;
}

QStringList PhotoInfo::exposureChips() const { return chips_->parts(); }

void PhotoInfo::refresh()
{
    // Both pointers turn null when their object is destroyed. The page then keeps its last texts
    // instead of reading a record that is gone.
    if (!photo_ || !context_)
        return;
    const Photo& photo = *photo_;
    name_->setText(photo.fileName());
    name_->setToolTip(photo.fileName());
    captured_->setVisible(photo.captureDate().has_value());
    if (photo.captureDate())
        captured_->setText(PhotoFormatting::fullDateText(photo.captureDate()->toLocalTime()));

    const std::optional<QString> camera = PhotoFormatting::cameraName(photo);
    const QStringList parts = PhotoFormatting::exposureParts(photo);
    // Either a camera name or one exposure part opens the group; a lens name by itself does not.
    // Inside the group each line is then shown or hidden separately.
    const bool cameraShown = camera || !parts.isEmpty();
    cameraGroup_->setVisible(cameraShown);
    cameraDivider_->setVisible(cameraShown);
    camera_->setVisible(camera.has_value());
    camera_->setText(camera.value_or(QString()));
    const QString lens = photo.lensModel().value_or(QString());
    lens_->setVisible(!lens.isEmpty());
    lens_->setText(lens);
    chips_->setVisible(!parts.isEmpty());
    chips_->setParts(parts);

    // A missing value hides the row and leaves its old text in place, unseen; the next value
    // overwrites it before anyone can read it.
    const auto setRow = [this](int index, const std::optional<QString>& value) {
        InfoRow* row = rows_[index];
        row->setVisible(value.has_value());
        if (value)
            row->setValue(*value);
    };
    setRow(0, PhotoFormatting::typeText(photo));
    setRow(1, PhotoFormatting::dimensionsText(photo.pixelWidth(), photo.pixelHeight()));
    setRow(2, PhotoFormatting::megapixelsText(photo.pixelWidth(), photo.pixelHeight()));
    setRow(3, PhotoFormatting::byteCountText(photo.fileSize()));
    setRow(4, PhotoFormatting::mediumDateText(photo.importDate().toLocalTime()));
    setRow(5, photo.editDate() ? std::optional(PhotoFormatting::mediumDateText(photo.editDate()->toLocalTime()))
                               : std::nullopt);
    // A look needs both an edited photo and a recipe that names one. In every other case the value
    // stays empty and row 6 is hidden.
    std::optional<QString> look;
    if (photo.isEdited())
        if (const auto name = photo.recipe().lutName)
            look = QString::fromStdString(*name);
    setRow(6, look);
    setRow(7, PhotoFormatting::locationText(photo.latitude(), photo.longitude()));

    refreshAlbums();
}

void PhotoInfo::refreshAlbums()
{
    // Two parallel lists: position i in both belongs to the same album. Deleted albums are skipped
    // in both, so the positions stay aligned.
    QList<Uuid> ids;
    QStringList names;
    QList<Album*> albums;
    try {
        albums = photo_->albums();
    } catch (...) {
        // A catalog that cannot be read leaves the album links out.
    }
    for (const Album* album : std::as_const(albums)) {
        if (album->isDeleted())
            continue;
        ids << album->id();
        names << album->name();
    }
    // Must come before the early return: at first the remembered lists are empty too, so a photo
    // without albums would return below with the empty group still showing.
    albumGroup_->setVisible(!ids.isEmpty());
    // Names are compared as well as identifiers, so renaming an album rebuilds its link though the
    // identifiers are unchanged. A different order also counts as a change.
    if (ids == shownAlbums_ && names == shownAlbumNames_)
        return;
    shownAlbums_ = ids;
    shownAlbumNames_ = names;
    while (QLayoutItem* item = albumLinks_->takeAt(0)) {
        // A link may be the sender of the click that led here: it goes with the next turn.
        if (QWidget* widget = item->widget()) {
            // Deletion waits for the event loop, and a widget taken out of the layout keeps its
            // place until then, so it is hidden at once to keep it from covering the new links.
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    for (qsizetype i = 0; i < ids.size(); ++i) {
        QToolButton* link = linkButton(names[i], QStringLiteral("rectangle.stack"));
        link->setObjectName(QStringLiteral("albumLink"));
        // The identifier is copied into the slot, since the local list is gone by the time of a
        // click. Holding an identifier rather than an album pointer also leaves nothing dangling
        // if the album is removed meanwhile.
        connect(link, &QToolButton::clicked, this, [this, id = ids[i]] {
            try {
                showAlbum(id);
            } catch (...) {
                // The model reports its own failures; nothing leaves the slot.
            }
        });
        albumLinks_->addWidget(link, 0, Qt::AlignLeading);
    }
}

void PhotoInfo::showAlbum(const Uuid& albumID)
{
    model_.closeEditor();
    model_.setSidebar(SidebarItem::album(albumID));
}

void PhotoInfo::revealOriginal()
{
    if (!photo_)
        return;
    try {
        // Worked out at the click, so it concerns the photo the page describes at that moment.
        if (const auto url = fileURL(*photo_))
            reveal::showInFileManager(QString::fromStdString(url->string()));
    } catch (...) {
        // A location that cannot be worked out shows nothing, as a missing one does.
    }
}

} // namespace kestrune
