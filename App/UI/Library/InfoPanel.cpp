/*
 * Turns the model's selection into one of three pages and keeps it current. Signals from the model
 * and the catalog only start a timer, whose timeout runs the refresh. That reads the selected
 * photos, picks the page kind from their number and either builds a new page or updates the
 * present one. The stored kind and the widget in the scroll area have to change together, because
 * the update casts the widget by that kind.
 */
#include "UI/Library/InfoPanel.hpp"

#include "AppModel/AppModel.hpp"
#include "AppModel/CountText.hpp"
#include "Library/CatalogContext.hpp"
#include "Model/Photo.hpp"
#include "UI/Common/EmptyStateView.hpp"
#include "UI/Common/TextStyles.hpp"
#include "UI/Library/InfoRow.hpp"
#include "UI/Library/PhotoFormatting.hpp"
#include "UI/Library/PhotoInfo.hpp"
#include "UI/Library/RatingEditor.hpp"

#include <QLabel>
#include <QScrollBar>
#include <QVBoxLayout>

#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

namespace kestrune {

namespace {

/// Several photos: their count, total size, the span of their capture dates and one rating
/// editor for all of them.
class InfoSummary : public QWidget {
public:
    InfoSummary(AppModel& model, CatalogContext& context, const QList<Photo*>& photos)
    {
        setObjectName(QStringLiteral("infoSummary"));
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(16, 16, 16, 16);
        column->setSpacing(14);
        count_ = new QLabel;
        count_->setObjectName(QStringLiteral("summaryCount"));
        applyTextStyle(count_, TextStyle::headline);
        column->addWidget(count_);
        size_ = new InfoRow(InfoPanel::tr("Total Size"), QString());
        size_->setObjectName(QStringLiteral("totalSize"));
        column->addWidget(size_);
        taken_ = new InfoRow(InfoPanel::tr("Taken"), QString());
        taken_->setObjectName(QStringLiteral("taken"));
        column->addWidget(taken_);
        rating_ = new RatingEditor(model, context, photos);
        column->addWidget(rating_);
        column->addStretch(1);
        // The rating editor was just given these photos, so only the texts and the date row are
        // filled in here.
        update(photos, false);
    }

    void update(const QList<Photo*>& photos, bool photosChanged)
    {
        count_->setText(CountText::translated("InfoPanel", "%lld Photos", {photos.size()}));
        std::int64_t total = 0;
        std::optional<std::int64_t> first;
        std::optional<std::int64_t> last;
        // One pass gathers the sum and both ends of the date span; a photo without a capture date
        // adds to the size but leaves the span alone. Dates of 500, 200 and 900 ms end with first
        // at 200 and last at 900.
        for (const Photo* photo : photos) {
            // A damaged size cannot make the sum overflow.
            if (__builtin_add_overflow(total, photo->fileSize(), &total))
                total = photo->fileSize() > 0 ? std::numeric_limits<std::int64_t>::max()
                                              : std::numeric_limits<std::int64_t>::min();
            if (const auto& date = photo->captureDate()) {
                const std::int64_t ms = date->toMSecsSinceEpoch();
                if (!first || ms < *first)
                    first = ms;
                if (!last || ms > *last)
                    last = ms;
            }
        }
        size_->setValue(PhotoFormatting::byteCountText(total));
        // The first dated photo sets both ends, so checking one covers the other; with no dated
        // photo the row is hidden and its text left as it was.
        taken_->setVisible(first.has_value());
        if (first)
            taken_->setValue(PhotoFormatting::dateRangeText(QDateTime::fromMSecsSinceEpoch(*first),
                                                            QDateTime::fromMSecsSinceEpoch(*last)));
        if (photosChanged)
            rating_->setPhotos(photos);
    }

private:
    QLabel* count_ = nullptr;
    InfoRow* size_ = nullptr;
    InfoRow* taken_ = nullptr;
    RatingEditor* rating_ = nullptr;
};

} // namespace

InfoPanel::InfoPanel(AppModel& model, CatalogContext* context, QWidget* parent)
    : QScrollArea(parent), model_(model), context_(context)
{
    setObjectName(QStringLiteral("infoPanel"));
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    refreshTimer_.setSingleShot(true);
    // At interval 0 the timeout comes once control is back in the event loop, and starting a
    // running timer restarts it, so several signals in one turn lead to one refresh.
    refreshTimer_.setInterval(0);
    connect(&refreshTimer_, &QTimer::timeout, this, &InfoPanel::refresh);
    connect(&model, &AppModel::selectionChanged, this, &InfoPanel::scheduleRefresh);
    connect(&model, &AppModel::editingIDChanged, this, &InfoPanel::scheduleRefresh);
    connect(&model, &AppModel::visibleIDsChanged, this, &InfoPanel::scheduleRefresh);
    if (context)
        connect(context, &CatalogContext::changed, this, &InfoPanel::scheduleRefresh);
    refresh();
}

void InfoPanel::scheduleRefresh()
{
    // The page may hold the button whose click led here; it is replaced on the next turn.
    refreshTimer_.start();
}

void InfoPanel::refresh()
{
    // A direct call makes a pending refresh redundant, so it is dropped.
    refreshTimer_.stop();
    QList<Photo*> photos = context_ ? model_.selectedPhotos(context_) : QList<Photo*>();
    const Page page = photos.isEmpty() ? Page::placeholder : photos.size() == 1 ? Page::photo : Page::summary;
    // Compares the pointers in order and must come before photos_ is overwritten; the same photos
    // in another order count as changed.
    const bool samePhotos = photos == photos_;
    // page_ starts as placeholder, so without built_ an empty first selection would look unchanged
    // and no page would be made.
    const bool rebuild = !built_ || page != page_;
    page_ = page;
    photos_ = std::move(photos);
    if (rebuild) {
        built_ = true;
        QWidget* content = nullptr;
        switch (page_) {
        case Page::placeholder:
            content = new EmptyStateView(tr("No Photo Selected"), QStringLiteral("info.circle"),
                                         tr("Select a photo to see its details."));
            break;
        // Dereferencing context_ holds here and for the summary: a null context gives an empty
        // list, which selects the placeholder.
        case Page::photo: content = new PhotoInfo(model_, *context_, *photos_.front()); break;
        case Page::summary: content = new InfoSummary(model_, *context_, photos_); break;
        }
        // The replaced page may be the sender of the signal that led here.
        if (QWidget* old = takeWidget()) {
            // setWidget would delete a page still installed at once; one taken out beforehand
            // lives until deleteLater is handled in the event loop.
            old->hide();
            old->deleteLater();
        }
        setWidget(content);
        return;
    }
    if (page_ == Page::summary)
        static_cast<InfoSummary*>(widget())->update(photos_, !samePhotos);
    else if (page_ == Page::photo && samePhotos)
        static_cast<PhotoInfo*>(widget())->refresh();
    else if (page_ == Page::photo) {
        // Another single photo: the page is reused and starts at its top.
        static_cast<PhotoInfo*>(widget())->setPhoto(*photos_.front());
        verticalScrollBar()->setValue(0);
    }
}

} // namespace kestrune
