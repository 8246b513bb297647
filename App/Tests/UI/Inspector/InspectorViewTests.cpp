/*
 * Checks which page the inspector column shows for a given mix of open editor session, sidebar
 * item and tab, and what becomes of the pages as these change. The tests drive the shared model
 * from the fixture and look at the page the inspector hosts; clicks on its buttons go the other
 * way, into the model and the photos. Page lifetime matters as much as the choice: a page that is
 * left is destroyed, while the adjust panel stays when one session replaces another.
 */
#include "../Editor/EditorTestSupport.hpp"

#include "UI/Common/EmptyStateView.hpp"
#include "UI/Inspector/AdjustPanel.hpp"
#include "UI/Library/InfoPanel.hpp"
#include "UI/Looks/LooksPanel.hpp"
#include "UI/Inspector/BrowseAdjustPanel.hpp"
#include "UI/Inspector/InspectorView.hpp"

#include <QAbstractButton>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>

namespace kestrune::testing {
namespace {

using Page = InspectorView::Page;

// Adds an inspector to the editor fixture. It is built on the fixture's model, so TearDown
// destroys it before the base class clears up; in the reverse order it could outlive what it
// refers to.
class InspectorViewTests : public EditorFixture {
protected:
    void TearDown() override
    {
        inspector.reset();
        EditorFixture::TearDown();
    }

    // Shows the inspector as well, since isVisible() is false for any child of a hidden window and
    // the tests ask it of the tab bar and the buttons.
    InspectorView& makeInspector()
    {
        inspector = std::make_unique<InspectorView>(*model, context.get());
        inspector->resize(330, 700);
        inspector->show();
        return *inspector;
    }

    /// The placeholder's title of a hosted page, or the panel's name.
    QString shown() const
    {
        // The casts accept a null page and return null for it, so "none" is reached without a
        // crash. An unexpected page gives its class name, which makes a failed comparison
        // readable.
        QWidget* page = inspector->pageWidget();
        if (qobject_cast<BrowseAdjustPanel*>(page))
            return "Browse";
        if (qobject_cast<AdjustPanel*>(page))
            return "Adjust";
        if (qobject_cast<InfoPanel*>(page))
            return "Info";
        if (qobject_cast<LooksPanel*>(page))
            return "Looks";
        if (auto* placeholder = qobject_cast<EmptyStateView*>(page))
            return placeholder->title();
        return page ? page->metaObject()->className() : "none";
    }

    // Null when another page is showing, so callers check it before use.
    BrowseAdjustPanel* browse() const { return qobject_cast<BrowseAdjustPanel*>(inspector->pageWidget()); }

