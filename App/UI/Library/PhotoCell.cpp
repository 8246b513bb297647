#include "UI/Library/PhotoCell.hpp"

#include "AppModel/AppModel.hpp"
#include "Model/Photo.hpp"
#include "UI/Library/PhotoGridModel.hpp"
#include "UI/Library/PhotoGridThumbnails.hpp"

#include <QFontMetricsF>
#include <QHash>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace kestrune {

namespace {

constexpr double cornerRadius = 4;
constexpr double ringWidth = 3;
constexpr double badgeInset = 10;
constexpr double badgeSpacing = 4;
constexpr double rejectedOpacity = 0.45;
constexpr int spinnerTicks = 8;

const QString flagGlyph = QStringLiteral("\u2691");
const QString heartGlyph = QStringLiteral("\u2665");
const QString starGlyph = QStringLiteral("\u2605");

QFont pixelFont(double pixels, QFont::Weight weight = QFont::Normal)
{
    QFont font;
    font.setPixelSize(std::max(1, int(std::lround(pixels))));
    font.setWeight(weight);
    return font;
}

// White text with a soft dark halo around it (a shadow of radius 2 without offset), drawn into a
// small picture once per text, size and pixel ratio: a screen of tiles then paints each badge as
// one image instead of nine runs of text.
void shadowedText(QPainter& painter, const QPointF& baseline, const QString& text, double shadowOpacity)
{
    const QFont font = painter.font();
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QString key = text + QLatin1Char('|') + QString::number(font.pixelSize()) + QLatin1Char('|') +
                        QString::number(font.weight()) + QLatin1Char('|') + QString::number(shadowOpacity) +
                        QLatin1Char('|') + QString::number(ratio);
    static QHash<QString, QImage> drawn;
    auto found = drawn.constFind(key);
    const QFontMetricsF metrics(font);
    constexpr int margin = 2;
    if (found == drawn.constEnd()) {
        if (drawn.size() > 256)
            drawn.clear();
        const QSizeF size(metrics.horizontalAdvance(text) + 2 * margin, metrics.height() + 2 * margin);
        QImage image((size * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        image.fill(Qt::transparent);
        QPainter ink(&image);
        ink.setRenderHint(QPainter::Antialiasing);
        ink.setFont(font);
        const QPointF origin(margin, margin + metrics.ascent());
        QColor shade(0, 0, 0);
        // Eight copies one pixel around make the halo; each carries a share of the shadow's
        // opacity large enough that white badges read on the light plate as well as on the picture.
        shade.setAlphaF(float(shadowOpacity * 0.6));
        ink.setPen(shade);
        for (const QPointF offset : {QPointF(-1, 0), QPointF(1, 0), QPointF(0, -1), QPointF(0, 1), QPointF(1, 1),
                                     QPointF(-1, -1), QPointF(1, -1), QPointF(-1, 1)})
            ink.drawText(origin + offset, text);
        ink.setPen(Qt::white);
        ink.drawText(origin, text);
        ink.end();
        found = drawn.insert(key, image);
    }
    painter.drawImage(QPointF(baseline.x() - margin, baseline.y() - metrics.ascent() - margin), *found);
}

// The edited mark: three slider lines with their knobs, white with a dark outline.
void paintSliders(QPainter& painter, const QRectF& box)
{
    painter.save();
    const double step = box.height() / 3;
    const double knobs[] = {0.7, 0.3, 0.55};
    for (int i = 0; i < 3; ++i) {
        const double y = box.top() + step * (i + 0.5);
        QPainterPath path;
        path.moveTo(box.left(), y);
        path.lineTo(box.right(), y);
        painter.setPen(QPen(QColor(0, 0, 0, 90), 2.6, Qt::SolidLine, Qt::RoundCap));
        painter.drawPath(path);
        painter.setPen(QPen(Qt::white, 1.2, Qt::SolidLine, Qt::RoundCap));
        painter.drawPath(path);
        painter.setPen(QPen(QColor(0, 0, 0, 110), 0.8));
        painter.setBrush(Qt::white);
        painter.drawEllipse(QPointF(box.left() + box.width() * knobs[i], y), 1.8, 1.8);
    }
    painter.restore();
}

void paintSpinner(QPainter& painter, const QPointF& centre, int phase, const QColor& ink)
{
    painter.save();
    painter.setOpacity(painter.opacity() * 0.5);
    const double radius = 8; // a small spinner: 16 points across
    for (int tick = 0; tick < spinnerTicks; ++tick) {
        const double angle = (2 * M_PI * tick) / spinnerTicks;
        const int age = (tick - phase + spinnerTicks) % spinnerTicks; // 0: the brightest
        QColor color = ink;
        color.setAlphaF(float(1.0 - 0.8 * age / (spinnerTicks - 1)));
        painter.setPen(QPen(color, 2, Qt::SolidLine, Qt::RoundCap));
        const QPointF direction(std::sin(angle), -std::cos(angle));
        painter.drawLine(centre + direction * (radius * 0.45), centre + direction * radius);
    }
    painter.restore();
}

} // namespace

PhotoCell::PhotoCell(AppModel& model, PhotoGridThumbnails& thumbnails, QObject* parent)
    : QStyledItemDelegate(parent), model_(model), thumbnails_(thumbnails)
{}

void PhotoCell::setTileSize(double tile, int slot)
{
    tile_ = tile;
    slot_ = slot;
}

QSize PhotoCell::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const { return {slot_, slot_}; }

QSize PhotoCell::pictureBox(double tile, qreal devicePixelRatio)
{
    const double side = std::max(1.0, (tile - 2 * picturePadding) * devicePixelRatio);
    const int pixels = std::max(1, int(std::floor(side)));
    return {pixels, pixels};
}

QStringList PhotoCell::badges(const Photo& photo)
{
    QStringList out;
    if (photo.flag() == 1)
        out << QStringLiteral("flag");
    if (photo.rating() >= 1)
        out << starGlyph.repeated(std::min<qsizetype>(photo.rating(), 5));
    if (photo.isRAW())
        out << (photo.pairedRelativePath() ? tr("RAW+JPEG") : tr("RAW"));
    if (photo.isEdited())
        out << QStringLiteral("edited");
    return out;
}

std::set<int> PhotoCell::takeSpinnerRows() const
{
    std::set<int> rows;
    rows.swap(spinnerRows_);
    return rows;
}

void PhotoCell::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    auto* photo = static_cast<Photo*>(index.data(PhotoGridModel::PhotoRole).value<void*>());
    if (!photo)
        return;
    const QRectF slot(option.rect);
    const QRectF tile(slot.center().x() - tile_ / 2, slot.center().y() - tile_ / 2, tile_, tile_);
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    const QImage image = thumbnails_.picture(*photo, index.row(), pictureBox(tile_, ratio));
    if (image.isNull())
        spinnerRows_.insert(index.row());
    const bool selected = model_.selection().count(photo->id()) > 0;
    paintTile(*painter, tile, *photo, selected, image, phase_, option.palette);
}

void PhotoCell::paintTile(QPainter& painter, const QRectF& tile, const Photo& photo, bool selected, const QImage& image,
                          int spinnerPhase, const QPalette& palette)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setClipRect(tile.adjusted(-1, -1, 1, 1));
    if (photo.flag() == -1)
        painter.setOpacity(rejectedOpacity);

