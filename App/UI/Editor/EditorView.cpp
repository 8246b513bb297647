/*
 * Runs the editor page: a canvas with badges, notices and crop tools floating over it, and a
 * filmstrip below. Signals of the session, the canvas controller and the model lead to update
 * methods that read the current state afresh, and `placeOverlays` then sets position and stacking
 * by hand, as the floating widgets are in no layout. For keys, `decide` maps an event to an action
 * without side effects and `key` carries it out; the same decision claims the key from shortcuts
 * beforehand. The session is held by a guarded pointer and may vanish while the page lives.
 */
#include "UI/Editor/EditorView.hpp"

#include "AppModel/AppModel.hpp"
#include "Imaging/EditSession.hpp"
#include "Library/CatalogContext.hpp"
#include "UI/Common/EmptyStateView.hpp"
#include "UI/Common/KeyGate.hpp"
#include "UI/Common/Symbols.hpp"
#include "UI/Common/TextStyles.hpp"
#include "UI/Editor/CropTools.hpp"
#include "UI/Editor/FilmstripView.hpp"
#include "UI/ImageCanvas.hpp"
#include "UI/ImageCanvasBinding.hpp"

#include <QApplication>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>

namespace kestrune {

// MARK: Badge

EditorBadge::EditorBadge(const QString& text, double radius, int paddingX, int paddingY, QWidget* parent)
    : QWidget(parent), radius_(radius)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(paddingX, paddingY, paddingX, paddingY);
    layout->setSpacing(6);
    // The icon and the trailing spacer start hidden, and hidden widgets take no room in a layout,
    // so a plain badge is as wide as its text and padding.
    icon_ = new QLabel;
    icon_->hide();
    layout->addWidget(icon_);
    label_ = new QLabel(text);
    // Keeps text that looks like markup from being interpreted.
    label_->setTextFormat(Qt::PlainText);
    layout->addWidget(label_);
    trailing_ = new QWidget;
    trailing_->hide();
    layout->addWidget(trailing_);
}

QString EditorBadge::text() const { return label_->text(); }

void EditorBadge::setText(const QString& text)
{
    if (label_->text() == text)
        return;
    label_->setText(text);
    adjustSize();
}

void EditorBadge::setSymbol(const QString& symbol)
{
    // The icon's size comes from the label's font at this moment, so the font has to be set before
    // the symbol, as the editor does for its look banner.
    const int side = label_->fontMetrics().height();
    icon_->setPixmap(Symbols::icon(symbol).pixmap(side, side));
    icon_->setVisible(!symbol.isEmpty());
}

void EditorBadge::setTrailingSpace(int width)
{
    // Reserves width for a sibling widget laid over the badge's right end. A width of 0 hides the
    // spacer, and the layout's spacing before it goes too.
    trailing_->setFixedSize(width, 1);
    trailing_->setVisible(width > 0);
}

void EditorBadge::setOpacity(double value)
{
    if (opacity_ == value)
        return;
    opacity_ = value;
    // The text fades with the fill; the label paints itself, so its colour carries the opacity.
    QPalette palette = label_->palette();
    // Read from the badge's palette, because the label's own entry was overwritten by earlier
    // calls.
    QColor ink = this->palette().color(QPalette::WindowText);
    ink.setAlphaF(float(value));
    palette.setColor(QPalette::WindowText, ink);
    label_->setPalette(palette);
    // The pixmap does not follow the text's alpha: it shows in full at any opacity above 0 and
    // disappears at 0.
    icon_->setVisible(!icon_->pixmap().isNull() && value > 0);
    update();
}

void EditorBadge::paintEvent(QPaintEvent*)
{
    if (opacity_ <= 0)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(opacity_);
    // Moved in by half a pixel so that the hairline, 1 wide and centred on the path, is not cut
    // off at the widget's border.
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // A negative radius asks for a capsule: a badge 24 high has a frame of 23 and so a radius of
    // 11.5.
    const double r = radius_ < 0 ? frame.height() / 2 : radius_;
    // The regular material without its blur: the window colour, mostly opaque, and a hairline.
    QColor fill = palette().color(QPalette::Window);
    fill.setAlphaF(0.86f);
    QColor edge = palette().color(QPalette::WindowText);
    edge.setAlphaF(0.10f);
    painter.setPen(QPen(edge, 1));
    painter.setBrush(fill);
    painter.drawRoundedRect(frame, r, r);
}

