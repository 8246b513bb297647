/*
 * Shows the recipe's target colour as a wheel, a swatch and a name, and sends the user's changes
 * to the session. Data runs in a loop: a control calls the session, the link reports the change,
 * and update() sets the controls from the session again. A wheel drag writes live through change
 * and is closed through done. makeHighlightSection wraps the controls in a section that can be
 * reset and carries an edited mark. The pick button measures its own forms and drops its icon or
 * its text when space is short.
 */
#include "UI/Inspector/HighlightSection.hpp"

#include "Imaging/EditSession.hpp"
#include "UI/Common/AdjustSlider.hpp"
#include "UI/Common/InspectorSection.hpp"
#include "UI/Common/SessionLink.hpp"
#include "UI/Common/Symbols.hpp"
#include "UI/Common/TextStyles.hpp"
#include "UI/Inspector/AdjustSections.hpp"
#include "UI/Inspector/ColorName.hpp"
#include "UI/Inspector/ColorWheel.hpp"
#include "UI/Inspector/SegmentedPicker.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStyleOptionToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace kestrune {

namespace {

// QT_TRANSLATE_NOOP marks the text for translators under the "EditSession" context and yields the
// plain literal, so endDrag() is given the untranslated name.
const char* const colorHighlightName = QT_TRANSLATE_NOOP("EditSession", "Color Highlight");

// The target colour's 26-point swatch: the colour, or the faint fill without one.
class ColorSwatch : public QWidget {
public:
    explicit ColorSwatch(QWidget* parent) : QWidget(parent) { setFixedSize(26, 26); }

    void setColor(const std::optional<ColorWheel::Color>& color)
    {
        // The section passes the colour on at each update(), also when something else in the
        // recipe changed; an equal colour costs no repaint.
        if (color_ == color)
            return;
        color_ = color;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill;
        if (color_) {
            const auto& c = *color_;
            // Clamped per channel for painting alone: a component of 1.2 shows as 1, while color_
            // keeps the value it was given.
            fill = QColor::fromRgbF(std::clamp(c[0], 0.0f, 1.0f), std::clamp(c[1], 0.0f, 1.0f),
                                    std::clamp(c[2], 0.0f, 1.0f));
        } else {
            fill = labelColor(LabelColor::primary, palette());
            fill.setAlphaF(0.06f);
        }
        const QRectF r = QRectF(rect());
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(r, 5, 5);
        QColor border = labelColor(LabelColor::primary, palette());
        border.setAlphaF(0.18f);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(border, 1));
        // A 1-point stroke is centred on its path, so the path moves in by 0.5 and runs from 0.5
        // to 25.5 in the 26-point square. The corner radius shrinks by the same 0.5.
        painter.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 4.5, 4.5);
    }

private:
    std::optional<ColorWheel::Color> color_;
};

std::optional<ColorWheel::Color> targetColor(const EditRecipe& recipe)
{
    if (!recipe.colorHighlight)
        return std::nullopt;
    const ardenhue::Float3 c = recipe.colorHighlight->rgb();
    return ColorWheel::Color{c.x, c.y, c.z};
}

} // namespace

// MARK: Pick from Photo

