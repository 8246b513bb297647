/*
 * Builds a column of photo adjustment controls once and keeps it in step with whichever edit
 * session the shared link points to. The controls write into that session's recipe; the link's
 * signals then come back to the panel, which updates the edited marks, the band dots, the RAW
 * items and the quick buttons. Sections and sliders are stored in arrays indexed by section id,
 * and the slider order within a section matters because the colour mix rows are matched to their
 * table entries by position. The widgets must be built before the link's signals are connected,
 * since the handlers use most of them without a null check.
 */
#include "UI/Inspector/AdjustPanel.hpp"

#include "AppModel/AppModel.hpp"
#include "Ardenhue/ColorMath.hpp"
#include "Imaging/EditSession.hpp"
#include "Library/CatalogContext.hpp"
#include "UI/Common/AdjustSlider.hpp"
#include "UI/Common/InspectorSection.hpp"
#include "UI/Common/SessionLink.hpp"
#include "UI/Common/Symbols.hpp"
#include "UI/Common/TextStyles.hpp"
#include "UI/Inspector/AdjustSections.hpp"
#include "UI/Inspector/HistogramView.hpp"

#include <QAbstractButton>
#include <QCheckBox>
#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kestrune {

using AdjustTable::SectionID;

namespace {

// Free functions and the nested row have no tr() of the panel, so the lookup names its context
// here. Strings marked with QT_TRANSLATE_NOOP("AdjustPanel", ...) are found through the same
// context.
QString panelText(const char* text) { return QCoreApplication::translate("AdjustPanel", text); }

// The enumerator's value is the slot in sections_ and sliders_, which have 11 entries and are read
// without a range check, so ids must stay within 0 to 10.
std::size_t indexOf(SectionID id) { return static_cast<std::size_t>(id); }

// One colour band's button of the colour mix row: the swatch, a ring while chosen and an accent
// dot while the band has a shift.
class BandButton : public QAbstractButton {
public:
    BandButton(HSLBandInfo band, QWidget* parent) : QAbstractButton(parent), colour_(AdjustPanel::bandColor(band))
    {
        const QString name = hslbandinfo::name(band);
        setToolTip(name);
        setAccessibleName(name);
        setCheckable(true);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setFocusPolicy(Qt::TabFocus);
    }

    void setMarked(bool marked)
    {
        // Called for all the bands at each recipe change, so an unchanged mark costs no repaint.
        if (marked_ == marked)
            return;
        marked_ = marked;
        // The dot is purely visual; the description gives the same state to assistive technology.
        setAccessibleDescription(marked ? QCoreApplication::translate("AdjustPanel", "Edited") : QString());
        update();
    }
    bool isMarked() const { return marked_; }

    QSize sizeHint() const override { return {28, 28}; }
    QSize minimumSizeHint() const override { return {26, 28}; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // QRectF gives the exact middle, where QRect::center() rounds to whole pixels: a 26 by 28
        // button gives (13, 14) instead of (12, 13).
        const QPointF c = QRectF(rect()).center();
        const QRectF swatch(c.x() - 9, c.y() - 9, 18, 18);
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour_);
        painter.drawEllipse(swatch);
        if (isChecked()) {
            // Read at paint time, so the ring follows the palette in force now.
            QColor ring = labelColor(LabelColor::primary, palette());
            ring.setAlphaF(0.9f);
            painter.setPen(QPen(ring, 2));
            // The swatch is 18 wide; the stroked ellipse is 22 wide, and half of the 2-point pen
            // falls outside it, which makes 24, or 3 beyond the swatch on each side.
            painter.setBrush(Qt::NoBrush);
            // Stroked inside bounds 3 points beyond the swatch.
            painter.drawEllipse(swatch.adjusted(-3 + 1, -3 + 1, 3 - 1, 3 - 1));
        }
        if (marked_) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(palette().color(QPalette::Highlight));
            // The dot hangs on the ring's top right corner whether or not the ring is drawn, so
            // marking a band does not depend on its being chosen.
            const QRectF ringBounds = swatch.adjusted(-3, -3, 3, 3);
            painter.drawEllipse(QRectF(ringBounds.right() - 5 + 3, ringBounds.top() - 3, 5, 5));
        }
    }