// MARK: Spinner

EditorSpinner::EditorSpinner(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    resize(sizeHint());
}

void EditorSpinner::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // One timer at a time: a second would double the speed, and its id would replace the one
    // `hideEvent` needs to stop the first.
    if (!timer_)
        timer_ = startTimer(80);
}

void EditorSpinner::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // The timer runs only while the spinner is shown, so a hidden one causes no wake-ups.
    if (timer_)
        killTimer(timer_);
    timer_ = 0;
}

void EditorSpinner::timerEvent(QTimerEvent*)
{
    // Twelve steps of 80 ms make one turn in 0.96 seconds.
    phase_ = (phase_ + 1) % 12;
    update();
}

void EditorSpinner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double side = std::min(width(), height());
    painter.translate(width() / 2.0, height() / 2.0);
    const QColor ink = palette().color(QPalette::WindowText);
    for (int i = 0; i < 12; ++i) {
        // The newest stroke is the darkest; the others fade behind it.
        const int age = (phase_ - i + 12) % 12;
        QColor color = ink;
        // At phase 2, stroke 2 has age 0 and alpha 0.9, stroke 1 has age 1 and about 0.83, and
        // stroke 3 has age 11 and 0.15. The 12 added above keeps the remainder from going
        // negative.
        color.setAlphaF(float(0.15 + 0.75 * (11 - age) / 11.0));
        painter.setPen(QPen(color, side / 12, Qt::SolidLine, Qt::RoundCap));
        painter.save();
        painter.rotate(i * 30.0);
        // The round cap adds half the pen's width, side / 24, so a stroke ends at about 0.46 of
        // the side from the centre and stays inside the widget.
        painter.drawLine(QPointF(0, -side * 0.22), QPointF(0, -side * 0.42));
        painter.restore();
    }
}

// MARK: Editor

