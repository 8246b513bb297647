#include "UI/Inspector/CropSection.hpp"

#include "Imaging/EditSession.hpp"
#include "UI/Common/Symbols.hpp"
#include "UI/Editor/CropGeometry.hpp"
#include "UI/Inspector/AdjustSections.hpp"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QToolButton>

namespace kestrune {

namespace {

QToolButton* iconButton(const QString& symbol, const QString& help, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setIcon(Symbols::icon(symbol));
    button->setIconSize(QSize(16, 16));
    button->setAutoRaise(true);
    button->setToolTip(help);
    button->setAccessibleName(help);
    return button;
}

} // namespace

CropSection::CropSection(EditSession& session, QWidget* parent) : QWidget(parent), session_(session)
{
    setObjectName(QStringLiteral("cropSection"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    crop_ = new QPushButton(this);
    crop_->setObjectName(QStringLiteral("cropButton"));
    crop_->setAutoDefault(false);
    connect(crop_, &QPushButton::clicked, this, &CropSection::toggleCropping);
    row->addWidget(crop_);
    row->addStretch(1);

    auto* left = iconButton(QStringLiteral("rotate.left"), tr("Rotate Left"), this);
    connect(left, &QToolButton::clicked, this, [this] { session_.rotate(-1); });
    row->addWidget(left);
    auto* right = iconButton(QStringLiteral("rotate.right"), tr("Rotate Right"), this);
    connect(right, &QToolButton::clicked, this, [this] { session_.rotate(1); });
    row->addWidget(right);
    auto* flip = iconButton(QStringLiteral("arrow.left.and.right.righttriangle.left.righttriangle.right"),
                            tr("Flip Horizontal"), this);
    connect(flip, &QToolButton::clicked, this, [this] { session_.flipHorizontal(); });
    row->addWidget(flip);

    connect(&session, &EditSession::isCroppingChanged, this, &CropSection::refresh);
    refresh();
}

void CropSection::toggleCropping()
{
    if (session_.isCropping()) {
        session_.commitCrop();
        return;
    }
    // The draft first, then crop mode, as every way into crop mode does.
    session_.setCropDraft(cropgeometry::mended(session_.recipe().geometry));
    session_.setIsCropping(true);
}

void CropSection::refresh() { crop_->setText(session_.isCropping() ? tr("Done Cropping") : tr("Crop\u2026")); }

QWidget* makeCropSectionContent(AppModel&, EditSession& session, QWidget* parent)
{
    return new CropSection(session, parent);
}

} // namespace kestrune
