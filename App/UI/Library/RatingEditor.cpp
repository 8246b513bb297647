/*
 * Shows the rating, flag and favourite state shared by a set of photos and writes a click back to
 * all of them. `refresh` condenses the photos into three shown values, and each click handler
 * derives its new value from those, so a second click on a lit button undoes it. Writing goes
 * through `writeAll`, which saves once and refreshes again. The icons are drawn as paths and
 * cached by symbol and colour, because refreshes are frequent.
 */
#include "UI/Library/RatingEditor.hpp"

#include "AppModel/AppModel.hpp"
#include "AppModel/CountText.hpp"
#include "Library/CatalogContext.hpp"
#include "Model/Photo.hpp"
#include "UI/Common/TextStyles.hpp"

#include <QHBoxLayout>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <utility>

namespace kestrune {

namespace {

// The path coordinates below are written for a square of 16 units. Changing this number alone
// resizes the pixmap and the button icon but not the shapes in them.
constexpr int glyphSide = 16;

// The editor's glyphs, drawn rather than taken from the icon theme: themes rarely carry the
// hollow and filled forms of all four side by side, and the two forms must read as a pair.
QPainterPath glyphPath(const QString& name)
{
    QPainterPath path;
    if (name == QLatin1String("star")) {
        const QPointF centre(8, 8.6);
        // Ten corners, 36° apart, alternate between the outer radius 7.2 and the inner 2.9.
        // Starting at −90° puts the first tip at the top, since y grows downwards: corner 0 is (8,
        // 1.4), corner 1 about (9.7, 6.25).
        for (int i = 0; i < 10; ++i) {
            const double radius = i % 2 ? 2.9 : 7.2;
            const double angle = -std::numbers::pi / 2 + i * std::numbers::pi / 5;
            const QPointF point = centre + QPointF(std::cos(angle), std::sin(angle)) * radius;
            i ? path.lineTo(point) : path.moveTo(point);
        }
        path.closeSubpath();
    } else if (name == QLatin1String("flag")) {
        path.moveTo(3.5, 2);
        path.lineTo(13, 2);
        path.lineTo(10.5, 5.5);
        path.lineTo(13, 9);
        path.lineTo(3.5, 9);
        path.closeSubpath();
    } else if (name == QLatin1String("xmark.square")) {
        path.addRoundedRect(QRectF(2, 2, 12, 12), 2.5, 2.5);
    } else if (name == QLatin1String("heart")) {
        path.moveTo(8, 14);
        path.cubicTo(2, 10, 0.5, 5, 4.5, 3);
        path.cubicTo(6.5, 2, 8, 3.5, 8, 5);
        path.cubicTo(8, 3.5, 9.5, 2, 11.5, 3);
        path.cubicTo(15.5, 5, 14, 10, 8, 14);
        path.closeSubpath();
    }
    return path;
}

QPixmap paintGlyph(const QString& symbol, const QColor& color, qreal ratio)
{
    const bool filled = symbol.endsWith(QLatin1String(".fill"));
    // The suffix ".fill" has five characters, so "star.fill" becomes "star" and both forms share
    // one outline.
    const QString name = filled ? symbol.chopped(5) : symbol;
    QPixmap pixmap(qRound(glyphSide * ratio), qRound(glyphSide * ratio));
    // Set before the painter is created, so that drawing uses the 16-unit coordinates at each
    // ratio; at ratio 2 the pixmap has 32 by 32 pixels.
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPainterPath path = glyphPath(name);
    const QPen pen(color, 1.3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    if (filled)
        painter.fillPath(path, color);
    // The outline is stroked for the filled form too, which keeps both forms the same outer size.
    painter.strokePath(path, pen);
    // The path holds only the cloth, which ends at y = 9. The pole is a separate stroke down to
    // 15, as an open line has no area to fill.
    if (name == QLatin1String("flag"))
        painter.strokePath(
            [] {
                QPainterPath pole;
                pole.moveTo(3.5, 2);
                pole.lineTo(3.5, 15);
                return pole;
            }(),
            pen);
    if (name == QLatin1String("xmark.square")) {
        QPainterPath cross;
        cross.moveTo(5.6, 5.6);
        cross.lineTo(10.4, 10.4);
        cross.moveTo(10.4, 5.6);
        cross.lineTo(5.6, 10.4);
        // On the filled square a cross in the same colour would be invisible, so Clear cuts it out
        // and the background shows through.
        if (filled)
            painter.setCompositionMode(QPainter::CompositionMode_Clear);
        painter.strokePath(cross, pen);
    }
    return pixmap;
}

QIcon glyphIcon(const QString& symbol, const QColor& color)
{
    // Shared by every editor and kept until the program ends. The colour is part of the key, so a
    // palette change adds entries instead of returning icons in the old colour.
    static QHash<QPair<QString, QRgb>, QIcon> cache;
    const auto key = qMakePair(symbol, color.rgba());
    if (const auto found = cache.constFind(key); found != cache.constEnd())
        return *found;
    QIcon icon;
    for (const qreal ratio : {1.0, 2.0})
        icon.addPixmap(paintGlyph(symbol, color, ratio));
    cache.insert(key, icon);
    return icon;
}

QToolButton* makeButton(const QString& accessibleName, const QString& help = {})
{
    auto* button = new QToolButton;
    button->setAutoRaise(true);
    // Reachable with Tab, but a click does not take the keyboard focus away from where it was.
    button->setFocusPolicy(Qt::TabFocus);
    button->setIconSize(QSize(glyphSide, glyphSide));
    button->setAccessibleName(accessibleName);
    if (!help.isEmpty())
        button->setToolTip(help);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

/// A stored count as an int; values past its range come only from damaged rows.
int toInt(std::int64_t value)
{
    // Clamping comes before the cast, which could otherwise wrap into a valid value: 4294967297
    // would turn into 1 and show as a pick.
    return static_cast<int>(
        std::clamp<std::int64_t>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

} // namespace

RatingEditor::RatingEditor(AppModel& model, CatalogContext& context, QList<Photo*> photos, QWidget* parent)
    : QWidget(parent), model_(model), context_(&context), photos_(std::move(photos))
{
    setObjectName(QStringLiteral("ratingEditor"));
    setFont(textFont(TextStyle::body, font()));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(14);
    auto* starRow = new QHBoxLayout;
    starRow->setSpacing(2);
    for (int n = 1; n <= 5; ++n) {
        QToolButton* star = makeButton(CountText::translated("RatingEditor", "%lld stars", {n}));
        star->setObjectName(QStringLiteral("star%1").arg(n));
        connect(star, &QToolButton::clicked, this, [this, n] { chooseStar(n); });
        stars_[static_cast<std::size_t>(n - 1)] = star;
        starRow->addWidget(star);
    }
    // The stars get their parent here, when their row joins a layout that already belongs to the
    // editor.
    row->addLayout(starRow);
    row->addStretch(1);
    pick_ = makeButton(tr("Pick"), tr("Pick (P)"));
    pick_->setObjectName(QStringLiteral("pick"));
    connect(pick_, &QToolButton::clicked, this, &RatingEditor::choosePick);
    row->addWidget(pick_);
    reject_ = makeButton(tr("Reject"), tr("Reject (X)"));
    reject_->setObjectName(QStringLiteral("reject"));
    connect(reject_, &QToolButton::clicked, this, &RatingEditor::chooseReject);
    row->addWidget(reject_);
    favorite_ = makeButton(tr("Favorite"), tr("Favorite (.)"));
    favorite_->setObjectName(QStringLiteral("favorite"));
    connect(favorite_, &QToolButton::clicked, this, &RatingEditor::chooseFavorite);
    row->addWidget(favorite_);

    connect(&context, &CatalogContext::changed, this, &RatingEditor::refresh);
    refresh();
}

void RatingEditor::setPhotos(QList<Photo*> photos)
{
    photos_ = std::move(photos);
    refresh();
}

void RatingEditor::refresh()
{
    // Reset first, so that an empty set or a destroyed context shows no rating and no flag instead
    // of the previous ones.
    shownRating_ = 0;
    shownFlag_ = 0;
    allFavorites_ = true;
    if (context_ && !photos_.isEmpty()) {
        const std::int64_t rating = photos_.front()->rating();
        const std::int64_t flag = photos_.front()->flag();
        bool sameRating = true;
        bool sameFlag = true;
        // Every photo is compared with the first. Ratings 3, 3, 5 differ, so the shown rating is 0
        // and all stars are hollow. The loop may stop early only when all three answers are
        // already negative, as none can turn positive again.
        for (const Photo* photo : std::as_const(photos_)) {
            sameRating = sameRating && photo->rating() == rating;
            sameFlag = sameFlag && photo->flag() == flag;
            allFavorites_ = allFavorites_ && photo->isFavorite();
            if (!sameRating && !sameFlag && !allFavorites_)
                break;
        }
        shownRating_ = sameRating ? toInt(rating) : 0;
        shownFlag_ = sameFlag ? toInt(flag) : 0;
    }
    // A rating of 3 gives stars 1 to 3 filled in the primary colour and 4 and 5 hollow in the
    // secondary one. A value above 5 fills all five.
    for (int n = 1; n <= 5; ++n)
        setSymbol(starButton(n), n <= shownRating_ ? QStringLiteral("star.fill") : QStringLiteral("star"),
                  n > shownRating_);
    setSymbol(pick_, shownFlag_ == 1 ? QStringLiteral("flag.fill") : QStringLiteral("flag"), false);
    setSymbol(reject_, shownFlag_ == -1 ? QStringLiteral("xmark.square.fill") : QStringLiteral("xmark.square"), false);
    setSymbol(favorite_, allFavorites_ ? QStringLiteral("heart.fill") : QStringLiteral("heart"), false);
}

void RatingEditor::setSymbol(QToolButton* button, const QString& symbol, bool secondary)
{
    const QColor color = labelColor(secondary ? LabelColor::secondary : LabelColor::primary, button->palette());
    // The button's own properties record what it shows. Colour is compared too, so a changed
    // palette replaces the icon even when the symbol stays the same.
    if (button->property("symbol").toString() == symbol && button->property("symbolColor").value<QColor>() == color)
        return;
    button->setProperty("symbol", symbol);
    button->setProperty("symbolColor", color);
    button->setIcon(glyphIcon(symbol, color));
}

// One save covers the whole set. If a write throws, the remaining photos and the save are skipped;
// the refresh stands outside the try block so that the buttons show the records' state in either
// case.
template <class Write>
void RatingEditor::writeAll(Write write)
{
    if (!context_ || photos_.isEmpty())
        return;
    try {
        for (Photo* photo : std::as_const(photos_))
            write(*photo);
        // A failed save raises the model's alert; the values stay in the records and on screen.
        model_.save(*context_);
    } catch (...) {
        // Nothing leaves a button's slot; what was written stays and shows.
    }
    refresh();
}

void RatingEditor::chooseStar(int n)
{
    // Clicking the star that equals the shown rating clears it. Mixed ratings show as 0, so there
    // a click on star 3 sets 3 on every photo. The value is fixed before writing, so a refresh in
    // between cannot alter it.
    const int rating = shownRating_ == n ? 0 : n;
    writeAll([rating](Photo& photo) { photo.setRating(rating); });
}

void RatingEditor::choosePick()
{
    // Pick (1) and reject (−1) share one field, so choosing one replaces the other, and choosing
    // the lit one returns to 0.
    const int flag = shownFlag_ == 1 ? 0 : 1;
    writeAll([flag](Photo& photo) { photo.setFlag(flag); });
}

void RatingEditor::chooseReject()
{
    const int flag = shownFlag_ == -1 ? 0 : -1;
    writeAll([flag](Photo& photo) { photo.setFlag(flag); });
}

void RatingEditor::chooseFavorite()
{
    // With two of three photos favourite the heart is hollow, and a click makes all three
    // favourites; the next click clears all three.
    const bool favorite = !allFavorites_;
    writeAll([favorite](Photo& photo) { photo.setIsFavorite(favorite); });
}

} // namespace kestrune