EditorView::EditorView(AppModel& model, EditSession& session, CatalogContext* context, QWidget* parent,
                       FilmstripView* filmstrip)
    : QWidget(parent), model_(model), session_(&session), context_(context)
{
    setObjectName(QStringLiteral("editorPage"));
    // The editor holds the keys; the canvas never takes focus, the filmstrip and the inspector's
    // controls only by Tab, so clicks elsewhere leave the keys here.
    setFocusPolicy(Qt::StrongFocus);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    pictureArea_ = new QWidget;
    pictureArea_->setObjectName(QStringLiteral("pictureArea"));
    // The layout sizes only this area; the filter passes its resizes on to the widgets floating
    // over it.
    pictureArea_->installEventFilter(this);
    layout->addWidget(pictureArea_, 1);

    canvas_ = new ImageCanvas(&model_.canvas(), pictureArea_);
    bindCanvas(*canvas_, session);
    connect(canvas_, &ImageCanvas::picked, this, &EditorView::pick);

    spinner_ = new EditorSpinner(pictureArea_);
    spinner_->setObjectName(QStringLiteral("loadingSpinner"));
    errorView_ =
        new EmptyStateView(tr("Can’t Open Photo"), QStringLiteral("exclamationmark.triangle"), {}, pictureArea_);
    errorView_->setObjectName(QStringLiteral("loadError"));
    // The error view covers the whole picture area, so it has to let the mouse through.
    errorView_->setAttribute(Qt::WA_TransparentForMouseEvents);

    const QFont callout = textFont(TextStyle::callout);
    QFont medium = callout;
    medium.setWeight(QFont::Medium);

    originalBadge_ = new EditorBadge(tr("Original"), -1, 10, 5, pictureArea_);
    originalBadge_->setObjectName(QStringLiteral("originalBadge"));
    originalBadge_->label()->setFont(medium);

    lookBanner_ = new EditorBadge(tr("The look used on this photo is missing, so the photo is shown without it."), 8,
                                  12, 7, pictureArea_);
    lookBanner_->setObjectName(QStringLiteral("lookMissingBanner"));
    lookBanner_->label()->setFont(callout);
    lookBanner_->setSymbol(QStringLiteral("exclamationmark.triangle"));

    pickPrompt_ = new EditorBadge(tr("Click a color in the photo"), -1, 14, 8, pictureArea_);
    pickPrompt_->setObjectName(QStringLiteral("pickPrompt"));
    pickPrompt_->label()->setFont(callout);
    // The button lies over the prompt, a sibling of it, so that the prompt itself lets clicks
    // through to the canvas and only the button takes them.
    pickCancel_ = new QPushButton(tr("Cancel"), pictureArea_);
    pickCancel_->setObjectName(QStringLiteral("pickCancel"));
    pickCancel_->setFont(textFont(TextStyle::footnote));
    pickCancel_->setFocusPolicy(Qt::TabFocus);
    pickCancel_->adjustSize();
    // Room for the button plus a gap of 6. The prompt's padding of 14 stays free to the button's
    // right, which `placeOverlays` counts on.
    pickPrompt_->setTrailingSpace(pickCancel_->sizeHint().width() + 6);
    connect(pickCancel_, &QPushButton::clicked, this, [this] {
        if (session_)
            session_->setIsPickingColor(false);
    });

    zoomBadge_ = new EditorBadge({}, -1, 8, 4, pictureArea_);
    zoomBadge_->setObjectName(QStringLiteral("zoomBadge"));
    zoomBadge_->label()->setFont(textFont(TextStyle::caption));

    divider_ = new QFrame;
    divider_->setObjectName(QStringLiteral("filmstripDivider"));
    divider_->setFrameShape(QFrame::HLine);
    divider_->setFrameShadow(QFrame::Plain);
    divider_->setFixedHeight(1);
    divider_->setForegroundRole(QPalette::Mid);
    layout->addWidget(divider_);
    // A strip given by the caller is adopted instead of building a new one. Changing parents hides
    // a widget in Qt, hence the explicit show.
    if (filmstrip) {
        filmstrip_ = filmstrip;
        layout->addWidget(filmstrip_);
        filmstrip_->show();
    }

    // One slot reads the whole state for all of these signals, so the order in which they arrive
    // does not matter.
    for (auto signal :
         {&EditSession::isLoadingChanged, &EditSession::loadErrorChanged, &EditSession::showOriginalChanged,
          &EditSession::isLookMissingChanged, &EditSession::isPickingColorChanged, &EditSession::isCroppingChanged})
        connect(&session, signal, this, &EditorView::updateModes);
    CanvasController& canvas = model_.canvas();
    for (auto signal :
         {&CanvasController::actualScaleChanged, &CanvasController::zoomChanged, &CanvasController::percentTextChanged})
        connect(&canvas, signal, this, &EditorView::updateZoomBadge);
    connect(&model_, &AppModel::showFilmstripChanged, this, &EditorView::updateFilmstrip);
    // A held "\" never sees its key-up when the application goes to the background.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state != Qt::ApplicationActive)
            endOriginal();
    });
    // Signals report only later changes, so the session's present state is applied once here. This
    // has to follow the adoption of the filmstrip, or `updateFilmstrip` could build a second one.
    updateModes();
}

EditorView::~EditorView() = default;

EditSession* EditorView::session() const { return session_.data(); }

// MARK: Modes

void EditorView::updateModes()
{
    // Without a session each mode reads as off: the notices are hidden and the canvas is
    // interactive.
    EditSession* session = session_.data();
    const bool loading = session && session->isLoading();
    const bool cropping = session && session->isCropping();
    const bool picking = session && session->isPickingColor();
    spinner_->setVisible(loading);
    const std::optional<QString> error = session ? session->loadError() : std::nullopt;
    if (error)
        errorView_->setDescription(*error);
    errorView_->setVisible(error.has_value());
    originalBadge_->setVisible(session && session->showOriginal());
    lookBanner_->setVisible(session && session->isLookMissing());
    pickPrompt_->setVisible(picking);
    pickCancel_->setVisible(picking);
    canvas_->setPicking(picking);
    canvas_->setInsets(cropping ? cropInsets : 0);
    canvas_->setInteractive(!cropping);
    updateCropTools();
    updateFilmstrip();
    updateZoomBadge();
    // Comes last so that crop tools just created get their geometry. `updateZoomBadge` returns
    // early while its badge is hidden, so placing cannot be left to it.
    placeOverlays();
}

