/*
 * Builds a centred column of symbol, title and description, held in the middle by equal stretches
 * above and below. The labels themselves hold the title and description, so the getters read them
 * back; an empty description is hidden and appears once text is set.
 */
#include "UI/Common/EmptyStateView.hpp"

#include "UI/Common/Symbols.hpp"

#include <QLabel>
#include <QVBoxLayout>

namespace kestrune {

EmptyStateView::EmptyStateView(const QString& title, const QString& symbol, const QString& description, QWidget* parent)
    : QWidget(parent), symbol_(symbol)
{
    auto* layout = new QVBoxLayout(this);
    layout->addStretch(1);
    auto* image = new QLabel;
    image->setAlignment(Qt::AlignCenter);
    if (!symbol.isEmpty())
        image->setPixmap(Symbols::icon(symbol).pixmap(48, 48));
    layout->addWidget(image);
    title_ = new QLabel(title);
    title_->setObjectName(QStringLiteral("emptyTitle"));
    title_->setAlignment(Qt::AlignCenter);
    QFont font = title_->font();
    // Scales from the label's own font, so a 10 pt font gives a 14 pt title.
    font.setPointSizeF(font.pointSizeF() * 1.4);
    font.setBold(true);
    title_->setFont(font);
    layout->addWidget(title_);
    description_ = new QLabel(description);
    description_->setAlignment(Qt::AlignCenter);
    description_->setWordWrap(true);
    description_->setForegroundRole(QPalette::PlaceholderText);
    description_->setVisible(!description.isEmpty());
    layout->addWidget(description_);
    layout->addStretch(1);
}

QString EmptyStateView::title() const { return title_->text(); }
QString EmptyStateView::description() const { return description_->text(); }

void EmptyStateView::setDescription(const QString& text)
{
    description_->setText(text);
    // Hides the label for empty text so that it takes no room in the layout.
    description_->setVisible(!text.isEmpty());
}

} // namespace kestrune