PickFromPhotoButton::PickFromPhotoButton(QWidget* parent) : QToolButton(parent)
{
    const QString text = HighlightSection::tr("Pick from Photo");
    setText(text);
    setIcon(Symbols::icon(QStringLiteral("eyedropper")));
    setAccessibleName(text);
    setToolTip(HighlightSection::tr("Click a point in the photo to use its color"));
    setCheckable(true);
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

// Measures a form without switching to it: initStyleOption fills in the current form, which is
// then overridden in the option. With both parts, an icon 16 wide and a label 90 wide give
// contents of 16 + 4 + 90 = 110, to which the style adds its own frame and padding.
QSize PickFromPhotoButton::formSize(Qt::ToolButtonStyle form) const
{
    QStyleOptionToolButton option;
    initStyleOption(&option);
    option.toolButtonStyle = form;
    const QSize icon = iconSize();
    const QSize label = fontMetrics().size(Qt::TextSingleLine | Qt::TextShowMnemonic, text());
    QSize contents;
    switch (form) {
    case Qt::ToolButtonIconOnly: contents = icon; break;
    case Qt::ToolButtonTextOnly: contents = label; break;
    default: contents = QSize(icon.width() + 4 + label.width(), std::max(icon.height(), label.height())); break;
    }
    option.rect = QRect(QPoint(), contents);
    return style()->sizeFromContents(QStyle::CT_ToolButton, &option, contents, this);
}

// Asks for the full form whatever form is shown now. A hint taken from the current form would
// shrink once the text is dropped, and a layout might then not give the button the room to get it
// back.
QSize PickFromPhotoButton::sizeHint() const { return formSize(Qt::ToolButtonTextBesideIcon); }

QSize PickFromPhotoButton::minimumSizeHint() const { return formSize(Qt::ToolButtonIconOnly); }

void PickFromPhotoButton::resizeEvent(QResizeEvent* event)
{
    QToolButton::resizeEvent(event);
    // Tries the forms from the fullest down. If they measured 130, 110 and 30, a width of 120
    // would show the text alone and a width of 100 the icon alone.
    Qt::ToolButtonStyle form = Qt::ToolButtonIconOnly;
    if (width() >= formSize(Qt::ToolButtonTextBesideIcon).width())
        form = Qt::ToolButtonTextBesideIcon;
    else if (width() >= formSize(Qt::ToolButtonTextOnly).width())
        form = Qt::ToolButtonTextOnly;
    if (form != toolButtonStyle())
        setToolButtonStyle(form);
}

// MARK: The section's controls

HighlightSection::HighlightSection(EditSession& session, QWidget* parent)
    : HighlightSection(*new SessionLink(session), parent)
{
    // The controls' own link, bound to this one session for their life.
    link_->setParent(this);
}

HighlightSection::HighlightSection(SessionLink& link, QWidget* parent) : QWidget(parent), link_(&link)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    auto* row = new QHBoxLayout();
    row->setSpacing(12);
    wheel_ = new ColorWheel(this);
    wheel_->setFixedSize(116, 122);
    row->addWidget(wheel_, 0, Qt::AlignVCenter);

    auto* side = new QVBoxLayout();
    side->setSpacing(10);
    auto* colorRow = new QHBoxLayout();
    colorRow->setSpacing(8);
    swatch_ = new ColorSwatch(this);
    colorRow->addWidget(swatch_, 0, Qt::AlignVCenter);
    name_ = new QLabel(this);
    name_->setTextFormat(Qt::PlainText);
    colorRow->addWidget(name_, 1, Qt::AlignVCenter);
    side->addLayout(colorRow);
    pick_ = new PickFromPhotoButton(this);
    side->addWidget(pick_, 0, Qt::AlignLeft);
    side->addStretch(1);
    row->addLayout(side, 1);
    column->addLayout(row);

    // One container for the picker and both sliders, so that update() can hide them together when
    // no colour is set.
    amounts_ = new QWidget(this);
    auto* lower = new QVBoxLayout(amounts_);
    lower->setContentsMargins(0, 0, 0, 0);
    lower->setSpacing(10);
    exact_ = new SegmentedPicker({tr("Similar Colors"), tr("This Color Only")}, amounts_);
    exact_->setAccessibleName(tr("Colors to highlight"));
    lower->addWidget(exact_);

    RecipeChanges::Slider highlight;
    highlight.title = tr("Highlight");
    highlight.lower = 0;
    highlight.upper = 100;
    highlight.defaultValue = 40;
    highlight.get = [](const EditRecipe& r) { return r.highlightAmount(); };
    highlight.set = [](EditRecipe& r, double v) { r.setHighlightAmount(v); };
    highlight_ = new AdjustSlider(link, highlight, SliderText::whole, std::nullopt, amounts_);
    lower->addWidget(highlight_);
    // The copy keeps the range of 0 to 100. Title, default, get and set must each be replaced, or
    // this slider would still act on the highlight amount.
    RecipeChanges::Slider dim = highlight;
    dim.title = tr("Dim the Rest");
    dim.defaultValue = 60;
    dim.get = [](const EditRecipe& r) { return r.dimAmount(); };
    dim.set = [](EditRecipe& r, double v) { r.setDimAmount(v); };
    dim_ = new AdjustSlider(link, dim, SliderText::whole, std::nullopt, amounts_);
    lower->addWidget(dim_);
    column->addWidget(amounts_);

    // Writes each step of a drag live; the done handler below then closes the run of changes under
    // one name.
    connect(wheel_, &ColorWheel::change, this, [this](const ColorWheel::Color& color) {
        if (EditSession* s = session())
            s->dragHighlightColor(color);
    });
    connect(wheel_, &ColorWheel::done, this, [this] {
        if (EditSession* s = session())
            s->endDrag(colorHighlightName);
    });
    // The click flips the session's flag, and the button's checked state is set from that flag in
    // update(). The session stays the authority, also when picking ends by other means.
    connect(pick_, &QToolButton::clicked, this, [this] {
        if (EditSession* s = session())
            s->setIsPickingColor(!s->isPickingColor());
    });
    // Index 1 is "This Color Only", the second segment; update() uses the same mapping the other
    // way.
    connect(exact_, &SegmentedPicker::activated, this, [this](int index) {
        if (EditSession* s = session())
            s->setHighlightExact(index == 1);
    });
    // HighlightSection::update sets the controls from the session; it hides QWidget::update(),
    // which would just repaint.
    connect(&link, &SessionLink::recipeChanged, this, &HighlightSection::update);
    connect(&link, &SessionLink::isPickingColorChanged, this, &HighlightSection::update);
    // A wheel drag under way ends on the session it began on.
    connect(&link, &SessionLink::sessionAboutToChange, wheel_, &ColorWheel::endDrag);
    // Nothing has been signalled yet, so the first state is read by hand.
    update();
}