    // Plate.
    QColor plate = palette.color(QPalette::WindowText);
    plate.setAlphaF(0.045f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(plate);
    painter.drawRoundedRect(tile, cornerRadius, cornerRadius);

    // Picture, fitted inside the padding (the loader scaled it to the device pixels already).
    if (!image.isNull()) {
        const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
        const QSizeF size = QSizeF(image.size()) / ratio;
        const QRectF target(tile.center().x() - size.width() / 2, tile.center().y() - size.height() / 2, size.width(),
                            size.height());
        painter.drawImage(target, image);
    } else {
        paintSpinner(painter, tile.center(), spinnerPhase, palette.color(QPalette::WindowText));
    }

    // Badge row, bottom leading corner.
    {
        const QFont font = pixelFont(10);
        const QFontMetricsF metrics(font);
        const double centreY = tile.bottom() - badgeInset - metrics.height() / 2;
        double x = tile.left() + badgeInset;
        painter.setFont(font);
        const double baseline = centreY + (metrics.ascent() - metrics.descent()) / 2;
        if (photo.flag() == 1) {
            shadowedText(painter, QPointF(x, baseline), flagGlyph, 0.6);
            x += metrics.horizontalAdvance(flagGlyph) + badgeSpacing;
        }
        if (photo.rating() >= 1) {
            const QString stars = starGlyph.repeated(std::min<qsizetype>(photo.rating(), 5));
            shadowedText(painter, QPointF(x, baseline), stars, 0.6);
            x += metrics.horizontalAdvance(stars) + badgeSpacing;
        }
        if (photo.isRAW()) {
            const QString text = photo.pairedRelativePath() ? tr("RAW+JPEG") : tr("RAW");
            const QFont pillFont = pixelFont(9, QFont::DemiBold);
            const QFontMetricsF pill(pillFont);
            const QRectF box(x, centreY - pill.height() / 2 - 1, pill.horizontalAdvance(text) + 8, pill.height() + 2);
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(0, 0, 0, 115));
            painter.drawRoundedRect(box, 3, 3);
            painter.setFont(pillFont);
            painter.setPen(Qt::white);
            painter.drawText(box, Qt::AlignCenter, text);
            painter.setFont(font);
            x = box.right() + badgeSpacing;
        }
        if (photo.isEdited())
            paintSliders(painter, QRectF(x, centreY - 4.5, 11, 9));
    }

    // Favourite heart, top trailing corner.
    if (photo.isFavorite()) {
        const QFont font = pixelFont(11);
        const QFontMetricsF metrics(font);
        painter.setFont(font);
        const QPointF baseline(tile.right() - badgeInset - metrics.horizontalAdvance(heartGlyph),
                               tile.top() + badgeInset + metrics.ascent());
        shadowedText(painter, baseline, heartGlyph, 0.5);
    }

    // Selection ring, stroked inside the tile.
    if (selected) {
        const double half = ringWidth / 2;
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(palette.color(QPalette::Highlight), ringWidth));
        painter.drawRoundedRect(tile.adjusted(half, half, -half, -half), cornerRadius - half / 2,
                                cornerRadius - half / 2);
    }
    painter.restore();
}

} // namespace kestrune