    std::unique_ptr<InspectorView> inspector;
};

TEST_F(InspectorViewTests, TheRoutingTable)
{
    Photo* photo = addPhoto("a.jpg");
    makeInspector();
    // Three inputs followed by the two expected results.
    struct Case {
        bool session;
        bool looksItem;
        InspectorTab tab;
        Page page;
        const char* shown;
    };
    const Case cases[] = {
        {false, false, InspectorTab::adjust, Page::browseAdjust, "Browse"},
        {false, false, InspectorTab::looks, Page::looks, "Looks"},
        {false, false, InspectorTab::info, Page::info, "Info"},
        {false, true, InspectorTab::adjust, Page::lookInspector, "No Look Selected"},
        {false, true, InspectorTab::info, Page::lookInspector, "No Look Selected"},
        {true, false, InspectorTab::adjust, Page::adjustPanel, "Adjust"},
        {true, false, InspectorTab::looks, Page::looks, "Looks"},
        {true, false, InspectorTab::info, Page::info, "Info"},
        // A session kept open under the looks item (its save failed as the item changed).
        {true, true, InspectorTab::adjust, Page::adjustPanel, "Adjust"},
        {true, true, InspectorTab::looks, Page::looks, "Looks"},
    };
    for (const Case& c : cases) {
        // Opens or closes the editor only when the row differs from the current state. With the
        // rows in this order the editor is opened at the sixth one.
        if (c.session && !model->session())
            model->openEditor(photo, context.get());
        if (!c.session && model->session())
            model->closeEditor();
        // Not through the main view: the sidebar change alone, whatever the editor does.
        model->setSidebar(SidebarItem(c.looksItem ? SidebarItem::Kind::looks : SidebarItem::Kind::all));
        model->setInspectorTab(c.tab);
        // Names the row in a failure message: "1 0" and the tab for a session without the looks
        // item.
        const std::string row = std::to_string(c.session) + " " + std::to_string(c.looksItem) + " " +
                                InspectorTabs::rawValue(c.tab).toStdString();
        // Asks the static rule and the live widget separately, which tells a wrong choice from a
        // view that did not follow the model.
        EXPECT_EQ(InspectorView::choosePage(*model), c.page) << row;
        EXPECT_EQ(inspector->page(), c.page) << row;
        EXPECT_EQ(shown().toStdString(), c.shown) << row;
        EXPECT_EQ(inspector->tabBar()->isVisible(), c.page != Page::lookInspector) << row;
        // The look inspector hides the tab bar, so the checked segment counts for the other pages
        // only. The tab's number is also the index of its button.
        if (c.page != Page::lookInspector) {
            EXPECT_TRUE(inspector->tabButton(int(c.tab))->isChecked()) << row;
        }
    }
}

TEST_F(InspectorViewTests, TheSegmentsAndTheModelsTabFollowEachOther)
{
    makeInspector();
    EXPECT_EQ(inspector->tabButton(0)->text(), "Adjust");
    EXPECT_EQ(inspector->tabButton(1)->text(), "Looks");
    EXPECT_EQ(inspector->tabButton(2)->text(), "Info");
    EXPECT_TRUE(inspector->tabButton(0)->isChecked());
    // First from the button to the model, then from the model to the buttons.
    inspector->tabButton(2)->click();
    EXPECT_EQ(model->inspectorTab(), InspectorTab::info);
    EXPECT_EQ(shown(), "Info");
    EXPECT_FALSE(inspector->tabButton(0)->isChecked());
    model->setInspectorTab(InspectorTab::looks);
    EXPECT_TRUE(inspector->tabButton(1)->isChecked());
    EXPECT_EQ(shown(), "Looks");
    // Tab reaches the segments, but a click leaves the keyboard focus where it was.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(inspector->tabButton(i)->focusPolicy(), Qt::TabFocus);

    // Hiding the column and showing it again keeps the tab and its page.
    QWidget* page = inspector->pageWidget();
    inspector->hide();
    inspector->show();
    EXPECT_EQ(model->inspectorTab(), InspectorTab::looks);
    EXPECT_EQ(inspector->pageWidget(), page);
    EXPECT_TRUE(inspector->tabButton(1)->isChecked());
}

TEST_F(InspectorViewTests, APageLeftIsBuiltAnewAndAnotherSessionKeepsTheAdjustPanel)
{
    const std::vector<Photo*> photos = addShownPhotos(3);
    makeInspector();
    // A QPointer becomes null when its widget is destroyed, which a plain pointer could not show.
    QPointer<QWidget> browsePage = inspector->pageWidget();
    model->setInspectorTab(InspectorTab::info);
    model->setInspectorTab(InspectorTab::adjust);
    // Runs the event loop briefly, so that a deletion left to it can happen before the check.
    QTest::qWait(1);
    EXPECT_FALSE(browsePage);
    model->openEditor(photos[0], context.get());
    QPointer<QWidget> first = inspector->pageWidget();
    EXPECT_EQ(inspector->page(), Page::adjustPanel);
    // The next photo: the same panel, now on the new session.
    model->openEditor(photos[1], context.get());
    EXPECT_EQ(inspector->page(), Page::adjustPanel);
    EXPECT_EQ(inspector->pageWidget(), first.data());
    auto* panel = qobject_cast<AdjustPanel*>(inspector->pageWidget());
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->session(), model->session());
    // Pages that were left must not pile up in the stack.
    EXPECT_EQ(inspector->stack()->count(), 1);
    // Closing the editor and opening another photo builds a panel anew.
    model->closeEditor();
    QTest::qWait(1);
    EXPECT_FALSE(first);
    model->openEditor(photos[2], context.get());
    panel = qobject_cast<AdjustPanel*>(inspector->pageWidget());
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->session(), model->session());
    // A tab left and entered again builds it anew too.
    QPointer<QWidget> third = panel;
    model->setInspectorTab(InspectorTab::info);
    model->setInspectorTab(InspectorTab::adjust);
    QTest::qWait(1);
    EXPECT_FALSE(third);
    EXPECT_EQ(qobject_cast<AdjustPanel*>(inspector->pageWidget())->session(), model->session());
    EXPECT_EQ(inspector->stack()->count(), 1);
}