EditSession* HighlightSection::session() const { return link_ ? link_->session() : nullptr; }

// Without a session the controls keep what they last showed.
void HighlightSection::update()
{
    EditSession* s = session();
    if (!s)
        return;
    const EditRecipe& recipe = s->recipe();
    const std::optional<ColorWheel::Color> color = targetColor(recipe);
    wheel_->setColor(color);
    // The cast holds because the constructor stores a ColorSwatch in swatch_; assigning another
    // widget type there would break it.
    static_cast<ColorSwatch*>(swatch_)->setColor(color);
    if (color) {
        name_->setText(ColorName::of(*color));
        applyTextStyle(name_, TextStyle::body, LabelColor::primary);
    } else {
        name_->setText(tr("No color"));
        applyTextStyle(name_, TextStyle::body, LabelColor::secondary);
    }
    pick_->setChecked(s->isPickingColor());
    // Without a target colour the amounts are hidden and the picker keeps its last index, since
    // there is no exact flag to read.
    amounts_->setVisible(recipe.colorHighlight.has_value());
    if (recipe.colorHighlight)
        exact_->setCurrentIndex(recipe.colorHighlight->exact ? 1 : 0);
}

// MARK: The section

QWidget* makeHighlightSection(AppModel&, SessionLink& link, QWidget* parent)
{
    auto* section =
        new InspectorSection(HighlightSection::tr("Color Highlight"), QStringLiteral("highlight"), true, parent);
    section->setObjectName(QStringLiteral("highlightSection"));
    section->setResettable(true);
    section->setContent(new HighlightSection(link));
    // The handlers below capture this guarded pointer by value. It turns null when the link is
    // destroyed, so a section that outlives the link skips the work.
    QPointer<SessionLink> held(&link);
    const auto updateEdited = [section, held] {
        if (EditSession* s = held ? held->session() : nullptr)
            section->setEdited(s->recipe().colorHighlight.has_value());
    };
    QObject::connect(&link, &SessionLink::recipeChanged, section, updateEdited);
    QObject::connect(section, &InspectorSection::resetClicked, section, [held] {
        if (EditSession* s = held ? held->session() : nullptr)
            s->reset(RecipeChanges::Section::colorHighlight);
    });
    // Sets the edited mark for the recipe as it stands, since recipeChanged reports later changes
    // alone.
    updateEdited();
    return section;
}

QWidget* makeHighlightSection(AppModel& model, EditSession& session, QWidget* parent)
{
    auto* link = new SessionLink(session);
    QWidget* section = makeHighlightSection(model, *link, parent);
    // The section becomes the owner of the link made for it; with the overload above, the caller
    // keeps the link.
    link->setParent(section);
    return section;
}

} // namespace kestrune
