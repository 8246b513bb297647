/*
 * Keeps the inspector column in step with the model. A click on a segment only sets the model's
 * tab; the model's signals then run `refresh`, which checks the matching segment, asks
 * `choosePage` what to show and replaces the hosted page if that differs. An adjust panel is
 * handed the new session where possible, and otherwise a new page comes from `build`. `page_`,
 * `pageSession_` and `built_` record what is shown, so signals that change nothing here cost no
 * rebuild.
 */
#include "UI/Inspector/InspectorView.hpp"

#include "AppModel/AppModel.hpp"
#include "Imaging/EditSession.hpp"
#include "Library/CatalogContext.hpp"
#include "UI/Inspector/BrowseAdjustPanel.hpp"
#include "UI/Inspector/InspectorPages.hpp"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QButtonGroup>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTextEdit>
#include <QVBoxLayout>

#include <algorithm>

namespace kestrune {

InspectorView::InspectorView(AppModel& model, CatalogContext* context, QWidget* parent)
    : QWidget(parent), model_(model), context_(context)
{
    setObjectName(QStringLiteral("inspector"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // The segmented control: three checkable segments, one of them checked at a time.
    tabBar_ = new QWidget;
    tabBar_->setObjectName(QStringLiteral("inspectorTabs"));
    auto* row = new QHBoxLayout(tabBar_);
    row->setContentsMargins(14, 10, 14, 10);
    row->setSpacing(0);
    tabs_ = new QButtonGroup(this);
    tabs_->setExclusive(true);
    const int count = int(InspectorTabs::all.size());
    for (int i = 0; i < count; ++i) {
        const InspectorTab tab = InspectorTabs::all[std::size_t(i)];
        auto* segment = new QPushButton(InspectorTabs::title(tab));
        segment->setObjectName(QStringLiteral("tab-") + InspectorTabs::rawValue(tab));
        segment->setCheckable(true);
        segment->setFocusPolicy(Qt::TabFocus);
        segment->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // Joined segments: only the outer ends are rounded.
        const QString corners = i == 0 ? QStringLiteral("border-top-left-radius:5px;border-bottom-left-radius:5px;")
                                : i == count - 1
                                    ? QStringLiteral("border-top-right-radius:5px;border-bottom-right-radius:5px;")
                                    : QString();
        // Segments after the first drop their left border, so that neighbours share one line
        // instead of showing two side by side.
        segment->setStyleSheet(QStringLiteral("QPushButton{border:1px solid palette(mid);%1padding:3px 8px;"
                                              "background:palette(button);%2}"
                                              "QPushButton:checked{background:palette(highlight);"
                                              "color:palette(highlighted-text);}")
                                   .arg(corners, i > 0 ? QStringLiteral("border-left:none;") : QString()));
        // The button's id is its index in `InspectorTabs::all`; the click handler, `tabButton` and
        // `refresh` rely on that.
        tabs_->addButton(segment, i);
        row->addWidget(segment);
    }
    layout->addWidget(tabBar_);
    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setFixedHeight(1);
    divider->setForegroundRole(QPalette::Mid);
    divider_ = divider;
    layout->addWidget(divider_);
    stack_ = new QStackedWidget;
    stack_->setObjectName(QStringLiteral("inspectorPages"));
    layout->addWidget(stack_, 1);

    // `idClicked` reports clicks, not `setChecked`, so the segment that `refresh` checks does not
    // write back to the model.
    connect(tabs_, &QButtonGroup::idClicked, this, [this](int id) {
        if (id >= 0 && id < int(InspectorTabs::all.size()))
            model_.setInspectorTab(InspectorTabs::all[std::size_t(id)]);
    });
    for (auto signal : {&AppModel::sessionChanged, &AppModel::sidebarChanged, &AppModel::inspectorTabChanged})
        connect(&model_, signal, this, &InspectorView::refresh);
    // The first page is built here, which needs the tabs, the divider and the stack to exist
    // already.
    refresh();
}

// The look inspector is tested first and overrides the tab, but an open session rules it out. With
// the looks library in the sidebar and the Adjust tab chosen, the result is `lookInspector`
// without a session and `adjustPanel` with one.
InspectorView::Page InspectorView::choosePage(const AppModel& model)
{
    if (!model.session() && model.sidebar() && model.sidebar()->kind() == SidebarItem::Kind::looks)
        return Page::lookInspector;
    switch (model.inspectorTab()) {
    case InspectorTab::adjust: return model.session() ? Page::adjustPanel : Page::browseAdjust;
    case InspectorTab::looks: return Page::looks;
    case InspectorTab::info: return Page::info;
    }
    return Page::browseAdjust;
}

QAbstractButton* InspectorView::tabButton(int index) const { return tabs_->button(index); }

void InspectorView::refresh()
{
    // The segments follow the model's tab whatever the page.
    const auto found = std::find(InspectorTabs::all.begin(), InspectorTabs::all.end(), model_.inspectorTab());
    // If the model's tab is not in the list, the index equals the list's size, no button has that
    // id and the segments stay as they are.
    if (QAbstractButton* segment = tabs_->button(int(found - InspectorTabs::all.begin()));
        segment && !segment->isChecked())
        segment->setChecked(true);

    const Page next = choosePage(model_);
    // `pageSession_` becomes null when its session is destroyed, so a later session counts as new
    // even if it has the same address.
    const bool newSession = next == Page::adjustPanel && pageSession_ != model_.session();
    // `page_` starts as `browseAdjust`, so without `built_` a first refresh that chooses that page
    // would return here and leave the column empty.
    if (built_ && next == page_ && !newSession)
        return;
    // Another photo on the Adjust page: the panel stays and shows the new session.
    if (built_ && next == page_ && model_.session() && moveAdjustPanel(pageWidget_, *model_.session())) {
        pageSession_ = model_.session();
        return;
    }
    built_ = true;
    page_ = next;
    // Only the adjust panel is tied to a session; for the other pages this stays null and
    // `newSession` is false.
    pageSession_ = next == Page::adjustPanel ? model_.session() : nullptr;
    const bool tabbed = next != Page::lookInspector;
    tabBar_->setVisible(tabbed);
    divider_->setVisible(tabbed);
    if (QWidget* old = pageWidget_) {
        // A page may be what asked for the change (a button of its own): it goes later.
        stack_->removeWidget(old);
        // Out of the stack's layout the old page still exists until the event loop deletes it, so
        // it must not remain visible.
        old->hide();
        old->deleteLater();
    }
    pageWidget_ = build(next);
    // This reaches the controls that exist now; any that a page creates later keep their own focus
    // policy.
    tabFocusOnly(pageWidget_);
    stack_->addWidget(pageWidget_);
    stack_->setCurrentWidget(pageWidget_);
}

// The pages are made without a parent, and the stack takes ownership when `refresh` adds them.
// `browseAdjust`, and `adjustPanel` without a session, both end at the browse panel, so the result
// is never null.
QWidget* InspectorView::build(Page page)
{
    switch (page) {
    case Page::lookInspector: return makeLookInspector(model_, nullptr);
    case Page::adjustPanel:
        if (EditSession* session = model_.session())
            return makeAdjustPanel(model_, *session, nullptr);
        break;
    case Page::browseAdjust: break;
    case Page::looks: return makeLooksPanel(model_, nullptr);
    case Page::info: return makeInfoPanel(model_, nullptr);
    }
    return new BrowseAdjustPanel(model_, context_);
}

void InspectorView::tabFocusOnly(QWidget* root)
{
    if (!root)
        return;
    const auto demote = [](QWidget* widget) {
        // Text is typed where it is clicked; every other control keeps the keys where they were.
        if (qobject_cast<QLineEdit*>(widget) || qobject_cast<QTextEdit*>(widget) ||
            qobject_cast<QPlainTextEdit*>(widget) || qobject_cast<QAbstractSpinBox*>(widget))
            return;
        // Strong and wheel focus include the click bit, so they are reduced to Tab too. Controls
        // with no focus or Tab focus lack the bit and are left alone.
        if (widget->focusPolicy() & Qt::ClickFocus)
            widget->setFocusPolicy(Qt::TabFocus);
    };
    demote(root);
    // `findChildren` searches the whole tree below `root`, so controls nested in sections are
    // covered as well.
    for (QWidget* child : root->findChildren<QWidget*>())
        demote(child);
}

} // namespace kestrune