private:
    QColor colour_;
    bool marked_ = false;
};

QFrame* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    QPalette pal = line->palette();
    // A plain frame line is drawn in the WindowText colour, so changing that role recolours the
    // line.
    pal.setColor(QPalette::WindowText, labelColor(LabelColor::quaternary, pal));
    line->setPalette(pal);
    line->setFixedHeight(1);
    return line;
}

// The layout is a QVBoxLayout, and buildSliderContent() and buildMixContent() cast it back to that
// type without a check; keep the type if this changes.
QWidget* column(QWidget* parent, int spacing = 10)
{
    auto* widget = new QWidget(parent);
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return widget;
}

// Temperature gets an empty format because its text depends on the panel's session, which this
// free function cannot reach; buildBaseContent() passes its own function for that slider. The last
// return covers a value outside the enumerators.
SliderFormat formatOf(AdjustTable::ValueText text)
{
    switch (text) {
    case AdjustTable::ValueText::signedWhole: return {};
    case AdjustTable::ValueText::whole: return SliderText::whole;
    case AdjustTable::ValueText::degrees: return SliderText::degrees;
    case AdjustTable::ValueText::percent: return SliderText::percent;
    case AdjustTable::ValueText::exposure: return AdjustPanel::exposureText;
    case AdjustTable::ValueText::temperature: return {};
    }
    return {};
}

} // namespace

// MARK: Quick row

// The Auto, Compare and Revert buttons in two forms: titles beside the icons when the width
// allows, else Auto and Compare as icons only (Revert keeps its text). Both forms exist; the row
// shows the wide one while its width is at least the wide form's size hint.
class AdjustPanel::QuickRow : public QWidget {
public:
    struct Form {
        QWidget* row = nullptr;
        QToolButton* autoButton = nullptr;
        QToolButton* compare = nullptr;
        QPushButton* revert = nullptr;
    };

    QuickRow(AppModel& model, SessionLink& link, QWidget* parent) : QWidget(parent), link_(&link)
    {
        wide_ = makeForm(model, Qt::ToolButtonTextBesideIcon);
        narrow_ = makeForm(model, Qt::ToolButtonIconOnly);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // refresh() gives the Compare buttons their icons, which widen the wide form's size hint,
        // so it has to run before choose() measures that hint.
        refresh();
        choose(width());
    }

    const Form& wide() const { return wide_; }
    const Form& narrow() const { return narrow_; }
    bool isWide() const { return wideShown_; }
    const Form& shown() const { return wideShown_ ? wide_ : narrow_; }

    void refresh()
    {
        EditSession* s = session();
        if (!s)
            return;
        const bool original = s->showOriginal();
        // Edited means different from the identity recipe, so undoing a change by hand disables
        // Revert as well.
        const bool edited = !(s->recipe() == EditRecipe::identity());
        // Both forms are updated, not just the visible one, so that a resize can swap them without
        // another refresh.
        for (Form* form : {&wide_, &narrow_}) {
            form->compare->setIcon(Symbols::icon(original ? QStringLiteral("eye.slash") : QStringLiteral("eye")));
            // setChecked() does not emit clicked(), so this cannot call the Compare handler and
            // flip the session back.
            form->compare->setChecked(original);
            form->revert->setEnabled(edited);
        }
    }

    QSize sizeHint() const override { return wide_.row->sizeHint(); }
    // The narrow form sets the floor, which lets a layout squeeze the row below the wide form's
    // width; that is what makes the switch in choose() possible.
    QSize minimumSizeHint() const override { return narrow_.row->sizeHint(); }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        choose(event->size().width());
    }