void EditorView::updateCropTools()
{
    const bool cropping = session_ && session_->isCropping();
    if (cropping) {
        // The tools are made once and kept while cropping lasts, since changes of other modes come
        // through here as well.
        if (!cropOverlay_) {
            cropOverlay_ = makeCropOverlay(*session_, model_.canvas(), *canvas_, pictureArea_);
            // A child added to a parent that is already visible stays hidden until it is shown.
            if (cropOverlay_)
                cropOverlay_->show();
        }
        if (!cropBar_) {
            cropBar_ = makeCropBar(*session_, pictureArea_);
            if (cropBar_)
                cropBar_->show();
        }
        return;
    }
    // Crop mode may end from inside one of the tools (the bar's Cancel): they go later.
    for (QPointer<QWidget>* tool : {&cropOverlay_, &cropBar_}) {
        if (QWidget* widget = tool->data()) {
            // Hidden at once, deleted from the event loop. The pointer is cleared right away, so
            // entering crop mode again before the deletion builds new tools instead of reusing the
            // dying ones.
            widget->hide();
            widget->deleteLater();
        }
        *tool = nullptr;
    }
}

void EditorView::updateFilmstrip()
{
    const bool shown = model_.showFilmstrip() && !(session_ && session_->isCropping());
    divider_->setVisible(shown);
    // The strip exists only while it is wanted, so the pointer doubles as the current state and
    // nothing happens when the two agree.
    if (shown == (filmstrip_ != nullptr))
        return;
    if (!shown) {
        // Hiding discards the strip and its cells; showing it again builds a new one.
        filmstrip_->hide();
        filmstrip_->deleteLater();
        filmstrip_ = nullptr;
        return;
    }
    filmstrip_ = new FilmstripView(model_, context_);
    filmstrip_->setFixedHeight(filmstripHeight);
    static_cast<QVBoxLayout*>(layout())->addWidget(filmstrip_);
}

// Gives up ownership: the strip leaves the layout and has no parent afterwards, so it outlives
// this page and the caller has to adopt or delete it. Returns null when no strip is shown.
FilmstripView* EditorView::takeFilmstrip()
{
    FilmstripView* strip = filmstrip_;
    if (!strip)
        return nullptr;
    filmstrip_ = nullptr;
    layout()->removeWidget(strip);
    strip->setParent(nullptr);
    return strip;
}

void EditorView::updateZoomBadge()
{
    const CanvasController& canvas = model_.canvas();
    const bool cropping = session_ && session_->isCropping();
    const bool present = !cropping && canvas.actualScale() > 0;
    zoomBadge_->setVisible(present);
    if (!present)
        return;
    zoomBadge_->setText(canvas.percentText());
    // The margin of 0.01 lets a zoom that is off 1 by a rounding error count as not zoomed: 1.005
    // leaves the badge invisible, 1.02 shows it.
    zoomBadge_->setOpacity(canvas.zoom() > 1.01 ? 1 : 0);
    // The badge is aligned to the right, so a text of another width moves its origin.
    placeOverlays();
}

void EditorView::placeOverlays()
{
    const QRect area = pictureArea_->rect();
    canvas_->setGeometry(area);
    errorView_->setGeometry(area);
    const QSize spin = spinner_->sizeHint();
    spinner_->setGeometry(QRect(area.center() - QPoint(spin.width() / 2, spin.height() / 2), spin));

    const auto place = [&](QWidget* widget, QPoint origin) { widget->setGeometry(QRect(origin, widget->sizeHint())); };
    const auto topCentre = [&](QWidget* widget) {
        QSize size = widget->sizeHint();
        // Keeps 14 points free on either side: an area 300 wide allows at most 272, and one
        // narrower than 28 gives 0 and not a negative width.
        size.setWidth(std::min(size.width(), std::max(0, area.width() - 28)));
        widget->setGeometry(QRect(QPoint((area.width() - size.width()) / 2, 14), size));
    };
    place(originalBadge_, {14, 14});
    topCentre(lookBanner_);
    topCentre(pickPrompt_);
    const QSize cancel = pickCancel_->sizeHint();
    const QRect prompt = pickPrompt_->geometry();
    // `right()` of a QRect is the last pixel inside it, hence the + 1. For a prompt at x 100 and
    // 240 wide it is 339, so a button 60 wide starts at 340 - 14 - 60 = 266 and ends 14 before the
    // prompt's edge.
    pickCancel_->setGeometry(
        QRect(QPoint(prompt.right() + 1 - 14 - cancel.width(), prompt.center().y() - cancel.height() / 2 + 1), cancel));
    const QSize zoom = zoomBadge_->sizeHint();
    zoomBadge_->setGeometry(QRect(QPoint(area.width() - 12 - zoom.width(), area.height() - 12 - zoom.height()), zoom));
    // The overlay uses the canvas's image rectangle as its own coordinates, so the two geometries
    // must be equal.
    if (cropOverlay_)
        cropOverlay_->setGeometry(canvas_->geometry());
    if (cropBar_) {
        const QSize bar = cropBar_->sizeHint();
        const QRect under = canvas_->geometry();
        cropBar_->setGeometry(QRect(
            QPoint(under.center().x() - bar.width() / 2 + 1, under.bottom() + 1 - cropBarMargin - bar.height()), bar));
    }
    // Back to front: the canvas, the crop overlay, the spinner and the error, then the notices.
    canvas_->lower();
    if (cropOverlay_)
        cropOverlay_->raise();
    // Each raise puts a widget on top, so the order of the calls is the stacking order. The Cancel
    // button has to follow the prompt it lies on, or the prompt would cover it.
    for (QWidget* widget :
         {static_cast<QWidget*>(spinner_), static_cast<QWidget*>(errorView_), static_cast<QWidget*>(originalBadge_),
          static_cast<QWidget*>(lookBanner_), static_cast<QWidget*>(pickPrompt_), static_cast<QWidget*>(pickCancel_)})
        widget->raise();
    if (cropBar_)
        cropBar_->raise();
    zoomBadge_->raise();
}

