/*
 * Turns a key event into a photo command in two stages: the gate judges modifiers and Caps Lock,
 * then the event's text picks the command. Caps Lock is read through one replaceable function
 * pointer that the whole program shares.
 */
#include "UI/Common/KeyGate.hpp"

#include <QGuiApplication>
#include <QKeyEvent>

namespace kestrune::keys {

Qt::KeyboardModifiers heldModifiers(const QKeyEvent& event)
{
    return event.modifiers() & ~(Qt::KeypadModifier | Qt::GroupSwitchModifier);
}

namespace {

bool nativeCapsLock(const QKeyEvent& event)
{
    // Only the xcb platform puts the X11 modifier state into nativeModifiers(); elsewhere (Wayland,
    // offscreen) the value means something else or nothing.
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return false;
    return (event.nativeModifiers() & 0x2u) != 0;
}

} // namespace

CapsLockReader& capsLockReader()
{
    static CapsLockReader reader = nativeCapsLock;
    return reader;
}

void resetCapsLockReader() { capsLockReader() = nativeCapsLock; }

bool capsLockOn(const QKeyEvent& event) { return capsLockReader()(event); }

bool passesSingleKeyGate(const QKeyEvent& event)
{
    const Qt::KeyboardModifiers held = heldModifiers(event);
    // Compares the whole set of flags, so Ctrl+Shift equals neither case and fails.
    if (held != Qt::NoModifier && held != Qt::ShiftModifier)
        return false;
    return !capsLockOn(event);
}

SingleKeyCommand singleKeyCommand(const QKeyEvent& event)
{
    // ShortcutOverride counts too, so a widget can ask whether the key is a command before the
    // shortcut system takes it.
    if (event.type() != QEvent::KeyPress && event.type() != QEvent::ShortcutOverride)
        return {};
    if (!passesSingleKeyGate(event))
        return {};
    const QString text = event.text();
    // Goes by the text typed, not the key: "3" gives rating 3, while Shift+3 on a US layout types
    // "#" and ends as no command.
    if (text.size() == 1 && text[0] >= QLatin1Char('0') && text[0] <= QLatin1Char('5'))
        return {SingleKeyCommand::Kind::rating, text[0].unicode() - '0'};
    const QString lower = text.toLower();
    if (lower == QLatin1String("p"))
        return {SingleKeyCommand::Kind::pick};
    if (lower == QLatin1String("x"))
        return {SingleKeyCommand::Kind::reject};
    if (lower == QLatin1String("u"))
        return {SingleKeyCommand::Kind::unflag};
    if (lower == QLatin1String("f") || lower == QLatin1String("."))
        return {SingleKeyCommand::Kind::favorite};
    return {};
}

} // namespace kestrune::keys
