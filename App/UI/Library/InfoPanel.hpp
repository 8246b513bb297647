// The inspector's Info page: what the application model calls selected (the photo open in the
// editor, else the grid's selection, in the grid's order). A placeholder when there is none, a
// summary with one rating editor for all of them when there are several, the page of one photo
// (PhotoInfo) for exactly one. It follows the model's selection and the catalog's changes by
// itself, refreshing once per turn of the event loop; the page is rebuilt only when its kind
// changes, otherwise the values (and the photo described) are updated in place.
#pragma once

#include <QList>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>

#include "Library/CatalogContext.hpp"
#include "Model/Photo.hpp"

namespace kestrune {

class AppModel;
class CatalogContext;
class Photo;

class InfoPanel : public QScrollArea {
    Q_OBJECT

public:
    enum class Page { placeholder, summary, photo };

    /// `context` may be null (nothing is shown then) and is held weakly.
    InfoPanel(AppModel& model, CatalogContext* context, QWidget* parent = nullptr);

    Page page() const { return page_; }
    /// The photos the page describes, in the model's order.
    const QList<Photo*>& photos() const { return photos_; }

    /// Reads the selection and the records again, now.
    void refresh();

private:
    void scheduleRefresh();

    AppModel& model_;
    QPointer<CatalogContext> context_;
    Page page_ = Page::placeholder;
    QList<Photo*> photos_;
    bool built_ = false;
    QTimer refreshTimer_;
};

} // namespace kestrune
