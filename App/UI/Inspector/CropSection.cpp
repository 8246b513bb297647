/*
 * Turns button clicks into edits of the session that a link holds at that moment: one button
 * enters crop mode or commits the crop, three more rotate and flip. No session pointer is kept; a
 * click asks the link again and does nothing without a session. The crop button's text follows the
 * session's crop state through refresh(), which runs once at construction and then on the link's
 * isCroppingChanged.
 */
#include "UI/Inspector/CropSection.hpp"

#include "Imaging/EditSession.hpp"
#include "UI/Common/SessionLink.hpp"
#include "UI/Common/Symbols.hpp"
#include "UI/Editor/CropGeometry.hpp"
#include "UI/Inspector/AdjustSections.hpp"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QToolButton>

namespace kestrune {

namespace {

// The button shows no text, so the help string doubles as the accessible name for screen readers.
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

// The delegated constructor runs to its end first, so link_ is already set when the body makes
// this widget the link's owner.
CropSection::CropSection(EditSession& session, QWidget* parent) : CropSection(*new SessionLink(session), parent)
{
    // The section's own link, bound to this one session for the section's life.
    link_->setParent(this);
}

CropSection::CropSection(SessionLink& link, QWidget* parent) : QWidget(parent), link_(&link)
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
    // The session is looked up inside the handler, so a click acts on the one held then, not the
    // one held at construction. The link_ test covers a link destroyed before the section.
    connect(left, &QToolButton::clicked, this, [this] {
        if (EditSession* s = link_ ? link_->session() : nullptr)
            s->rotate(-1);
    });
    row->addWidget(left);
    auto* right = iconButton(QStringLiteral("rotate.right"), tr("Rotate Right"), this);
    connect(right, &QToolButton::clicked, this, [this] {
        if (EditSession* s = link_ ? link_->session() : nullptr)
            s->rotate(1);
    });
    row->addWidget(right);
    auto* flip = iconButton(QStringLiteral("arrow.left.and.right.righttriangle.left.righttriangle.right"),
                            tr("Flip Horizontal"), this);
    connect(flip, &QToolButton::clicked, this, [this] {
        if (EditSession* s = link_ ? link_->session() : nullptr)
            s->flipHorizontal();
    });
    row->addWidget(flip);

    connect(&link, &SessionLink::isCroppingChanged, this, &CropSection::refresh);
    refresh();
}

void CropSection::toggleCropping()
{
    EditSession* s = link_ ? link_->session() : nullptr;
    if (!s)
        return;
    // The session's state decides the direction, not the button's text.
    if (s->isCropping()) {
        s->commitCrop();
        return;
    }
    // The draft first, then crop mode, as every way into crop mode does.
    s->setCropDraft(cropgeometry::mended(s->recipe().geometry));
    s->setIsCropping(true);
}

void CropSection::refresh()
{
    EditSession* s = link_ ? link_->session() : nullptr;
    crop_->setText(s && s->isCropping() ? tr("Done Cropping") : tr("Crop\u2026"));
}

QWidget* makeCropSectionContent(AppModel&, SessionLink& link, QWidget* parent) { return new CropSection(link, parent); }

} // namespace kestrune
