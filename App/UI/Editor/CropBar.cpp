/*
 * Builds the crop controls and connects them to the edit session in both directions. A control
 * computes a new draft, mostly through `cropgeometry`, and hands it to the session; the session's
 * signals then lead to `refresh`, which sets the menu title, the slider and the read-out from the
 * draft. Drafts with an unusable crop or aspect are mended when crop mode starts. The session is
 * held by reference, so it must outlive the bar.
 */
#include "UI/Editor/CropBar.hpp"

#include "Imaging/EditSession.hpp"
#include "UI/Common/AdjustSlider.hpp"
#include "UI/Common/Symbols.hpp"
#include "UI/Editor/CropGeometry.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QToolButton>

#include <cmath>

namespace kestrune {

namespace {

// The button shows no text, so the help string also serves as its name for screen readers.
QToolButton* iconButton(const QString& symbol, const QString& help, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setIcon(Symbols::icon(symbol));
    button->setIconSize(QSize(18, 18));
    button->setAutoRaise(true);
    button->setToolTip(help);
    button->setAccessibleName(help);
    button->setFocusPolicy(Qt::TabFocus);
    return button;
}

// Auto-default is switched off so that a focused button does not take the default role from "Done"
// in a dialog.
QPushButton* textButton(const QString& text, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setAutoDefault(false);
    button->setFocusPolicy(Qt::TabFocus);
    return button;
}

} // namespace

CropBar::CropBar(EditSession& session, QWidget* parent) : QWidget(parent), session_(session)
{
    setObjectName(QStringLiteral("cropBar"));
    // `paintEvent` covers just a rounded rectangle, so Qt must not fill the corners outside it
    // with a background.
    setAttribute(Qt::WA_NoSystemBackground);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 10, 16, 10);
    row->setSpacing(14);
    // The layout holds the bar at its size hint, so the bar changes width when the aspect title
    // gets longer or shorter.
    row->setSizeConstraint(QLayout::SetFixedSize);

    // 1. The aspect menu.
    aspectButton_ = new QToolButton(this);
    aspectButton_->setObjectName(QStringLiteral("cropAspect"));
    aspectButton_->setIcon(Symbols::icon(QStringLiteral("aspectratio")));
    aspectButton_->setIconSize(QSize(16, 16));
    aspectButton_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    aspectButton_->setPopupMode(QToolButton::InstantPopup);
    aspectButton_->setFocusPolicy(Qt::TabFocus);
    auto* menu = new QMenu(aspectButton_);
    for (const CropAspect& preset : CropAspect::presets()) {
        // Ratio labels carry a colon and no mnemonic; "&" would make an Alt shortcut.
        QAction* action = menu->addAction(preset.id());
        // The preset is captured by value, so the action keeps its own copy after the loop has
        // moved on.
        connect(action, &QAction::triggered, this, [this, preset] { setAspect(preset); });
    }
    menu->addSeparator();
    connect(menu->addAction(tr("Swap Orientation")), &QAction::triggered, this, [this] { swapOrientation(); });
    aspectButton_->setMenu(menu);
    row->addWidget(aspectButton_);

    // 2. The straighten group.
    auto* straighten = new QHBoxLayout;
    straighten->setSpacing(6);
    auto* level = new QLabel(this);
    // Rendered at the device pixel ratio the bar has while it is being built.
    level->setPixmap(Symbols::icon(QStringLiteral("level")).pixmap(QSize(16, 16), devicePixelRatioF()));
    level->setToolTip(tr("Straighten"));
    straighten->addWidget(level);
    slider_ = new FloatSlider(-straightenLimit, straightenLimit, this);
    slider_->setObjectName(QStringLiteral("straightenSlider"));
    slider_->setAccessibleName(tr("Straighten"));
    slider_->setFixedWidth(160);
    slider_->setFocusPolicy(Qt::TabFocus);
    // Mouse drags and single steps arrive as separate signals, and both write the angle to the
    // draft.
    connect(slider_, &FloatSlider::dragged, this, &CropBar::setStraighten);
    connect(slider_, &FloatSlider::stepped, this, &CropBar::setStraighten);
    straighten->addWidget(slider_);
    readout_ = new QLabel(this);
    readout_->setObjectName(QStringLiteral("straightenReadout"));
    // A fixed width keeps the controls to the right from shifting as the number of digits changes.
    readout_->setFixedWidth(44);
    readout_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    readout_->setToolTip(tr("Double-click to level"));
    // QLabel has no double-click signal, so the bar watches the label's events in `eventFilter`.
    readout_->installEventFilter(this);
    straighten->addWidget(readout_);
    row->addLayout(straighten);

