#include "UI/Library/InfoRow.hpp"

#include "UI/Common/TextStyles.hpp"

#include <QHBoxLayout>
#include <QLabel>

namespace kestrune {

InfoRow::InfoRow(const QString& label, const QString& value, QWidget* parent) : QWidget(parent)
{
    setFont(textFont(TextStyle::callout, font()));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    label_ = new QLabel(label);
    label_->setObjectName(QStringLiteral("infoLabel"));
    applyTextStyle(label_, TextStyle::callout, LabelColor::secondary);
    label_->setFont(font());
    label_->setFixedWidth(labelWidth);
    label_->setWordWrap(true);
    // Both texts share one font, so aligning their tops aligns their first baselines. No
    // horizontal alignment: it would shrink the wrapped value to its size hint.
    row->addWidget(label_, 0, Qt::AlignTop);
    value_ = new QLabel(value);
    value_->setObjectName(QStringLiteral("infoValue"));
    value_->setTextFormat(Qt::PlainText);
    value_->setWordWrap(true);
    value_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    value_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(value_, 1, Qt::AlignTop);
}

QString InfoRow::label() const { return label_->text(); }
QString InfoRow::value() const { return value_->text(); }

void InfoRow::setValue(const QString& value)
{
    if (value_->text() != value)
        value_->setText(value);
}

} // namespace kestrune