TEST_F(InspectorViewTests, TheBrowsePageHintAndButtonsFollowTheSelectionAndClipboard)
{
    const std::vector<Photo*> photos = addShownPhotos(3);
    makeInspector();
    BrowseAdjustPanel* panel = browse();
    ASSERT_TRUE(panel);
    // Nothing is selected yet: the hint explains how to begin, and the buttons have nothing to act
    // on.
    EXPECT_EQ(panel->hintLabel()->text(), "Select a photo, then press Return or double-click to edit it.");
    EXPECT_FALSE(panel->buttons()->isVisible());

    model->setSelection({photos[0]->id(), photos[1]->id(), photos[2]->id()});
    EXPECT_EQ(panel->hintLabel()->text(), "3 selected. Press Return to edit, or apply changes to all of them below.");
    EXPECT_TRUE(panel->buttons()->isVisible());
    EXPECT_LE(panel->buttons()->width(), BrowseAdjustPanel::buttonWidth);
    EXPECT_EQ(panel->pasteButton()->text(), "Paste Adjustments");
    EXPECT_EQ(panel->lookButton()->text(), "Choose a Look…");
    EXPECT_EQ(panel->revertButton()->text(), "Revert to Original");
    // Pasting needs a copied recipe as well as a selection; the other two buttons need just the
    // selection.
    EXPECT_FALSE(panel->pasteButton()->isEnabled());
    EXPECT_TRUE(panel->lookButton()->isEnabled());
    EXPECT_TRUE(panel->revertButton()->isEnabled());

    // Paste: the copied recipe into every selected photo, without undo.
    EditRecipe copied;
    copied.exposure = 0.75;
    model->setCopiedRecipe(copied);
    EXPECT_TRUE(panel->pasteButton()->isEnabled());
    // Narrows the selection to one photo, so that the paste below can be seen to leave photos[0]
    // alone.
    model->setSelection({photos[1]->id()});
    EXPECT_TRUE(panel->pasteButton()->isEnabled());
    EXPECT_EQ(panel->hintLabel()->text(), "1 selected. Press Return to edit, or apply changes to all of them below.");
    panel->pasteButton()->click();
    EXPECT_EQ(photos[1]->recipe().exposure, 0.75);
    EXPECT_FALSE(photos[0]->isEdited());
    // Revert: the default recipe.
    panel->revertButton()->click();
    EXPECT_FALSE(photos[1]->isEdited());

    // Choose a Look… only switches to the Looks page.
    panel->lookButton()->click();
    EXPECT_EQ(model->inspectorTab(), InspectorTab::looks);
    EXPECT_TRUE(inspector->tabButton(1)->isChecked());
    EXPECT_EQ(shown(), "Looks");
}

} // namespace
} // namespace kestrune::testing
