#include "UI/Library/PhotoCell.hpp"

#include "AppModel/AppModel.hpp"
#include "Model/Photo.hpp"
#include "UI/Library/PhotoGridModel.hpp"
#include "UI/Library/PhotoGridThumbnails.hpp"

#include <QFontMetricsF>
#include <QHash>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <unordered_map>

namespace kestrune {

namespace {

constexpr double cornerRadius = 4;
constexpr double ringWidth = 3;
constexpr double badgeInset = 10;
constexpr double badgeSpacing = 4;
constexpr double rejectedOpacity = 0.45;
constexpr int spinnerTicks = 8;

bool partsDrawnOnce = true;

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

// The painter's logical-to-device mapping when it only scales (uniformly) and translates, the
// case of every view and of the offscreen frames: its scale, else 0.
double plainScale(const QTransform& device)
{
    if (device.type() > QTransform::TxScale || device.m11() <= 0 || device.m11() != device.m22())
        return 0;
    return device.m11();
}

// The device pixels per point the painter paints at: its scale, which also holds when a widget
// is rendered into a picture of another pixel ratio than its screen's.
qreal deviceRatio(QPainter& painter)
{
    const double scale = plainScale(painter.deviceTransform());
    if (scale > 0)
        return scale;
    return painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
}

// White text with a soft dark halo around it (a shadow of radius 2 without offset), drawn into a
// small picture once per text, size and pixel ratio: a screen of tiles then paints each badge as
// one image instead of nine runs of text.
void shadowedText(QPainter& painter, const QPointF& baseline, const QString& text, double shadowOpacity)
{
    const QFont font = painter.font();
    const qreal ratio = deviceRatio(painter);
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

void PhotoCell::setPartsDrawnOnce(bool once) { partsDrawnOnce = once; }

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
    const qreal ratio = deviceRatio(*painter);
    const QImage image = thumbnails_.picture(*photo, index.row(), pictureBox(tile_, ratio));
    if (image.isNull())
        spinnerRows_.insert(index.row());
    const bool selected = model_.selection().count(photo->id()) > 0;
    paintTile(*painter, tile, *photo, selected, image, phase_, option.palette, background_);
}

namespace {

// What a stamp shows: each kind with the photo's bits that change it.
enum class StampKind : std::uint8_t { plate, badges, heart, ring };

struct StampKey {
    StampKind kind;
    std::uint32_t bits;
    double tile;
    double phaseX;
    double phaseY;
    double scale;
    double opacity;
    QRgb colour;
    /// The opaque colour the part was drawn onto, 0 for none (drawn onto transparency).
    QRgb background;
    QImage::Format target;

