/*
 * Drives the editor through the whole main window: opening a photo, stepping with an arrow key,
 * switching the inspector's tab and leaving with Escape. One test walks these stages in sequence,
 * so each starts from the state the last one left. The model holds the session, the selection and
 * the inspector's tab; the test changes it directly or by key presses, then checks that the
 * content area and the inspector follow.
 */
#include "../Main/MainWindowTestSupport.hpp"

#include "UI/Editor/EditorView.hpp"
#include "UI/Editor/FilmstripView.hpp"
#include "UI/Inspector/BrowseAdjustPanel.hpp"
#include "UI/Inspector/InspectorView.hpp"
#include "UI/Main/ContentArea.hpp"

#include <QAbstractButton>

namespace kestrune::testing {
namespace {

class EditorWindowTests : public MainWindowTest {};

TEST_F(EditorWindowTests, TheWindowShowsTheEditorAndTheInspectorStepsWithTheKeysAndEscapeReturns)
{
    makeWindow();
    std::vector<Uuid> ids;
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"})
        ids.push_back(addPhoto(name)->id());
    context->save();
    // The grid publishes the order it shows; the editor steps through that order.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->visibleIDs().size() == 3; }, 2000));
    // Replaces the insertion order, so that ids[0] and ids[1] are neighbours as the grid shows
    // them.
    ids = model->visibleIDs();
    model->setSelection({ids[0]});
    auto* inspector = qobject_cast<InspectorView*>(view->inspector());
    ASSERT_TRUE(inspector);
    EXPECT_TRUE(qobject_cast<BrowseAdjustPanel*>(inspector->pageWidget()));

    model->openEditor(model->fetch(ids[0], context.get()), context.get());
    auto* editor = qobject_cast<EditorView*>(view->content()->pageWidget());
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->session(), model->session());
    EXPECT_EQ(inspector->page(), InspectorView::Page::adjustPanel);
    ASSERT_TRUE(editor->filmstrip());
    QTest::qWait(5);

    // → goes the way of a real key: the window, the shortcut override, the focused editor.
    QApplication::setActiveWindow(window.get());
    ASSERT_TRUE(QTest::qWaitFor([&] { return editor->hasFocus(); }, 1000));
    // A QPointer turns null when its object is destroyed, so the check after the wait below can
    // tell a kept strip from a deleted one.
    QPointer<FilmstripView> strip = editor->filmstrip();
    QTest::keyClick(window->windowHandle(), Qt::Key_Right);
    EXPECT_EQ(model->editingID(), ids[1]);
    // Fetched anew, since the new session has a page of its own.
    auto* next = qobject_cast<EditorView*>(view->content()->pageWidget());
    ASSERT_TRUE(next);
    EXPECT_EQ(next->session(), model->session());
    // The new photo's page keeps the strip, which moves its mark.
    EXPECT_EQ(next->filmstrip(), strip.data());
    EXPECT_TRUE(strip->model()->index(1, 0).data(FilmstripModel::currentRole).toBool());
    QTest::qWait(1);
    EXPECT_TRUE(strip);
    ASSERT_TRUE(QTest::qWaitFor([&] { return next->hasFocus(); }, 1000));

    // Hiding the inspector and showing it again keeps its tab.
    model->setInspectorTab(InspectorTab::info);
    model->setShowInspector(false);
    EXPECT_FALSE(view->inspector()->isVisible());
    model->setShowInspector(true);
    EXPECT_TRUE(view->inspector()->isVisible());
    EXPECT_EQ(inspector->page(), InspectorView::Page::info);
    EXPECT_TRUE(inspector->tabButton(2)->isChecked());

    QTest::keyClick(window->windowHandle(), Qt::Key_Escape);
    EXPECT_FALSE(model->session());
    EXPECT_EQ(view->content()->page().kind, ContentArea::Page::Kind::grid);
    // The selection was ids[0] on entry: it has followed the step.
    EXPECT_EQ(model->selection(), AppModel::PhotoIDs{ids[1]});
    EXPECT_EQ(model->anchorID(), ids[1]);
}

} // namespace
} // namespace kestrune::testing
