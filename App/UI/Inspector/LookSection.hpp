// The look section's content: the swatch and name of the recipe's look, the ways to the Looks
// page and the learn-a-look sheet, and the look's strength.
#pragma once

#include <QString>

namespace kestrune {

class LookStore;
struct EditRecipe;

/// The display name of the recipe's look: "None" without a look; the library's look of the
/// recipe's identifier when its cube is still the recipe's (a built-in look by its localised
/// name); else the name the recipe recorded; else "Custom Look".
QString currentLookName(const LookStore& looks, const EditRecipe& recipe);

} // namespace kestrune
