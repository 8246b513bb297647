/*
 * Lays out a symbol, a hint and a column of three buttons once, then keeps them in step with the
 * model. Changes of the selection and of the copied recipe both lead to refresh(), which reads the
 * model afresh instead of tracking differences. Paste and revert pass the catalogue context to the
 * model, while the look button merely switches the inspector's tab.
 */
#include "UI/Inspector/BrowseAdjustPanel.hpp"

#include "AppModel/AppModel.hpp"
#include "AppModel/CountText.hpp"
#include "Library/CatalogContext.hpp"
#include "UI/Common/Symbols.hpp"
#include "UI/Common/TextStyles.hpp"

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace kestrune {

BrowseAdjustPanel::BrowseAdjustPanel(AppModel& model, CatalogContext* context, QWidget* parent)
    : QWidget(parent), model_(model), context_(context)
{
    setObjectName(QStringLiteral("browseAdjustPanel"));
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(14);
    // Together with the equal stretch added last, this keeps the contents vertically centred.
    layout->addStretch(1);

    auto* symbol = new QLabel;
    symbol->setObjectName(QStringLiteral("browseSymbol"));
    symbol->setAlignment(Qt::AlignCenter);
    // The symbol at the size of 34-point text, in the tertiary level.
    const int side = QFontMetrics(QFont(font().family(), 34)).height();
    const QPixmap picture = Symbols::icon(QStringLiteral("slider.horizontal.3")).pixmap(side, side);
    QPixmap faded(picture.size());
    // The copy takes the picture's pixel ratio before painting starts, because the picture is
    // drawn in logical units. At a ratio of 2 it would otherwise fill only a quarter of the copy.
    faded.setDevicePixelRatio(picture.devicePixelRatio());
    faded.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the pixmap is handed to the label.
        QPainter painter(&faded);
        painter.setOpacity(labelColor(LabelColor::tertiary).alphaF());
        painter.drawPixmap(0, 0, picture);
    }
    symbol->setPixmap(faded);
    layout->addWidget(symbol);

    hint_ = new QLabel;
    hint_->setObjectName(QStringLiteral("browseHint"));
    hint_->setAlignment(Qt::AlignCenter);
    hint_->setWordWrap(true);
    hint_->setContentsMargins(24, 0, 24, 0);
    applyTextStyle(hint_, TextStyle::body, LabelColor::secondary);
    layout->addWidget(hint_);

    buttons_ = new QWidget;
    buttons_->setObjectName(QStringLiteral("browseButtons"));
    // The column is never narrower than 290 points, so the buttons always get their 220.
    buttons_->setFixedWidth(buttonWidth);
    auto* column = new QVBoxLayout(buttons_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    // Buttons appear in the order of the calls below, and the column's layout gives them their
    // parent.
    const auto button = [&](const QString& title, const char* name) {
        auto* made = new QPushButton(title);
        made->setObjectName(QLatin1String(name));
        // Large controls; a click leaves the keyboard where it was.
        made->setMinimumHeight(30);
        made->setFocusPolicy(Qt::TabFocus);
        column->addWidget(made);
        return made;
    };
    paste_ = button(tr("Paste Adjustments"), "pasteAdjustments");
    look_ = button(tr("Choose a Look…"), "chooseLook");
    revert_ = button(tr("Revert to Original"), "revertToOriginal");
    layout->addWidget(buttons_, 0, Qt::AlignHCenter);
    layout->addStretch(1);

    connect(paste_, &QPushButton::clicked, this, [this] {
        // The context is held by a QPointer, which turns null when the object is destroyed, so a
        // click after that does nothing.
        if (context_)
            model_.pasteAdjustments(*context_);
    });
    connect(look_, &QPushButton::clicked, this, [this] { model_.setInspectorTab(InspectorTab::looks); });
    connect(revert_, &QPushButton::clicked, this, [this] {
        if (context_)
            model_.revertToOriginal(*context_);
    });
    connect(&model_, &AppModel::selectionChanged, this, &BrowseAdjustPanel::refresh);
    connect(&model_, &AppModel::copiedRecipeChanged, this, &BrowseAdjustPanel::refresh);
    // Sets the first state, after the buttons have been put into the layout: showing a widget that
    // has no parent yet would open it as a window of its own.
    refresh();
}

QString BrowseAdjustPanel::hint(std::int64_t selected)
{
    if (selected == 0)
        return tr("Select a photo, then press Return or double-click to edit it.");
    return CountText::translated("BrowseAdjustPanel",
                                 QT_TRANSLATE_NOOP("BrowseAdjustPanel",
                                                   "%lld selected. Press Return to edit, or apply changes to all "
                                                   "of them below."),
                                 {selected});
}

void BrowseAdjustPanel::refresh()
{
    const auto selected = std::int64_t(model_.selection().size());
    hint_->setText(hint(selected));
    // Hiding the container takes all three buttons away at once when nothing is selected. Paste
    // has a further condition, a copied recipe, and is disabled rather than hidden without one.
    buttons_->setVisible(selected >= 1);
    paste_->setEnabled(model_.copiedRecipe().has_value());
}

} // namespace kestrune
