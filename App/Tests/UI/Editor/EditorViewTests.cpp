/*
 * Drives the editor view on sessions over photos in a test catalog, and checks what keys, colour
 * picks and focus changes do to the session, the photo and the notices over the picture. A test
 * adds its photos through the base fixture, opens one with openEditor, and mostly sends its keys
 * through the key helper, which also compares the shortcut override with the press. The view works
 * on the session that the model holds open, so a change made on either side must show on the
 * other. Loading, rendering and picked colours arrive in later turns of the event loop, so tests
 * settle or wait before checking them.
 */
#include "EditorTestSupport.hpp"

#include "UI/Common/EmptyStateView.hpp"
#include "UI/Editor/EditorView.hpp"
#include "UI/Editor/FilmstripView.hpp"
#include "UI/ImageCanvas.hpp"

#include <QFrame>
#include <QPushButton>

namespace kestrune::testing {
namespace {

// Adds the view under test to the base fixture. There is one view at a time, as openEditor
// replaces the one before.
class EditorViewTests : public EditorFixture {
protected:
    void TearDown() override
    {
        // The view holds references to the model and its session, so it must go before the base
        // class destroys the model.
        editor.reset();
        EditorFixture::TearDown();
    }

    /// Opens the photo and shows the editor on its session.
    EditorView& openEditor(Photo* photo, bool settleLayout = true)
    {
        model->openEditor(photo, context.get());
        EXPECT_TRUE(model->session());
        // The view is bound to the session open at this moment, so the model has to open the photo
        // first.
        editor = std::make_unique<EditorView>(*model, *model->session(), context.get());
        editor->resize(900, 600);
        editor->show();
        // One short turn of the event loop lets pending layout and show events run. The spinner
        // test turns this off to look at the view before the load is given time to finish.
        if (settleLayout)
            QTest::qWait(1);
        return *editor;
    }

    // Calls the view's key handler directly and returns whether the press was taken. A press can
    // change the state that decides the answer, as Escape does when it ends the crop, so an
    // override asked afterwards could differ for no fault of the view.
    bool key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString& text = {})
    {
        // The override is asked first, as the platform does, and must agree with the press.
        const bool overridden = takesOverride(editor.get(), key, modifiers, text);
        QKeyEvent event = press(key, modifiers, text);
        const bool handled = editor->key(&event);
        EXPECT_EQ(overridden, handled) << "ShortcutOverride differs for " << text.toStdString();
        return handled;
    }