private:
    // The row has no layout of its own, so the chosen form is placed by hand and has to be placed
    // again at each resize. With a wide hint of 260, a width of 260 shows the wide form and 259
    // the narrow one. The hidden form keeps its old geometry until it is chosen.
    void choose(int width)
    {
        wideShown_ = width >= wide_.row->sizeHint().width();
        wide_.row->setVisible(wideShown_);
        narrow_.row->setVisible(!wideShown_);
        const Form& form = shown();
        form.row->setGeometry(0, 0, width, height());
    }

    Form makeForm(AppModel& model, Qt::ToolButtonStyle style)
    {
        Form form;
        form.row = new QWidget(this);
        auto* layout = new QHBoxLayout(form.row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(8);

        form.autoButton = new QToolButton(form.row);
        form.autoButton->setText(panelText("Auto"));
        form.autoButton->setIcon(Symbols::icon(QStringLiteral("wand.and.stars")));
        form.autoButton->setToolTip(panelText("Auto Enhance"));
        form.autoButton->setToolButtonStyle(style);
        // The model is captured by reference and must outlive the row; the connection itself ends
        // with the row.
        QObject::connect(form.autoButton, &QToolButton::clicked, this, [&model] { model.autoEnhance(); });

        form.compare = new QToolButton(form.row);
        form.compare->setText(panelText("Compare"));
        form.compare->setCheckable(true);
        form.compare->setToolTip(panelText("Show the original (hold \\ for a quick look)"));
        form.compare->setToolButtonStyle(style);
        // The click has already toggled the button, but the handler flips the session's flag and
        // ignores the button's state. The panel's showOriginalChanged handler then calls
        // refresh(), which sets the buttons of both forms from the session.
        QObject::connect(form.compare, &QToolButton::clicked, this, [this] {
            if (EditSession* s = session())
                s->setShowOriginal(!s->showOriginal());
        });

        form.revert = new QPushButton(panelText("Revert"), form.row);
        // The whole recipe is replaced, not reset section by section. The step's name is passed as
        // an untranslated key, marked for extraction in the "EditSession" context.
        QObject::connect(form.revert, &QPushButton::clicked, this, [this] {
            if (EditSession* s = session())
                s->replace(EditRecipe(), QT_TRANSLATE_NOOP("EditSession", "Revert to Original"));
        });

        layout->addWidget(form.autoButton);
        layout->addWidget(form.compare);
        layout->addStretch(1);
        layout->addWidget(form.revert);
        form.row->adjustSize();
        return form;
    }

    // The link is held by a QPointer, so a destroyed link gives null here instead of a dangling
    // pointer.
    EditSession* session() const { return link_ ? link_->session() : nullptr; }

    QPointer<SessionLink> link_;
    Form wide_;
    Form narrow_;
    bool wideShown_ = true;
};

// MARK: Texts