bool EditorView::eventFilter(QObject* watched, QEvent* event)
{
    // The event is only observed; the picture area still gets it.
    if (watched == pictureArea_ && event->type() == QEvent::Resize)
        placeOverlays();
    return QWidget::eventFilter(watched, event);
}

void EditorView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Key presses reach the editor without a click.
    setFocus(Qt::OtherFocusReason);
}

// MARK: Keys

bool EditorView::isBackslash(const QKeyEvent& event)
{
    // Some keyboard layouts deliver the character under another key code, so the text is compared
    // as well.
    return event.key() == Qt::Key_Backslash || event.text() == QLatin1String("\\");
}

// Must stay free of side effects, as it can run twice for one key: for the shortcut query and
// again for the press itself.
EditorView::Decision EditorView::decide(const QKeyEvent& event) const
{
    EditSession* session = session_.data();
    if (!session)
        return {};
    const auto answer = [&event](Decision decision) -> Decision {
        // A held key acts once: its repeats are taken, not acted on.
        if (event.isAutoRepeat() && decision.action != Action::none)
            return {Action::swallow};
        return decision;
    };
    const bool cropping = session->isCropping();
    switch (event.key()) {
    case Qt::Key_Escape:
        // Escape leaves one level at a time: first the colour pick, then the crop, then the page.
        if (session->isPickingColor())
            return answer({Action::endPicking});
        return answer({cropping ? Action::cancelCrop : Action::close});
    case Qt::Key_Return:
    case Qt::Key_Enter: return answer({cropping ? Action::commitCrop : Action::none});
    case Qt::Key_Left:
        // While cropping the arrows do not step, so the photo under an open crop stays the same.
        if (!cropping)
            return answer({Action::stepBack});
        break;
    case Qt::Key_Right:
        if (!cropping)
            return answer({Action::stepForward});
        break;
    default: break;
    }
    // Escape, Return, Enter and the stepping arrows are settled before this gate; the letters and
    // ratings below depend on it.
    if (!keys::passesSingleKeyGate(event))
        return {};
    const keys::SingleKeyCommand command = keys::singleKeyCommand(event);
    using Kind = keys::SingleKeyCommand::Kind;
    if (command.kind == Kind::rating)
        return answer({Action::rate, command.rating});
    const QString lower = event.text().toLower();
    // Compared in lower case, so Caps Lock makes no difference. The same key enters crop mode and,
    // pressed again, commits the crop.
    if (lower == QLatin1String("c"))
        return answer({cropping ? Action::commitCrop : Action::beginCrop});
    switch (command.kind) {
    case Kind::pick: return answer({Action::pick});
    case Kind::reject: return answer({Action::reject});
    case Kind::unflag: return answer({Action::unflag});
    case Kind::favorite: return answer({Action::favorite});
    default: break;
    }
    if (lower == QLatin1String("l"))
        return answer({Action::looks});
    return {};
}

bool EditorView::wouldHandle(const QKeyEvent& event) const { return decide(event).action != Action::none; }