    std::unique_ptr<EditorView> editor;
};

// Each Escape undoes just one layer: first picking, then the crop, then the editor itself. The
// session pointer is compared to show that the first two leave the same session open.
TEST_F(EditorViewTests, EscapeEndsPickingThenTheCropThenTheEditorAndAFailedSaveKeepsItOpen)
{
    Photo* photo = addPhoto("a.jpg");
    openEditor(photo);
    EditSession* session = model->session();
    EXPECT_TRUE(key(Qt::Key_C, Qt::NoModifier, "c"));
    session->setIsPickingColor(true); // picking started from the inspector while cropping
    ASSERT_TRUE(session->isCropping());
    ASSERT_TRUE(session->isPickingColor());

    EXPECT_TRUE(key(Qt::Key_Escape));
    EXPECT_FALSE(session->isPickingColor());
    EXPECT_TRUE(session->isCropping());
    EXPECT_TRUE(key(Qt::Key_Escape));
    EXPECT_FALSE(session->isCropping());
    EXPECT_EQ(model->session(), session);

    // A change that cannot be saved keeps the editor on its photo, with the model's alert.
    session->apply("Exposure", [](EditRecipe& r) { r.exposure = 0.5; });
    // The lock comes after the change, so closing has something to save and the save fails. After
    // unlock the same pending change is saved by the next Escape, which closes the editor and
    // leaves the photo selected.
    lock();
    EXPECT_TRUE(key(Qt::Key_Escape, Qt::ShiftModifier));
    EXPECT_EQ(model->session(), session);
    ASSERT_TRUE(model->alert());
    EXPECT_EQ(model->alert()->title, "This edit could not be saved");
    unlock();

    EXPECT_TRUE(key(Qt::Key_Escape));
    EXPECT_FALSE(model->session());
    EXPECT_FALSE(model->editingID());
    EXPECT_EQ(model->selection(), AppModel::PhotoIDs{photo->id()});
}

TEST_F(EditorViewTests, ReturnAndCCommitTheCropAsOneStepAndCStartsFromTheRecipe)
{
    openEditor(addPhoto("a.jpg"));
    EditSession* session = model->session();
    EXPECT_FALSE(key(Qt::Key_Return)); // outside the crop tool
    // A quarter turn makes the recipe's geometry differ from an untouched one, so the comparison
    // in the loop shows that the draft really starts from the recipe.
    session->apply("Rotate Right", [](EditRecipe& r) { r.geometry.quarterTurns = 1; });
    const int steps = session->undoStack().count();

    for (const auto& commit : {std::pair{Qt::Key_Return, QString()}, std::pair{Qt::Key_C, QString("C")}}) {
        EXPECT_TRUE(key(Qt::Key_C, Qt::NoModifier, "c"));
        ASSERT_TRUE(session->isCropping());
        EXPECT_EQ(session->cropDraft(), session->recipe().geometry);
        Geometry draft = session->cropDraft();
        // Halving the draft's own width makes each round a real change: a width of 1 would give
        // 0.5 in the first round and 0.25 in the second. A fixed width would leave the second
        // round with nothing new to commit.
        draft.crop = {0.1, 0.1, draft.crop.size.width * 0.5, 0.5};
        session->setCropDraft(draft);
        const int before = session->undoStack().count();
        EXPECT_TRUE(key(commit.first, commit.first == Qt::Key_C ? Qt::ShiftModifier : Qt::NoModifier, commit.second));
        EXPECT_FALSE(session->isCropping());
        EXPECT_EQ(session->recipe().geometry, draft);
        ASSERT_EQ(session->undoStack().count(), before + 1);
        // Undo steps are indexed from 0, so the count before the commit is the index of the new
        // step.
        EXPECT_EQ(session->undoStack().text(before), "Crop");
    }
    // Two rounds add two steps, which also shows that entering the crop tool adds none.
    EXPECT_EQ(session->undoStack().count(), steps + 2);
    // Keypad Enter commits as Return does.
    EXPECT_TRUE(key(Qt::Key_C, Qt::NoModifier, "c"));
    EXPECT_TRUE(key(Qt::Key_Enter, Qt::KeypadModifier));
    EXPECT_FALSE(session->isCropping());
}

TEST_F(EditorViewTests, TheKeyTableWithItsModifierGate)
{
    Photo* photo = addPhoto("a.jpg");
    openEditor(photo);
    // One press and the state the photo must have afterwards. Rows that are not handled expect the
    // starting values, so a refused key must also leave the photo untouched.
    struct Case {
        int key;
        Qt::KeyboardModifiers modifiers;
        QString text;
        bool handled;
        std::int64_t rating, flag;
        bool favorite;
    };
    // Each row starts from rating 2, no flag and no favourite.
    const Case cases[] = {
        {Qt::Key_P, Qt::ShiftModifier, "P", true, 2, 1, false},
        {Qt::Key_X, Qt::ShiftModifier, "X", true, 2, -1, false},
        {Qt::Key_U, Qt::NoModifier, "u", true, 2, 0, false},
        {Qt::Key_F, Qt::ShiftModifier, "F", true, 2, 0, true},
        {Qt::Key_Period, Qt::NoModifier, ".", true, 2, 0, true},
        {Qt::Key_0, Qt::NoModifier, "0", true, 0, 0, false},
        {Qt::Key_5, Qt::NoModifier, "5", true, 5, 0, false},
        {Qt::Key_3, Qt::KeypadModifier, "3", true, 3, 0, false}, // keypad digits rate
        {Qt::Key_6, Qt::NoModifier, "6", false, 2, 0, false},
        {Qt::Key_9, Qt::NoModifier, "9", false, 2, 0, false},
        {Qt::Key_Exclam, Qt::ShiftModifier, "!", false, 2, 0, false}, // Shift+1
        {Qt::Key_P, Qt::ControlModifier, "\x10", false, 2, 0, false},
        {Qt::Key_X, Qt::AltModifier, "x", false, 2, 0, false},
        {Qt::Key_L, Qt::MetaModifier, "l", false, 2, 0, false},
        {Qt::Key_3, Qt::ControlModifier, "3", false, 2, 0, false},
        {Qt::Key_Q, Qt::NoModifier, "q", false, 2, 0, false},
        {Qt::Key_Return, Qt::NoModifier, "\r", false, 2, 0, false},
    };
    for (const Case& c : cases) {
        // The reset keeps rows independent of their order. The F row leaves the favourite on, and
        // without the reset the full stop row after it would not start from off.
        photo->setRating(2);
        photo->setFlag(0);
        photo->setIsFavorite(false);
        EXPECT_EQ(key(c.key, c.modifiers, c.text), c.handled) << c.text.toStdString();
        EXPECT_EQ(photo->rating(), c.rating) << c.text.toStdString();
        EXPECT_EQ(photo->flag(), c.flag) << c.text.toStdString();
        EXPECT_EQ(photo->isFavorite(), c.favorite) << c.text.toStdString();
    }
    // A held key acts once: its repeats are taken without acting.
    photo->setRating(2);
    // The helper sends only first presses, so the repeat is built here and handed to the view
    // directly. Had it acted, the rating would be 4.
    QKeyEvent repeat = press(Qt::Key_4, Qt::NoModifier, "4", true);
    EXPECT_TRUE(editor->key(&repeat));
    EXPECT_EQ(photo->rating(), 2);
}

TEST_F(EditorViewTests, ArrowsStepOutsideTheCropAndAreIgnoredInIt)
{
    const std::vector<Photo*> photos = addShownPhotos(3);
    // The middle photo has a neighbour on both sides, so a refused arrow is due to the crop and
    // not to the end of the row.
    openEditor(photos[1]);
    EXPECT_TRUE(key(Qt::Key_C, Qt::NoModifier, "c"));
    EXPECT_FALSE(key(Qt::Key_Right));
    EXPECT_FALSE(key(Qt::Key_Left, Qt::ShiftModifier));
    EXPECT_EQ(model->editingID(), photos[1]->id());
    EXPECT_TRUE(key(Qt::Key_Escape));
    // Control does not stop the arrows, unlike the letters and digits in the key table.
    EXPECT_TRUE(key(Qt::Key_Right, Qt::ControlModifier));
    EXPECT_EQ(model->editingID(), photos[2]->id());
}

TEST_F(EditorViewTests, LShowsAHiddenInspectorOnItsLooksPage)
{
    openEditor(addPhoto("a.jpg"));
    model->setShowInspector(false);
    // The inspector must start on another page, or the switch to the looks would prove nothing.
    ASSERT_EQ(model->inspectorTab(), InspectorTab::adjust);
    EXPECT_TRUE(key(Qt::Key_L, Qt::ShiftModifier, "L"));
    EXPECT_TRUE(model->showInspector());
    EXPECT_EQ(model->inspectorTab(), InspectorTab::looks);
}

TEST_F(EditorViewTests, BackslashShowsTheOriginalWhileHeldAndFocusLossEndsIt)
{
    openEditor(addPhoto("a.jpg"));
    EditSession* session = model->session();
    // Events go through Qt's delivery here, because releases and focus changes matter as well as
    // presses. The result tells whether the view accepted the event.
    const auto send = [&](QEvent::Type type, bool repeat) {
        QKeyEvent event(type, Qt::Key_Backslash, Qt::NoModifier, "\\", repeat);
        QApplication::sendEvent(editor.get(), &event);
        return event.isAccepted();
    };
    EXPECT_TRUE(takesOverride(editor.get(), Qt::Key_Backslash, Qt::NoModifier, "\\"));
    EXPECT_TRUE(send(QEvent::KeyPress, false));
    EXPECT_TRUE(session->showOriginal());
    EXPECT_TRUE(editor->originalBadge()->isVisible());
    EXPECT_EQ(editor->originalBadge()->text(), "Original");
    // X11 auto-repeat: release and press pairs marked as repeats change nothing.
    send(QEvent::KeyRelease, true);
    send(QEvent::KeyPress, true);
    EXPECT_TRUE(session->showOriginal());
    EXPECT_TRUE(send(QEvent::KeyRelease, false));
    EXPECT_FALSE(session->showOriginal());
    EXPECT_FALSE(editor->originalBadge()->isVisible());

    // Held while the focus goes elsewhere, or while the application is left: no key-up comes.
    send(QEvent::KeyPress, false);
    QFocusEvent out(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
    QApplication::sendEvent(editor.get(), &out);
    EXPECT_FALSE(session->showOriginal());
    send(QEvent::KeyPress, false);
    // The signal is emitted by hand, so the view's reaction can be tested without really leaving
    // the application. The press before it starts a new hold, as the focus loss ended the last
    // one.
    emit qApp->applicationStateChanged(Qt::ApplicationInactive);
    EXPECT_FALSE(session->showOriginal());
}

TEST_F(EditorViewTests, APickOutsideThePictureEndsPickingAndOneInsideHighlightsTheColour)
{
    openEditor(addPhoto("a.jpg"));
    ASSERT_TRUE(settle());
    EditSession* session = model->session();
    const int steps = session->undoStack().count();

    session->setIsPickingColor(true);
    EXPECT_TRUE(editor->canvas()->isPicking());
    EXPECT_TRUE(editor->pickPrompt()->isVisible());
    EXPECT_TRUE(editor->pickCancel()->isVisible());
    // Picks are given as fractions of the picture, so 1.5 lies beyond its right edge.
    editor->pick({1.5, 0.5});
    EXPECT_FALSE(session->isPickingColor());
    EXPECT_FALSE(editor->canvas()->isPicking());
    // The test looks for something that must not happen, so there is no condition to wait for. The
    // pause gives a late colour time to arrive.
    QTest::qWait(200);
    settle();
    EXPECT_EQ(session->undoStack().count(), steps);
    EXPECT_FALSE(session->recipe().colorHighlight);

    // A pick while picking is off does nothing at all.
    editor->pick({0.5, 0.5});
    QTest::qWait(100);
    EXPECT_EQ(session->undoStack().count(), steps);

    session->setIsPickingColor(true);
    editor->pick({0.5, 0.5});
    EXPECT_FALSE(session->isPickingColor());
    // Picking ends at once, but the colour comes later, so the test waits for the new undo step.
    ASSERT_TRUE(QTest::qWaitFor([&] { return session->undoStack().count() == steps + 1; }, 5000));
    EXPECT_EQ(session->undoStack().text(steps), "Color Highlight");
    ASSERT_TRUE(session->recipe().colorHighlight);
    const ardenhue::ColorHighlight& highlight = *session->recipe().colorHighlight;
    EXPECT_FALSE(highlight.exact);
    EXPECT_EQ(highlight.highlight, 40);
    EXPECT_EQ(highlight.dim, 60);
    // Red at column 24 of 48 is 24 * 255 / 47 = 130, or about 0.51. The tolerance leaves room for
    // JPEG loss and for the exact spot sampled. Blue is 90 all over, so its tolerance is tighter.
    EXPECT_NEAR(highlight.red, 0.5, 0.1); // the gradient's middle
    EXPECT_NEAR(highlight.blue, 90 / 255.0, 0.05);

    // The prompt's Cancel ends picking.
    session->setIsPickingColor(true);
    editor->pickCancel()->click();
    EXPECT_FALSE(session->isPickingColor());
    EXPECT_FALSE(editor->pickPrompt()->isVisible());
}

TEST_F(EditorViewTests, AColourArrivingAfterThePhotoChangedIsDropped)
{
    std::vector<Photo*> photos = {addPhoto("large.jpg", 3000, 2000), addPhoto("b.jpg")};
    model->show({photos[0]->id(), photos[1]->id()});
    openEditor(photos[0]);
    ASSERT_TRUE(settle());
    // The step below replaces this session, and a QPointer clears itself when its object is
    // destroyed.
    QPointer<EditSession> first = model->session();
    first->setIsPickingColor(true);
    // The pick waits behind a render of the large picture, so the step comes first.
    first->rebuild();
    editor->pick({0.5, 0.5});
    model->step(1, context.get()); // saves and replaces the session before the colour comes
    QTest::qWait(500);
    EXPECT_EQ(model->editingID(), photos[1]->id());
    // The late colour must reach neither the photo now open nor the one it was picked from.
    EXPECT_FALSE(model->session()->recipe().colorHighlight);
    EXPECT_FALSE(photos[0]->recipe().colorHighlight);
}

TEST_F(EditorViewTests, TheZoomBadgeIsAbsentBeforeTheFirstDrawInvisibleAtFitAndShownWhenZoomed)
{
    openEditor(addPhoto("a.jpg"));
    CanvasController& canvas = model->canvas();
    struct Case {
        double actualScale, zoom;
        bool present;
        double opacity;
    };
    // An actual scale of 0 stands for a picture not drawn yet, so the badge is absent even at zoom
    // 2. At a zoom of 1.01 it is present but still fully transparent. The last row follows a shown
    // badge, so it also checks that the badge goes away again.
    const Case cases[] = {
        {0, 1, false, 0}, {0.5, 1, true, 0}, {0.5, 1.01, true, 0}, {0.75, 1.5, true, 1}, {0, 2, false, 0},
    };
    for (const Case& c : cases) {
        canvas.setActualScale(c.actualScale);
        canvas.setZoom(c.zoom);
        EXPECT_EQ(editor->zoomBadge()->isVisible(), c.present) << c.actualScale << " " << c.zoom;
        if (c.present) {
            EXPECT_EQ(editor->zoomBadge()->opacity(), c.opacity) << c.zoom;
        }
    }
    canvas.setActualScale(0.75);
    canvas.setZoom(1.5);
    // The text comes from the actual scale of 0.75, not from the zoom of 1.5.
    EXPECT_EQ(editor->zoomBadge()->text(), "75%");
    const QRect badge = editor->zoomBadge()->geometry();
    // QRect::right() is the last column inside the rectangle, so 1 is added to reach the true
    // edge. The badge then sits 12 pixels from the right and bottom of the picture area.
    EXPECT_EQ(badge.right() + 1, editor->pictureArea()->width() - 12);
    EXPECT_EQ(badge.bottom() + 1, editor->pictureArea()->height() - 12);
    // No zoom read-out while cropping.
    model->session()->beginCrop();
    EXPECT_FALSE(editor->zoomBadge()->isVisible());
}

TEST_F(EditorViewTests, CropModeInsetsTheCanvasAndHidesTheFilmstripUntilItEnds)
{
    addShownPhotos(2);
    openEditor(model->fetch(model->visibleIDs()[0], context.get()));
    EditSession* session = model->session();
    // A missing filmstrip is a null pointer and not a hidden widget, so it is asked for anew after
    // each change rather than kept in a variable.
    ASSERT_TRUE(editor->filmstrip());
    EXPECT_EQ(editor->filmstrip()->height(), EditorView::filmstripHeight);
    EXPECT_TRUE(editor->divider()->isVisible());
    EXPECT_EQ(editor->canvas()->insets(), 0);
    EXPECT_TRUE(editor->canvas()->isInteractive());

    // Committing and cancelling must both bring the normal layout back.
    for (int end : {Qt::Key_Return, Qt::Key_Escape}) {
        key(Qt::Key_C, Qt::NoModifier, "c");
        EXPECT_FALSE(editor->filmstrip());
        EXPECT_FALSE(editor->divider()->isVisible());
        EXPECT_EQ(editor->canvas()->insets(), EditorView::cropInsets);
        EXPECT_FALSE(editor->canvas()->isInteractive());
        key(end);
        EXPECT_FALSE(session->isCropping());
        ASSERT_TRUE(editor->filmstrip());
        EXPECT_TRUE(editor->divider()->isVisible());
        EXPECT_TRUE(editor->canvas()->isInteractive());
    }
    model->setShowFilmstrip(false);
    EXPECT_FALSE(editor->filmstrip());
    model->setShowFilmstrip(true);
    EXPECT_TRUE(editor->filmstrip());
}

TEST_F(EditorViewTests, TheSpinnerTheErrorAndTheNoticesLetClicksThroughButTheCancelButton)
{
    // The photo has a catalog entry but no file, so its load is bound to fail.
    openEditor(addPhoto("gone.jpg", 48, 32, false), false);
    // The spinner shows while the session loads (the failed load may have come back already).
    EXPECT_EQ(editor->spinner()->isVisible(), model->session()->isLoading());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model->session()->isLoading(); }, 5000));
    EXPECT_FALSE(editor->spinner()->isVisible());
    ASSERT_TRUE(editor->errorView()->isVisible());
    EXPECT_EQ(editor->errorView()->title(), "Can’t Open Photo");
    EXPECT_EQ(editor->errorView()->symbol(), "exclamationmark.triangle");
    EXPECT_EQ(editor->errorView()->description(), EditSession::loadErrorText());
    // The keys still work on a photo that failed to load.
    EXPECT_TRUE(key(Qt::Key_C, Qt::NoModifier, "c"));
    EXPECT_TRUE(model->session()->isCropping());

    for (QWidget* notice : {static_cast<QWidget*>(editor->spinner()), static_cast<QWidget*>(editor->errorView()),
                            static_cast<QWidget*>(editor->originalBadge()), static_cast<QWidget*>(editor->lookBanner()),
                            static_cast<QWidget*>(editor->pickPrompt()), static_cast<QWidget*>(editor->zoomBadge())})
        EXPECT_TRUE(notice->testAttribute(Qt::WA_TransparentForMouseEvents)) << notice->objectName().toStdString();
    // Qt applies this attribute to a widget's children too, so the button cannot be a child of the
    // prompt and still take clicks.
    EXPECT_FALSE(editor->pickCancel()->testAttribute(Qt::WA_TransparentForMouseEvents));
    // The prompt's button lies inside the prompt, over it.
    EXPECT_TRUE(editor->pickPrompt()->geometry().contains(editor->pickCancel()->geometry()));
}