QString AdjustPanel::temperatureText(double value, std::optional<float> asShotTemperature)
{
    if (!asShotTemperature)
        return SliderText::signedWhole(value);
    // Mireds are a million divided by kelvin. The floor of 1500 K rules out a division by zero and
    // limits the base to about 667.
    const float base = 1'000'000.0f / std::max(1500.0f, *asShotTemperature);
    // A higher slider value lowers the mireds and so raises the kelvin shown. An as-shot 5000 K
    // gives a base of 200; at +50 that leaves 130, or 7692 K, shown as "7700 K", and at -100 it
    // gives 340, or 2941 K, shown as "2950 K".
    const float m = base - 1.4f * static_cast<float>(value);
    // The upper limit is preset for mireds of 20 or less, where 1,000,000 / 20 is already 50,000
    // K. This also keeps zero and negative mireds out of the division: an as-shot 10,000 K at +100
    // comes to -40 and reads "50000 K".
    float kelvin = 50'000.0f;
    if (m > 20.0f) {
        kelvin = 1'000'000.0f / m;
        if (kelvin <= 2000.0f)
            kelvin = 2000.0f;
        else if (kelvin > 50'000.0f)
            kelvin = 50'000.0f;
    }
    const int rounded = static_cast<int>(std::round(kelvin / 50.0f) * 50.0f);
    return QString::number(rounded) + QStringLiteral(" K");
}

QString AdjustPanel::temperatureText(double value) const
{
    EditSession* s = session();
    if (!s || !s->isRAW())
        return temperatureText(value, std::nullopt);
    // The full source is preferred and the other one stands in while it is absent. With neither,
    // the text falls back to the signed number until sourceChanged() has the slider read it again.
    const auto& decoded = s->fullSource() ? s->fullSource() : s->source();
    if (!decoded)
        return temperatureText(value, std::nullopt);
    return temperatureText(value, decoded->asShotTemperature);
}

QString AdjustPanel::exposureText(double value)
{
    const QLocale locale;
    // Zero is taken first so that it carries no sign; negative zero compares equal to 0 and lands
    // here too.
    if (value == 0)
        return locale.toString(0.0, 'f', 2);
    const QString digits = locale.toString(value, 'f', 2);
    // The locale writes the minus sign by itself but no plus, so the plus is added for positive
    // values.
    return value > 0 ? locale.positiveSign() + digits : digits;
}

QColor AdjustPanel::bandColor(HSLBandInfo band)
{
    static constexpr std::array<float, 8> hues{29, 60, 105, 142, 195, 255, 300, 340};
    // The band's raw value picks the hue in degrees, and the modulo keeps the index inside the
    // table. Band 0 takes 29 degrees, about 0.506 radians once converted below.
    const float hue = hues[static_cast<std::size_t>(hslbandinfo::rawValue(band)) % hues.size()];
    namespace cm = ardenhue::ColorMath;
    const ardenhue::Float3 lab = cm::lchToLab({0.68f, 0.14f, hue * std::numbers::pi_v<float> / 180.0f});
    // Gamut mapping works on linear light, so it comes before the sRGB encoding. The clamp below
    // keeps small overshoots out of the QColor components.
    const ardenhue::Float3 rgb = cm::linearToSrgb(cm::gamutMapToSrgb(lab));
    return QColor::fromRgbF(std::clamp(rgb.x, 0.0f, 1.0f), std::clamp(rgb.y, 0.0f, 1.0f),
                            std::clamp(rgb.z, 0.0f, 1.0f));
}

// MARK: Panel

AdjustPanel::AdjustPanel(AppModel& model, EditSession& session, QWidget* parent)
    : QScrollArea(parent), model_(model), link_(new SessionLink(session, this))
{
    // The body follows the viewport's width, which is how the quick row learns that it has to
    // change form; with the horizontal bar off there is no sideways scrolling to reach anything
    // wider.
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    build();
    // The panel's handlers come after the controls', which connected as they were built.
    connect(link_, &SessionLink::sessionChanged, this, &AdjustPanel::sessionChanged);
    connect(link_, &SessionLink::recipeChanged, this, &AdjustPanel::recipeChanged);
    connect(link_, &SessionLink::histogramChanged, this, [this] {
        // The constructor's parameter is also called session, so `this->` is needed to ask the
        // link for the current one rather than use the first.
        if (EditSession* s = this->session())
            histogram_->setHistogram(s->histogram());
    });
    connect(link_, &SessionLink::showOriginalChanged, this, [this] { quickRow_->refresh(); });
    connect(link_, &SessionLink::sourceChanged, this, &AdjustPanel::sourceChanged);
    // The first session was set before these connections existed, so both handlers are run by hand
    // to show its state.
    sessionChanged();
    recipeChanged();
}

AdjustPanel::~AdjustPanel() = default;

EditSession* AdjustPanel::session() const { return link_->session(); }

// Only the link is told; the panel's own changes happen in sessionChanged(), run by the link's
// signal.
void AdjustPanel::setSession(EditSession& session) { link_->setSession(session); }

void AdjustPanel::sessionChanged()
{
    EditSession* s = session();
    if (!s)
        return;
    // What the panel chose for the last photo starts again; the sections stay as they are.
    setHslBand(0);
    // Cached because slider() and the RAW toggle accessors use it to hide the RAW controls from
    // callers while the photo is not RAW.
    raw_ = s->isRAW();
    rawItems_->setVisible(raw_);
}

// Called once, from the constructor, and needs a live session because it dereferences it
// unchecked. The order of the calls below is the order on screen.
void AdjustPanel::build()
{
    EditSession& session = *this->session();
    body_ = new QWidget(this);
    auto* stack = new QVBoxLayout(body_);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    histogram_ = new HistogramView(body_);
    histogram_->setFixedHeight(92);
    histogram_->setHistogram(session.histogram());
    auto* histogramBox = new QHBoxLayout;
    histogramBox->setContentsMargins(14, 12, 14, 4);
    histogramBox->addWidget(histogram_);
    stack->addLayout(histogramBox);

    quickRow_ = new QuickRow(model_, *link_, body_);
    auto* quickBox = new QHBoxLayout;
    quickBox->setContentsMargins(14, 8, 14, 0);
    quickBox->addWidget(quickRow_);
    stack->addLayout(quickBox);

    stack->addSpacing(8);
    addDivider();
    addSection(SectionID::base, buildBaseContent());
    addDivider();
    addSection(SectionID::look, makeLookSectionContent(model_, *link_, body_));
    addDivider();
    addSection(SectionID::light, buildSliderContent(SectionID::light));
    addDivider();
    addSection(SectionID::colour, buildSliderContent(SectionID::colour));
    addDivider();
    // This section brings its own header and goes straight into the stack. Since addSection() is
    // not used, nothing is stored in sections_ for it, and the panel neither marks it as edited
    // nor handles its reset.
    if (QWidget* highlight = makeHighlightSection(model_, *link_, body_))
        stack->addWidget(highlight);
    addDivider();
    addSection(SectionID::mix, buildMixContent());
    addDivider();
    addSection(SectionID::grading, buildSliderContent(SectionID::grading));
    addDivider();
    addSection(SectionID::curves, makeCurvesSectionContent(*link_, curveChannel_, body_));
    addDivider();
    addSection(SectionID::detail, buildSliderContent(SectionID::detail));
    addDivider();
    addSection(SectionID::effects, buildSliderContent(SectionID::effects));
    addDivider();
    addSection(SectionID::crop, makeCropSectionContent(model_, *link_, body_));
    stack->addSpacing(24);
    // The stretch takes up spare height, so collapsed sections stay packed at the top instead of
    // spreading out.
    stack->addStretch(1);

    // The scroll area takes ownership of the body. QScrollArea wants the body's layout in place
    // before this call, so it stays last.
    setWidget(body_);
}

void AdjustPanel::addDivider() { body_->layout()->addWidget(divider(body_)); }

InspectorSection* AdjustPanel::addSection(SectionID id, QWidget* content)
{
    const AdjustTable::SectionRow& row = AdjustTable::section(id);
    auto* section =
        new InspectorSection(AdjustTable::title(row), QString::fromLatin1(row.key), row.defaultExpanded, body_);
    if (content)
        section->setContent(content);
    section->setResettable(true);
    // A look is cleared through the model when there is a main catalog context, and otherwise by
    // editing the session's recipe directly. The other sections use the reset kind from their
    // table row.
    if (id == SectionID::look) {
        connect(section, &InspectorSection::resetClicked, this, [this] {
            CatalogContext* context = model_.mainContext();
            if (context) {
                model_.applyLook(std::nullopt, *context);
            } else if (EditSession* s = session()) {
                s->apply(QT_TRANSLATE_NOOP("EditSession", "Choose Look"),
                         [](EditRecipe& r) { RecipeChanges::chooseLook(r, std::nullopt, std::nullopt, std::nullopt); });
            }
        });
    } else if (row.reset) {
        // Copied so that the handler holds the value itself and not a reference to the table row.
        const RecipeChanges::Section reset = *row.reset;
        connect(section, &InspectorSection::resetClicked, this, [this, reset] {
            if (EditSession* s = session())
                s->reset(reset);
        });
    }
    sections_[indexOf(id)] = section;
    body_->layout()->addWidget(section);
    return section;
}

QWidget* AdjustPanel::buildBaseContent()
{
    QWidget* content = column(body_);
    auto& rows = sliders_[indexOf(SectionID::base)];

    // Builds a slider description by hand, because the base section's sliders are listed here and
    // not read from the table. Titles arrive as marked keys and are translated inside. The row is
    // added to the base section's list even when it sits in the RAW column.
    const auto add = [&](QWidget* into, const char* title, double EditRecipe::*field, double lower, double upper,
                         double def, SliderFormat format, std::optional<SliderTracks::Kind> track) {
        RecipeChanges::Slider s;
        s.title = panelText(title);
        s.field = field;
        s.lower = lower;
        s.upper = upper;
        s.defaultValue = def;
        auto* row = new AdjustSlider(*link_, s, std::move(format), track, into);
        into->layout()->addWidget(row);
        rows.push_back(row);
        return row;
    };
    add(content, QT_TRANSLATE_NOOP("AdjustPanel", "Exposure"), &EditRecipe::exposure, -4, 4, 0, exposureText,
        std::nullopt);
    // The text function asks the panel at each call, so the same slider can switch between kelvin
    // and plain numbers as the session changes. The pointer is kept for sourceChanged(), which has
    // to refresh the text without a change of value.
    temperature_ = add(
        content, QT_TRANSLATE_NOOP("AdjustPanel", "Temperature"), &EditRecipe::temperature, -100, 100, 0,
        [this](double v) { return temperatureText(v); }, SliderTracks::Kind::temperature);
    add(content, QT_TRANSLATE_NOOP("AdjustPanel", "Tint"), &EditRecipe::tint, -100, 100, 0, {},
        SliderTracks::Kind::tint);

    // The RAW items exist for every photo and show only for RAW ones, so that moving between
    // photos builds nothing.
    rawItems_ = column(content);
    lensCorrection_ = new QCheckBox(panelText("Lens Correction"), rawItems_);
    highlightRecovery_ = new QCheckBox(panelText("Highlight Recovery"), rawItems_);
    // Connected to clicked() and not toggled(), so the setChecked() calls in recipeChanged() do
    // not write back into the session.
    connect(lensCorrection_, &QCheckBox::clicked, this, [this](bool on) {
        if (EditSession* s = session())
            s->setRawLensCorrection(on);
    });
    connect(highlightRecovery_, &QCheckBox::clicked, this, [this](bool on) {
        if (EditSession* s = session())
            s->setRawHighlightRecovery(on);
    });
    rawItems_->layout()->addWidget(lensCorrection_);
    rawItems_->layout()->addWidget(highlightRecovery_);
    // The boost is stored among the base sliders although it is hidden for other photos, so
    // slider() has to skip it by this pointer.
    rawBoost_ = add(rawItems_, QT_TRANSLATE_NOOP("AdjustPanel", "RAW Boost"), &EditRecipe::rawBoost, 0, 100, 100,
                    SliderText::percent, std::nullopt);
    content->layout()->addWidget(rawItems_);
    return content;
}

QWidget* AdjustPanel::buildSliderContent(SectionID id)
{
    QWidget* content = column(body_);
    auto* layout = static_cast<QVBoxLayout*>(content->layout());
    // Rows are appended in table order, while headings and spacing add none, so row i belongs to
    // table entry i. setHslBand() relies on that pairing.
    auto& rows = sliders_[indexOf(id)];
    for (const AdjustTable::SliderRow& entry : AdjustTable::sliders(id)) {
        if (entry.spaceAbove > 0)
            layout->addSpacing(entry.spaceAbove);
        if (entry.heading) {
            auto* heading = new QLabel(panelText(entry.heading), content);
            QFont font = textFont(TextStyle::subheadline, heading->font());
            font.setWeight(QFont::Medium);
            heading->setFont(font);
            layout->addWidget(heading);
        }
        auto* row =
            new AdjustSlider(*link_, AdjustTable::slider(entry, hslBand_), formatOf(entry.text), entry.track, content);
        layout->addWidget(row);
        rows.push_back(row);
    }
    return content;
}

QWidget* AdjustPanel::buildMixContent()
{
    QWidget* content = buildSliderContent(SectionID::mix);
    auto* bands = new QWidget(content);
    auto* row = new QHBoxLayout(bands);
    row->setContentsMargins(0, 2, 0, 2);
    row->setSpacing(0);
    for (HSLBandInfo band : hslbandinfo::allCases()) {
        const int index = hslbandinfo::rawValue(band);
        auto* button = new BandButton(band, bands);
        button->setChecked(index == hslBand_);
        // The index is captured by value, so a click chooses this band. setHslBand() then clears
        // the check on the other buttons, which belong to no button group.
        connect(button, &QAbstractButton::clicked, this, [this, index] { setHslBand(index); });
        row->addWidget(button, 1);
        bandButtons_[static_cast<std::size_t>(index)] = button;
    }
    // The sliders were built first, so the band buttons are inserted at the top, above them.
    static_cast<QVBoxLayout*>(content->layout())->insertWidget(0, bands);
    return content;
}

void AdjustPanel::setHslBand(int band)
{
    // Out-of-range bands are pulled in, not refused: -1 becomes 0 and 12 becomes 7.
    band = std::clamp(band, 0, 7);
    // Runs before the early return on purpose. Clicking the band already chosen makes the
    // checkable button uncheck itself, and this loop checks it again.
    for (std::size_t i = 0; i < bandButtons_.size(); ++i)
        if (bandButtons_[i])
            bandButtons_[i]->setChecked(int(i) == band);
    if (band == hslBand_)
        return;
    hslBand_ = band;
    const auto specs = AdjustTable::sliders(SectionID::mix);
    const auto& rows = sliders_[indexOf(SectionID::mix)];
    // The existing sliders are pointed at the new band's fields instead of being rebuilt. The loop
    // stops at the shorter of the two lists.
    for (std::size_t i = 0; i < rows.size() && i < specs.size(); ++i)
        rows[i]->setSlider(AdjustTable::slider(specs[i], hslBand_));
}

void AdjustPanel::recipeChanged()
{
    EditSession* s = session();
    if (!s)
        return;
    const EditRecipe& recipe = s->recipe();
    for (const AdjustTable::SectionRow& row : AdjustTable::sections())
        if (InspectorSection* section = sections_[indexOf(row.id)])
            section->setEdited(AdjustTable::isEdited(row.id, recipe));
    for (std::size_t i = 0; i < bandButtons_.size(); ++i)
        if (bandButtons_[i] && i < recipe.hsl.size())
            static_cast<BandButton*>(bandButtons_[i])->setMarked(AdjustTable::isBandEdited(recipe.hsl[i]));
    lensCorrection_->setChecked(recipe.rawLensCorrection);
    highlightRecovery_->setChecked(recipe.rawHighlightRecovery);
    quickRow_->refresh();
}

void AdjustPanel::sourceChanged()
{
    // The temperature reads in kelvin once a RAW photo is decoded.
    if (temperature_)
        temperature_->refresh();
}

InspectorSection* AdjustPanel::section(SectionID id) const { return sections_[indexOf(id)]; }

AdjustSlider* AdjustPanel::slider(SectionID id, const QString& title, int nth) const
{
    // The title is compared before nth is counted down, so only matching rows count: nth = 1
    // passes the first match and returns the second. A negative nth finds nothing.
    for (AdjustSlider* row : sliders_[indexOf(id)])
        if ((row != rawBoost_ || raw_) && row->title() == title && nth-- == 0)
            return row;
    return nullptr;
}

QWidget* AdjustPanel::quickRow() const { return quickRow_; }

bool AdjustPanel::quickRowIsWide() const { return quickRow_->isWide(); }

// This and the next two return the button of the form shown now, so a pointer kept across a resize
// may belong to the hidden form.
QAbstractButton* AdjustPanel::autoButton() const { return quickRow_->shown().autoButton; }

QAbstractButton* AdjustPanel::compareButton() const { return quickRow_->shown().compare; }

QAbstractButton* AdjustPanel::revertButton() const { return quickRow_->shown().revert; }

QAbstractButton* AdjustPanel::bandButton(int band) const
{
    // Unlike setHslBand(), a band outside 0 to 7 gives null here instead of the nearest button.
    return band >= 0 && band < 8 ? bandButtons_[static_cast<std::size_t>(band)] : nullptr;
}

} // namespace kestrune
