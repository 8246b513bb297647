// The gate of the single-key photo commands (digits rate, "p" picks, "x" rejects, "u" unflags,
// "f" or "." toggles the favourite): they act only when the press carries no modifier or Shift
// alone. Keypad and group-switch flags are masked out first (they say where the key is or which
// layout group is active, not that a key is held), so keypad digits rate. Caps Lock fails the
// gate like a held modifier; X11 reports it in the native state (bit 0x2), other platforms
// cannot, and there it counts as off.
#pragma once

#include <Qt>

class QKeyEvent;

namespace kestrune::keys {

/// The held modifiers of a press: the event's modifiers without keypad and group switch.
Qt::KeyboardModifiers heldModifiers(const QKeyEvent& event);
/// Caps Lock as the press reports it (xcb's native modifier state), false where unknown.
bool capsLockOn(const QKeyEvent& event);
/// How Caps Lock is read: the native state on xcb unless a test installed another reader
/// (offscreen tests cannot report it otherwise); `resetCapsLockReader` puts the real one back.
using CapsLockReader = bool (*)(const QKeyEvent& event);
CapsLockReader& capsLockReader();
void resetCapsLockReader();
/// True when the press may act as a single-key command: no modifier or exactly Shift, Caps
/// Lock off.
bool passesSingleKeyGate(const QKeyEvent& event);

/// The single-key commands a press stands for, after the gate; `none` when it fails the gate or
/// is no such key. Letters compare in lower case (Shift+P picks); digits are the press's text
/// as a whole, 0 to 5.
struct SingleKeyCommand {
    enum class Kind { none, rating, pick, reject, unflag, favorite };
    Kind kind = Kind::none;
    int rating = 0;
};
SingleKeyCommand singleKeyCommand(const QKeyEvent& event);

} // namespace kestrune::keys