TEST_F(EditorViewTests, AMissingLookShowsTheBannerUnderThePickPrompt)
{
    openEditor(addPhoto("a.jpg"));
    ASSERT_TRUE(settle());
    EditSession* session = model->session();
    EXPECT_FALSE(editor->lookBanner()->isVisible());
    session->apply("Choose Look", [](EditRecipe& r) {
        RecipeChanges::chooseLook(r, std::string("00000000000000000000"), std::string("look"), std::string("Look"));
    });
    ASSERT_TRUE(settle());
    // The banner checks below mean nothing unless the look really counts as missing, so the test
    // stops here if it does not.
    ASSERT_TRUE(session->isLookMissing());
    EXPECT_TRUE(editor->lookBanner()->isVisible());
    EXPECT_EQ(editor->lookBanner()->text(),
              "The look used on this photo is missing, so the photo is shown without it.");
    EXPECT_EQ(editor->lookBanner()->y(), 14);
    // Both on the top edge: the prompt lies over the banner.
    session->setIsPickingColor(true);
    // Qt keeps child widgets in stacking order, with later ones on top. Prompt and banner share
    // the same top offset of 14, so this order decides which one is seen.
    const QWidgetList order = editor->pictureArea()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    EXPECT_GT(order.indexOf(editor->pickPrompt()), order.indexOf(editor->lookBanner()));
    EXPECT_EQ(editor->pickPrompt()->y(), 14);
}

TEST_F(EditorViewTests, TheEditorTakesTheFocusWhenShown)
{
    openEditor(addPhoto("a.jpg"));
    // A widget has the keyboard focus only in the active window, so the test activates the window
    // itself.
    QApplication::setActiveWindow(editor.get());
    EXPECT_TRUE(QTest::qWaitFor([&] { return editor->hasFocus(); }, 1000));
    // The canvas takes no focus, so a click on the picture leaves the keys with the editor. The
    // filmstrip takes it by Tab but not by a click.
    EXPECT_EQ(editor->canvas()->focusPolicy(), Qt::NoFocus);
    ASSERT_TRUE(editor->filmstrip());
    EXPECT_EQ(editor->filmstrip()->focusPolicy(), Qt::TabFocus);
}

} // namespace
} // namespace kestrune::testing
