/*
 * Builds the look section and keeps it in step with the recipe and the look library. One `update`
 * closure sets the swatch, the name and the visibility of the amount slider; it runs once at the
 * start, then whenever the link reports a recipe change or the library's assets change. The two
 * links only set state on the model. The overload taking a session wraps it in a `SessionLink`
 * owned by the content, so both ways share the same code.
 */
#include "UI/Inspector/LookSection.hpp"

#include "AppModel/AppModel.hpp"
#include "Imaging/EditSession.hpp"
#include "LUT/LookStore.hpp"
#include "LUT/StockLookNames.hpp"
#include "UI/Common/AdjustSlider.hpp"
#include "UI/Common/SessionLink.hpp"
#include "UI/Common/TextStyles.hpp"
#include "UI/Inspector/AdjustSections.hpp"
#include "UI/Inspector/LookSwatch.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace kestrune {

QString currentLookName(const LookStore& looks, const EditRecipe& recipe)
{
    if (!recipe.lutHash)
        return QCoreApplication::translate("LookSection", "None");
    // The identifier alone is not enough: if the library's entry now has a different cube, its
    // name would describe a look other than the one in the recipe.
    if (const std::optional<LookAsset> look = looks.asset(recipe.lutAssetID);
        look && look->cubeHash == *recipe.lutHash) {
        if (look->kind == LookAsset::Kind::stock)
            return StockLookNames::name(look->id, QString::fromStdString(look->name));
        return QString::fromStdString(look->name);
    }
    // The recorded name still serves when the library has no matching look.
    if (recipe.lutName)
        return QString::fromStdString(*recipe.lutName);
    return QCoreApplication::translate("LookSection", "Custom Look");
}

namespace {

QPushButton* linkButton(const QString& text, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(textFont(TextStyle::callout));
    button->setStyleSheet(
        QStringLiteral("QPushButton { border: none; padding: 0; text-align: left; color: palette(link); }"));
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return button;
}

} // namespace

QWidget* makeLookSectionContent(AppModel& model, SessionLink& link, QWidget* parent)
{
    auto* content = new QWidget(parent);
    content->setObjectName(QStringLiteral("lookSection"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    auto* row = new QHBoxLayout();
    row->setSpacing(10);
    auto* swatch = new LookSwatch(model.looks(), content);
    swatch->setObjectName(QStringLiteral("lookSwatch"));
    swatch->setFixedSize(54, 54);
    row->addWidget(swatch, 0, Qt::AlignVCenter);

    auto* texts = new QVBoxLayout();
    texts->setSpacing(3);
    auto* name = new QLabel(content);
    name->setObjectName(QStringLiteral("lookName"));
    QFont nameFont = textFont(TextStyle::body);
    nameFont.setWeight(QFont::Medium);
    name->setFont(nameFont);
    // Look names are data, so a name containing markup such as <b> is shown literally instead of
    // being formatted.
    name->setTextFormat(Qt::PlainText);
    name->setWordWrap(false);
    texts->addWidget(name);
    auto* links = new QHBoxLayout();
    links->setSpacing(10);
    QPushButton* browse = linkButton(QCoreApplication::translate("LookSection", "Browse"), content);
    browse->setObjectName(QStringLiteral("browseLooks"));
    QPushButton* learn = linkButton(QCoreApplication::translate("LookSection", "Learn from Photo…"), content);
    learn->setObjectName(QStringLiteral("learnLook"));
    links->addWidget(browse);
    links->addWidget(learn);
    // The stretch takes the spare width, which keeps both links together at the leading edge.
    links->addStretch(1);
    texts->addLayout(links);
    row->addLayout(texts, 1);
    column->addLayout(row);

    // The slider edits the recipe's `lutIntensity` from 0 to 100, with full strength as the
    // default.
    RecipeChanges::Slider amountField;
    amountField.title = QCoreApplication::translate("LookSection", "Amount");
    amountField.field = &EditRecipe::lutIntensity;
    amountField.lower = 0;
    amountField.upper = 100;
    amountField.defaultValue = 100;
    auto* amount = new AdjustSlider(link, amountField, SliderText::percent, std::nullopt, content);
    amount->setObjectName(QStringLiteral("lookAmount"));
    column->addWidget(amount);

    // The closures keep a copy of this pointer, so the model must outlive the content. Using
    // `content` as the context object ends the connections when it is destroyed.
    AppModel* m = &model;
    // The link may be destroyed before the content. A library change can still run `update` then,
    // and the cleared pointer makes it return early.
    QPointer<SessionLink> held(&link);
    QObject::connect(browse, &QPushButton::clicked, content, [m] {
        if (m->inspectorTab() != InspectorTab::looks)
            m->setInspectorTab(InspectorTab::looks);
    });
    QObject::connect(learn, &QPushButton::clicked, content, [m] {
        if (!m->showLearnSheet())
            m->setShowLearnSheet(true);
    });

    // Without a session the controls keep what they last showed. The name depends on both the
    // recipe and the library, which is why both signals lead here.
    const auto update = [m, held, swatch, name, amount] {
        EditSession* s = held ? held->session() : nullptr;
        if (!s)
            return;
        const EditRecipe& recipe = s->recipe();
        swatch->setHash(recipe.lutHash);
        name->setText(currentLookName(m->looks(), recipe));
        // Strength means nothing without a look, so the slider is shown only while the recipe has
        // a hash.
        amount->setVisible(recipe.lutHash.has_value());
    };
    QObject::connect(&link, &SessionLink::recipeChanged, content, update);
    QObject::connect(&model.looks(), &LookStore::assetsChanged, content, update);
    // The signals report only later changes, so the first state has to be filled in here.
    update();
    return content;
}

QWidget* makeLookSectionContent(AppModel& model, EditSession& session, QWidget* parent)
{
    auto* link = new SessionLink(session);
    QWidget* content = makeLookSectionContent(model, *link, parent);
    // The link has to exist before the content that uses it, so it gets its parent only now; from
    // here on it is deleted with the content.
    link->setParent(content);
    return content;
}

} // namespace kestrune