    bool operator==(const StampKey&) const = default;
};

struct StampKeyHash {
    std::size_t operator()(const StampKey& k) const
    {
        return qHashMulti(0, int(k.kind), k.bits, k.tile, k.phaseX, k.phaseY, k.scale, k.opacity, k.colour,
                          k.background, int(k.target));
    }
};

// Copies `image` (at a pixel ratio of 1) onto the painter's device with its top left corner at
// the whole device pixel `corner`, leaving out the device pixels of `hole`: the painter is set to
// device coordinates for the copy, so it blends the pixels as they are instead of resampling them
// through a scale.
void copyPixels(QPainter& painter, QPoint corner, const QImage& image, const QRect& hole = QRect())
{
    const QTransform beyondWorld = painter.worldTransform().inverted() * painter.deviceTransform();
    painter.save();
    painter.setWorldTransform(beyondWorld.inverted());
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    const QRect whole(corner, image.size());
    const QRect cut = hole.intersected(whole);
    if (cut.isEmpty()) {
        painter.drawImage(QPointF(corner), image);
    } else {
        // The bands above, below, left and right of the hole.
        const QRect bands[] = {
            QRect(whole.left(), whole.top(), whole.width(), cut.top() - whole.top()),
            QRect(whole.left(), cut.bottom() + 1, whole.width(), whole.bottom() - cut.bottom()),
            QRect(whole.left(), cut.top(), cut.left() - whole.left(), cut.height()),
            QRect(cut.right() + 1, cut.top(), whole.right() - cut.right(), cut.height()),
        };
        for (const QRect& band : bands)
            if (!band.isEmpty())
                painter.drawImage(QPointF(band.topLeft()), image, QRectF(band.translated(-corner)));
    }
    painter.restore();
}

// Whether a part of this area is drawn once and kept, at the painter's scale (0 when it does not
// only scale and translate): very large parts are drawn in place.
bool keepsParts(double scale, const QRectF& area)
{
    return scale > 0 && partsDrawnOnce && area.width() * area.height() * scale * scale <= double(1 << 20);
}

// The pixel format a part is blended onto `background` in before it is copied opaque: the
// device's own, for an opaque background, plain source-over painting and a device of 32-bit
// pixels; invalid otherwise (the part is then blended onto the device).
QImage::Format opaqueTarget(const QPainter& painter, const QColor& background)
{
    if (!background.isValid() || background.alpha() != 255 ||
        painter.compositionMode() != QPainter::CompositionMode_SourceOver)
        return QImage::Format_Invalid;
    const QPaintDevice* pixels = painter.paintEngine() ? painter.paintEngine()->paintDevice() : nullptr;
    if (!pixels || pixels->devType() != QInternal::Image)
        return QImage::Format_Invalid;
    const QImage::Format format = static_cast<const QImage*>(pixels)->format();
    return format == QImage::Format_RGB32 || format == QImage::Format_ARGB32_Premultiplied ? format
                                                                                           : QImage::Format_Invalid;
}

// The area a tile's plate covers (and its clip): the tile and one point around it.
QRectF plateArea(const QRectF& tile) { return tile.adjusted(-1, -1, 1, 1); }

// A part of the tile drawn once into a picture and then copied for every tile that shows the
// same thing. The picture is drawn at the part's offset from the whole device pixel it starts in,
// and tiles of one grid all sit at the same offset (their slots start on whole points), so each
// copy lands on whole device pixels and shows exactly what drawing the part there would: the
// shapes keep their unrounded geometry, and painting a screen of tiles copies pixels instead of
// filling antialiased paths and laying out text per tile. `draw` paints the part with the
// painter's state at its start (opacity and hints included); `area` bounds what it paints.
//
// With an opaque `background` that the device holds everywhere under `area` (and that the
// painter's clip keeps the copy inside), the part is blended onto that colour once, in the
// device's own pixel format and by the same blend, and the result is copied opaque: the same
// pixels as blending the part onto the device, but written without reading the device.
template <class Draw>
void stamp(QPainter& painter, const QRectF& area, StampKind kind, std::uint32_t bits, double tile, QRgb colour,
           Draw&& draw, const QRect& hole = QRect(), const QColor& background = QColor())
{
    const QTransform device = painter.deviceTransform();
    const double scale = plainScale(device);
    // Parts of very large tiles are drawn in place rather than kept.
    if (!keepsParts(scale, area)) {
        draw(painter);
        return;
    }
    const QPointF corner = device.map(area.topLeft());
    const QPointF origin(std::floor(corner.x()), std::floor(corner.y()));
    const QPointF phase = corner - origin;
    const QImage::Format target = opaqueTarget(painter, background);
    const QRgb under = target != QImage::Format_Invalid ? background.rgba() : 0;
    const StampKey key{kind, bits, tile, phase.x(), phase.y(), scale, painter.opacity(), colour, under, target};
    // A grid of one tile size needs a few dozen parts; after many sizes (the size slider moved
    // through its range) the parts start afresh, so they never hold more than a few megabytes.
    constexpr qsizetype partBytes = 16 << 20;
    static std::unordered_map<StampKey, QImage, StampKeyHash> drawn;
    static qsizetype drawnBytes = 0;
    auto found = drawn.find(key);
    if (found == drawn.end()) {
        const QSize size(int(std::ceil(phase.x() + area.width() * scale)) + 1,
                         int(std::ceil(phase.y() + area.height() * scale)) + 1);
        const qsizetype bytes = qsizetype(size.width()) * size.height() * 4;
        if (drawnBytes + bytes > partBytes) {
            drawn.clear();
            drawnBytes = 0;
        }
        drawnBytes += bytes;
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(scale);
        image.fill(Qt::transparent);
        {
            QPainter ink(&image);
            ink.setRenderHints(painter.renderHints());
            ink.setOpacity(painter.opacity());
            ink.setFont(painter.font());
            ink.translate(phase.x() / scale - area.left(), phase.y() / scale - area.top());
            draw(ink);
        }
        image.setDevicePixelRatio(1);
        if (under != 0) {
            QImage onto(size, target);
            onto.fill(QColor::fromRgba(under));
            {
                QPainter blend(&onto);
                blend.drawImage(QPoint(0, 0), image);
            }
            // Opaque everywhere now: copied, never blended.
            if (target != QImage::Format_RGB32)
                onto.reinterpretAsFormat(QImage::Format_RGB32);
            image = std::move(onto);
        }
        found = drawn.emplace(key, std::move(image)).first;
    }
    // The opacity is in the picture already.
    const qreal opacity = painter.opacity();
    painter.setOpacity(1);
    copyPixels(painter, origin.toPoint(), found->second, hole);
    painter.setOpacity(opacity);
}

// Where the picture centred in the tile goes: the whole device pixel of its top left corner for
// a painter that only scales and translates (the picture is scaled to the device pixels already,
// so it is copied 1:1, at most half a pixel from the unrounded centre, rather than resampled at a
// fraction of a pixel); nothing for one that rotates or shears.
std::optional<QPoint> pictureCorner(QPainter& painter, const QRectF& tile, const QImage& image)
{
    const QTransform device = painter.deviceTransform();
    if (plainScale(device) <= 0)
        return std::nullopt;
    const QSizeF size = QSizeF(image.size()) / deviceRatio(painter);
    const QPointF corner =
        device.map(QPointF(tile.center().x() - size.width() / 2, tile.center().y() - size.height() / 2));
    return QPoint(int(std::lround(corner.x())), int(std::lround(corner.y())));
}

void drawPicture(QPainter& painter, const QRectF& tile, const QImage& image, const std::optional<QPoint>& corner)
{
    if (corner) {
        copyPixels(painter, *corner, image);
        return;
    }
    const QSizeF size = QSizeF(image.size()) / deviceRatio(painter);
    painter.drawImage(QRectF(tile.center().x() - size.width() / 2, tile.center().y() - size.height() / 2, size.width(),
                             size.height()),
                      image);
}

} // namespace

bool PhotoCell::paintsWholeTile(const QPainter& painter, double tile, const QColor& background)
{
    // The plate, drawn first, is copied opaque over the whole clip around the tile (the opaque
    // picture fills the hole it leaves); that takes a kept plate blended onto the background.
    return keepsParts(plainScale(painter.deviceTransform()), plateArea(QRectF(0, 0, tile, tile))) &&
           opaqueTarget(painter, background) != QImage::Format_Invalid;
}

void PhotoCell::paintTile(QPainter& painter, const QRectF& tile, const Photo& photo, bool selected, const QImage& image,
                          int spinnerPhase, const QPalette& palette, const QColor& background)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF bounds = plateArea(tile);
    painter.setClipRect(bounds);
    if (photo.flag() == -1)
        painter.setOpacity(rejectedOpacity);

