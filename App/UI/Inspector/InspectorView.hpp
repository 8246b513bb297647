// The inspector column: the look inspector alone while the looks library is shown without an
// open photo; otherwise a segmented control of the three tabs (Adjust, Looks, Info) bound both
// ways to `AppModel::inspectorTab`, a divider and the chosen tab's page. The Adjust page is the
// adjust panel of the open session whenever one is open, else `BrowseAdjustPanel`. A page left
// is discarded with its state; the next visit builds it anew. Another session on the Adjust page
// (the editor stepping to the next photo) keeps the adjust panel, which binds to that session.
//
// The column's controls take the keyboard by Tab only, so that clicking them leaves the keys with
// the editor.
#pragma once

#include <QPointer>
#include <QWidget>

class QAbstractButton;
class QButtonGroup;
class QStackedWidget;

namespace kestrune {

class AppModel;
class CatalogContext;
class EditSession;

class InspectorView : public QWidget {
    Q_OBJECT

public:
    /// What the column shows.
    enum class Page { lookInspector, adjustPanel, browseAdjust, looks, info };

    InspectorView(AppModel& model, CatalogContext* context, QWidget* parent = nullptr);

    /// The page for the model's state.
    static Page choosePage(const AppModel& model);

    Page page() const { return page_; }
    /// The hosted page shown now.
    QWidget* pageWidget() const { return pageWidget_; }
    /// The segmented control's row (hidden under the look inspector) and its buttons, in tab order.
    QWidget* tabBar() const { return tabBar_; }
    QAbstractButton* tabButton(int index) const;
    QStackedWidget* stack() const { return stack_; }

    /// Hands clicks' keyboard focus back: every control below `root` but text fields takes the
    /// focus by Tab only.
    static void tabFocusOnly(QWidget* root);

private:
    void refresh();
    QWidget* build(Page page);

    AppModel& model_;
    QPointer<CatalogContext> context_;
    QWidget* tabBar_ = nullptr;
    QWidget* divider_ = nullptr;
    QButtonGroup* tabs_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    QWidget* pageWidget_ = nullptr;
    Page page_ = Page::browseAdjust;
    bool built_ = false;
    /// The session the adjust panel shows.
    QPointer<EditSession> pageSession_;
};

} // namespace kestrune
