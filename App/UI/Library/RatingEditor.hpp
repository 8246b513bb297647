// The Info page's row that sets the star rating, the pick or reject flag and the favourite mark
// of one photo or of several at once: five star buttons, then, at the trailing end, pick, reject
// and favourite. It writes the records itself through their setters and saves the catalog once
// through the application model (which raises the alert when that fails); no undo step, no
// thumbnail change. What it shows is worked out from the records on every refresh, so changes
// made elsewhere (keys, the context menu, menu commands) show up when the catalog reports them.
#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

#include "Library/CatalogContext.hpp"
#include "Model/Photo.hpp"

#include <array>

class QToolButton;

namespace kestrune {

class AppModel;
class CatalogContext;
class Photo;

class RatingEditor : public QWidget {
    Q_OBJECT

public:
    /// `photos` are records of `context`; the editor follows the context's changes.
    RatingEditor(AppModel& model, CatalogContext& context, QList<Photo*> photos, QWidget* parent = nullptr);

    const QList<Photo*>& photos() const { return photos_; }
    void setPhotos(QList<Photo*> photos);

    /// The first photo's rating when all share it, else 0 (also for no photos).
    int shownRating() const { return shownRating_; }
    /// The first photo's flag when all share it, else 0.
    int shownFlag() const { return shownFlag_; }
    /// True when every photo is a favourite (also for no photos).
    bool allFavorites() const { return allFavorites_; }

    /// Star `n` (1 to 5): every photo gets rating n, or 0 when n is the shown rating.
    void chooseStar(int n);
    /// Every photo picked, or unflagged when the shown flag is a pick.
    void choosePick();
    /// Every photo rejected, or unflagged when the shown flag is a reject.
    void chooseReject();
    /// Every photo a favourite, or none when all are.
    void chooseFavorite();

    /// Reads the records again and updates the buttons.
    void refresh();

    QToolButton* starButton(int n) const { return stars_.at(static_cast<std::size_t>(n - 1)); }
    QToolButton* pickButton() const { return pick_; }
    QToolButton* rejectButton() const { return reject_; }
    QToolButton* favoriteButton() const { return favorite_; }

private:
    template <class Write>
    void writeAll(Write write);
    static void setSymbol(QToolButton* button, const QString& symbol, bool secondary);

    AppModel& model_;
    QPointer<CatalogContext> context_;
    QList<Photo*> photos_;
    int shownRating_ = 0;
    int shownFlag_ = 0;
    bool allFavorites_ = true;
    std::array<QToolButton*, 5> stars_{};
    QToolButton* pick_ = nullptr;
    QToolButton* reject_ = nullptr;
    QToolButton* favorite_ = nullptr;
};

} // namespace kestrune