    // Plate; an opaque picture copied over it hides its middle, which is left out.
    const std::optional<QPoint> corner = image.isNull() ? std::nullopt : pictureCorner(painter, tile, image);
    const QRect hidden =
        corner && !image.hasAlphaChannel() && painter.opacity() >= 1 ? QRect(*corner, image.size()) : QRect();
    QColor plate = palette.color(QPalette::WindowText);
    plate.setAlphaF(0.045f);
    stamp(
        painter, bounds, StampKind::plate, 0, tile.width(), plate.rgba(),
        [&](QPainter& p) {
            p.setPen(Qt::NoPen);
            p.setBrush(plate);
            p.drawRoundedRect(tile, cornerRadius, cornerRadius);
        },
        hidden, background);

    // Picture, fitted inside the padding (the loader scaled it to the device pixels already).
    if (!image.isNull())
        drawPicture(painter, tile, image, corner);
    else
        paintSpinner(painter, tile.center(), spinnerPhase, palette.color(QPalette::WindowText));

    // Badge row, bottom leading corner.
    const bool raw = photo.isRAW();
    const bool paired = raw && photo.pairedRelativePath();
    const int rating = int(std::clamp<std::int64_t>(photo.rating(), 0, 5));
    const std::uint32_t badgeBits = std::uint32_t(photo.flag() == 1) | std::uint32_t(rating) << 1 |
                                    std::uint32_t(raw) << 4 | std::uint32_t(paired) << 5 |
                                    std::uint32_t(photo.isEdited()) << 6;
    if (badgeBits != 0) {
        // The row's band across the whole clip: a long row is cut where the tile's clip cuts it.
        const double rowTop = std::max(bounds.top(), tile.bottom() - 3 * badgeInset);
        const QRectF row(bounds.left(), rowTop, bounds.width(), bounds.bottom() - rowTop);
        stamp(painter, row, StampKind::badges, badgeBits, tile.width(), 0, [&](QPainter& p) {
            const QFont font = pixelFont(10);
            const QFontMetricsF metrics(font);
            const double centreY = tile.bottom() - badgeInset - metrics.height() / 2;
            double x = tile.left() + badgeInset;
            p.setFont(font);
            const double baseline = centreY + (metrics.ascent() - metrics.descent()) / 2;
            if (photo.flag() == 1) {
                shadowedText(p, QPointF(x, baseline), flagGlyph, 0.6);
                x += metrics.horizontalAdvance(flagGlyph) + badgeSpacing;
            }
            if (rating >= 1) {
                const QString stars = starGlyph.repeated(rating);
                shadowedText(p, QPointF(x, baseline), stars, 0.6);
                x += metrics.horizontalAdvance(stars) + badgeSpacing;
            }
            if (raw) {
                const QString text = paired ? tr("RAW+JPEG") : tr("RAW");
                const QFont pillFont = pixelFont(9, QFont::DemiBold);
                const QFontMetricsF pill(pillFont);
                const QRectF box(x, centreY - pill.height() / 2 - 1, pill.horizontalAdvance(text) + 8,
                                 pill.height() + 2);
                p.setPen(Qt::NoPen);
                p.setBrush(QColor(0, 0, 0, 115));
                p.drawRoundedRect(box, 3, 3);
                p.setFont(pillFont);
                p.setPen(Qt::white);
                p.drawText(box, Qt::AlignCenter, text);
                p.setFont(font);
                x = box.right() + badgeSpacing;
            }
            if (photo.isEdited())
                paintSliders(p, QRectF(x, centreY - 4.5, 11, 9));
        });
    }