bool EditorView::key(QKeyEvent* event)
{
    const Decision decision = decide(*event);
    // The model's actions may replace this page (closing, stepping): nothing of it is used after.
    QPointer<EditSession> session = session_;
    CatalogContext* context = context_.data();
    // The session actions need no null check, since `decide` answers `none` once the session is
    // gone.
    switch (decision.action) {
    case Action::none: return false;
    case Action::swallow: break;
    case Action::endPicking: session->setIsPickingColor(false); break;
    case Action::cancelCrop: session->cancelCrop(); break;
    case Action::close: model_.closeEditor(); break;
    case Action::commitCrop: session->commitCrop(); break;
    case Action::stepBack: model_.step(-1, context); break;
    case Action::stepForward: model_.step(1, context); break;
    case Action::beginCrop: session->beginCrop(); break;
    case Action::rate:
        // Without a catalogue context the rating, flag and favourite actions do nothing, yet the
        // key still counts as taken, in line with what `wouldHandle` answered.
        if (context)
            model_.setRating(decision.rating, *context);
        break;
    case Action::pick:
        if (context)
            model_.setFlag(1, *context);
        break;
    case Action::reject:
        if (context)
            model_.setFlag(-1, *context);
        break;
    case Action::unflag:
        if (context)
            model_.setFlag(0, *context);
        break;
    case Action::favorite:
        if (context)
            model_.toggleFavorite(*context);
        break;
    case Action::looks:
        model_.setShowInspector(true);
        model_.setInspectorTab(InspectorTab::looks);
        break;
    }
    return true;
}

bool EditorView::event(QEvent* event)
{
    // Qt asks this before a key may trigger a shortcut. Accepting claims the key, which then
    // arrives as an ordinary press; otherwise a shortcut on the same key would win.
    if (event->type() == QEvent::ShortcutOverride) {
        auto* press = static_cast<QKeyEvent*>(event);
        if (isBackslash(*press) || wouldHandle(*press)) {
            event->accept();
            return true;
        }
    }
    return QWidget::event(event);
}

void EditorView::keyPressEvent(QKeyEvent* event)
{
    // Exceptions must not travel through Qt's event dispatch, so they end in this method.
    try {
        // Kept apart from `decide` because it acts for as long as it is held: the press shows the
        // original and the release ends it.
        if (isBackslash(*event)) {
            // X11 repeats arrive as release and press pairs marked as repeats: both are ignored.
            if (!event->isAutoRepeat() && session_ && !session_->showOriginal())
                session_->setShowOriginal(true);
            event->accept();
            return;
        }
        if (key(event)) {
            event->accept();
            return;
        }
    } catch (...) {
        // A failed command changes nothing more; the key stays taken.
        event->accept();
        return;
    }
    // The base class ignores the key, which lets it go on to the parent.
    QWidget::keyPressEvent(event);
}

void EditorView::keyReleaseEvent(QKeyEvent* event)
{
    if (isBackslash(*event)) {
        if (!event->isAutoRepeat())
            endOriginal();
        event->accept();
        return;
    }
    QWidget::keyReleaseEvent(event);
}

void EditorView::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    // The release of a held backslash would now go to another widget, so the original is ended
    // here.
    endOriginal();
}

void EditorView::endOriginal()
{
    // Release, focus loss and deactivation may all call this for one hold; the check makes the
    // later calls do nothing.
    if (session_ && session_->showOriginal())
        session_->setShowOriginal(false);
}

// MARK: Colour pick

void EditorView::pick(const Point& point)
{
    EditSession* session = session_.data();
    if (!session || !session->isPickingColor())
        return;
    // Ended before the colour is known, so a second click does not start a second request.
    session->setIsPickingColor(false);
    QPointer<EditSession> asked(session);
    // The continuation may run after this page is gone, so it captures guarded pointers and not
    // `this`.
    QPointer<AppModel> model(&model_);
    // The colour is worked out in the background; it applies only to the session it was asked
    // of, and only while that session is still the open one.
    session->color(point).then(QCoreApplication::instance(), [asked, model](std::optional<EditSession::Color> color) {
        // Runs in the thread of the application object given as context, so the session and the
        // model can be used here. A missing colour is dropped without a message.
        try {
            if (!color || !asked || !model || model->session() != asked.data())
                return;
            asked->highlight(*color);
        } catch (...) {
        }
    });
}

} // namespace kestrune
