/*
 * Checks three independent helpers: which key events count as single-key commands, how files are
 * shown in the file manager, and how fonts and label colours derive from a base font and palette.
 * The key tests build QKeyEvents by hand and pass them straight to the functions, so no widget or
 * focus is involved. The reveal test swaps the process-wide strategy for recording lambdas and has
 * to put the original back before it ends.
 */
#include "UI/Common/KeyGate.hpp"
#include "UI/Common/Reveal.hpp"
#include "UI/Common/TextStyles.hpp"

#include <QKeyEvent>
#include <QPalette>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace kestrune {
namespace {

using Kind = keys::SingleKeyCommand::Kind;

TEST(KeyGate, SingleKeyCommandsAndTheirModifiers)
{
    struct Case {
        int key;
        Qt::KeyboardModifiers modifiers;
        QString text;
        Kind kind;
        int rating;
    };
    // Shift still allows a letter command, and the keypad and group-switch modifiers do not block
    // one, while Control, Alt and Meta do. Digits above the rating range, such as 6 and 9, give no
    // command. Control+P carries the control character 0x10 as its text, as a real key press
    // would.
    const Case cases[] = {
        {Qt::Key_3, Qt::NoModifier, "3", Kind::rating, 3},
        {Qt::Key_0, Qt::NoModifier, "0", Kind::rating, 0},
        {Qt::Key_3, Qt::KeypadModifier, "3", Kind::rating, 3}, // keypad digits rate
        {Qt::Key_6, Qt::NoModifier, "6", Kind::none, 0},
        {Qt::Key_9, Qt::NoModifier, "9", Kind::none, 0},
        {Qt::Key_Exclam, Qt::ShiftModifier, "!", Kind::none, 0}, // Shift+1
        {Qt::Key_P, Qt::ShiftModifier, "P", Kind::pick, 0},
        {Qt::Key_P, Qt::ControlModifier, "\x10", Kind::none, 0},
        {Qt::Key_X, Qt::AltModifier, "x", Kind::none, 0},
        {Qt::Key_L, Qt::MetaModifier, "l", Kind::none, 0},
        {Qt::Key_X, Qt::GroupSwitchModifier, "x", Kind::reject, 0},
        {Qt::Key_U, Qt::NoModifier, "u", Kind::unflag, 0},
        {Qt::Key_F, Qt::NoModifier, "f", Kind::favorite, 0},
        {Qt::Key_Period, Qt::NoModifier, ".", Kind::favorite, 0},
        {Qt::Key_Q, Qt::NoModifier, "q", Kind::none, 0},
    };
    for (const Case& c : cases) {
        QKeyEvent press(QEvent::KeyPress, c.key, c.modifiers, c.text);
        const auto command = keys::singleKeyCommand(press);
        EXPECT_EQ(command.kind, c.kind) << c.text.toStdString();
        EXPECT_EQ(command.rating, c.rating) << c.text.toStdString();
        // Qt sends ShortcutOverride ahead of the key press, so both event types must give the same
        // answer for a key.
        QKeyEvent override(QEvent::ShortcutOverride, c.key, c.modifiers, c.text);
        EXPECT_EQ(keys::singleKeyCommand(override).kind, c.kind) << "override " << c.text.toStdString();
    }
    // P picks when pressed; its release must not trigger the command a second time.
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_P, Qt::NoModifier, "p");
    EXPECT_EQ(keys::singleKeyCommand(release).kind, Kind::none);
}

TEST(KeyGate, CapsLockCountsOnlyWhereTheNativeStateCanBeRead)
{
    // Offscreen cannot report Caps Lock: the native bit means nothing there.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_P, Qt::NoModifier, 0, 0, 0x2, "p");
    // The 0x2 is the event's native modifiers argument, after the scan code and virtual key. Here
    // it must neither report Caps Lock nor close the gate for a plain p.
    EXPECT_FALSE(keys::capsLockOn(press));
    EXPECT_TRUE(keys::passesSingleKeyGate(press));
}

TEST(Reveal, ShowsItemsAndFallsBackToTheFolder)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("a.jpg");
    QList<QUrl> shown;
    QList<QUrl> opened;
    bool fail = false;
    // Both lambdas capture this test's locals by reference, so the strategy must be reset before
    // the function returns. The checks below are all EXPECTs, which do not leave early, so the
    // reset is reached.
    reveal::strategy() = reveal::Strategy{[&](const QList<QUrl>& items, std::function<void()> failed) {
                                              shown = items;
                                              if (fail)
                                                  failed();
                                          },
                                          [&](const QUrl& folder) {
                                              opened << folder;
                                              return true;
                                          }};
    EXPECT_TRUE(reveal::showInFileManager(file));
    EXPECT_EQ(shown, QList<QUrl>{QUrl::fromLocalFile(file)});
    EXPECT_TRUE(opened.isEmpty());

    fail = true;
    // Both files lie in the same folder, so the fallback opens it once, not once per file, and the
    // call still counts as a success.
    EXPECT_TRUE(reveal::showInFileManager(QStringList{file, dir.filePath("b.jpg")}));
    EXPECT_EQ(shown.size(), 2);
    EXPECT_EQ(opened, QList<QUrl>{QUrl::fromLocalFile(dir.path())});

    shown.clear();
    opened.clear();
    EXPECT_FALSE(reveal::showInFileManager(QString())); // a photo without a file does nothing
    EXPECT_TRUE(shown.isEmpty());
    EXPECT_TRUE(opened.isEmpty());
    reveal::resetStrategy();
}

TEST(TextStyles, SizesFollowTheBaseFont)
{
    QFont base;
    base.setPointSizeF(13);
    EXPECT_DOUBLE_EQ(textFont(TextStyle::largeTitle, base).pointSizeF(), 26);
    EXPECT_DOUBLE_EQ(textFont(TextStyle::caption, base).pointSizeF(), 10);
    EXPECT_EQ(textFont(TextStyle::headline, base).weight(), QFont::DemiBold);
    QPalette palette;
    palette.setColor(QPalette::WindowText, Qt::black);
    // The secondary colour is told apart by its transparency, while the primary one is the
    // palette's window text unchanged.
    EXPECT_LT(labelColor(LabelColor::secondary, palette).alphaF(), 1.0f);
    EXPECT_EQ(labelColor(LabelColor::primary, palette), QColor(Qt::black));
}

} // namespace
} // namespace kestrune