    // 3.–8. Turn, flip, reset, divider, cancel, done.
    auto* rotate = iconButton(QStringLiteral("rotate.left"), tr("Rotate Left"), this);
    connect(rotate, &QToolButton::clicked, this, [this] { session_.rotate(-1); });
    row->addWidget(rotate);
    auto* flip = iconButton(QStringLiteral("arrow.left.and.right.righttriangle.left.righttriangle.right"),
                            tr("Flip Horizontal"), this);
    connect(flip, &QToolButton::clicked, this, [this] { session_.flipHorizontal(); });
    row->addWidget(flip);
    auto* reset = textButton(tr("Reset"), this);
    // Replaces the whole draft, so the turns, the flips, the straighten angle and the aspect lock
    // return to their defaults along with the rectangle.
    connect(reset, &QPushButton::clicked, this, [this] { session_.setCropDraft(Geometry()); });
    row->addWidget(reset);
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::VLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setFixedHeight(18);
    row->addWidget(divider);
    auto* cancel = textButton(tr("Cancel"), this);
    connect(cancel, &QPushButton::clicked, this, [this] { session_.cancelCrop(); });
    row->addWidget(cancel);
    done_ = textButton(tr("Done"), this);
    done_->setDefault(true);
    QPalette prominent = done_->palette();
    prominent.setColor(QPalette::Button, prominent.color(QPalette::Highlight));
    prominent.setColor(QPalette::ButtonText, prominent.color(QPalette::HighlightedText));
    done_->setPalette(prominent);
    connect(done_, &QPushButton::clicked, this, [this] { session_.commitCrop(); });
    row->addWidget(done_);

    connect(&session, &EditSession::cropDraftChanged, this, &CropBar::refresh);
    // Entering crop mode may bring in a draft that was stored broken. It is written back only if
    // it needs mending, and the explicit `refresh` updates the controls in either case, also on
    // leaving crop mode.
    connect(&session, &EditSession::isCroppingChanged, this, [this] {
        if (session_.isCropping() && cropgeometry::needsMending(session_.cropDraft()))
            session_.setCropDraft(cropgeometry::mended(session_.cropDraft()));
        refresh();
    });
    // Crop mode that started from a recipe with a broken crop or aspect works on the mended one.
    if (session.isCropping() && cropgeometry::needsMending(session.cropDraft()))
        session.setCropDraft(cropgeometry::mended(session.cropDraft()));
    // The signals report later changes only, so the controls are filled once here.
    refresh();
}

// The straightened size is needed because the draft's rectangle is in fractions of the picture
// while a preset is a ratio of pixels.
void CropBar::setAspect(const CropAspect& aspect)
{
    session_.setCropDraft(cropgeometry::withAspect(session_.cropDraft(), aspect, session_.straightenedSize()));
}

void CropBar::swapOrientation()
{
    const Geometry& draft = session_.cropDraft();
    // Tested on the mended draft, so an unusable aspect counts as no lock and the session's draft
    // is left alone.
    if (!cropgeometry::mended(draft).aspect)
        return;
    session_.setCropDraft(cropgeometry::swappedOrientation(draft, session_.straightenedSize()));
}

QString CropBar::aspectLabel() const { return cropgeometry::aspectLabel(session_.cropDraft()); }

// Starts from the mended draft and changes the angle alone; the crop rectangle is not refitted.
void CropBar::setStraighten(double degrees)
{
    Geometry g = cropgeometry::mended(session_.cropDraft());
    g.straighten = degrees;
    session_.setCropDraft(g);
}

void CropBar::refresh()
{
    const Geometry& draft = session_.cropDraft();
    aspectButton_->setText(aspectLabel());
    const double angle = std::isfinite(draft.straighten) ? draft.straighten : 0;
    // During a drag the slider already follows the pointer, and setting it from here would
    // interfere. The read-out is still updated, so it shows the angle while dragging.
    if (!slider_->isDragging())
        slider_->setValue(angle);
    readout_->setText(cropgeometry::straightenText(draft.straighten, QLocale()));
}

bool CropBar::eventFilter(QObject* watched, QEvent* event)
{
    // Returning true ends the handling of the double-click here. Other events go on to the base
    // class and reach the label as usual.
    if (watched == readout_ && event->type() == QEvent::MouseButtonDblClick) {
        setStraighten(0);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void CropBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = palette().color(QPalette::Window);
    fill.setAlphaF(0.86f);
    QColor edge = palette().color(QPalette::WindowText);
    edge.setAlphaF(0.12f);
    painter.setPen(QPen(edge, 1));
    painter.setBrush(fill);
    // The half-pixel inset puts the one-pixel outline on pixel centres: a bar 200 wide is outlined
    // from 0.5 to 199.5, so the line stays sharp and is not cut off at the edge.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
}

} // namespace kestrune