    // Favourite heart, top trailing corner.
    if (photo.isFavorite()) {
        const double left = std::max(bounds.left(), tile.right() - 3 * badgeInset);
        const QRectF corner(left, bounds.top(), bounds.right() - left, std::min(bounds.height(), 3 * badgeInset + 1));
        stamp(painter, corner, StampKind::heart, 0, tile.width(), 0, [&](QPainter& p) {
            const QFont font = pixelFont(11);
            const QFontMetricsF metrics(font);
            p.setFont(font);
            const QPointF baseline(tile.right() - badgeInset - metrics.horizontalAdvance(heartGlyph),
                                   tile.top() + badgeInset + metrics.ascent());
            shadowedText(p, baseline, heartGlyph, 0.5);
        });
    }

    // Selection ring, stroked inside the tile.
    if (selected) {
        const QColor ring = palette.color(QPalette::Highlight);
        stamp(painter, bounds, StampKind::ring, 0, tile.width(), ring.rgba(), [&](QPainter& p) {
            const double half = ringWidth / 2;
            p.setBrush(Qt::NoBrush);
            p.setPen(QPen(ring, ringWidth));
            p.drawRoundedRect(tile.adjusted(half, half, -half, -half), cornerRadius - half / 2,
                              cornerRadius - half / 2);
        });
    }
    painter.restore();
}

} // namespace kestrune
