// The built-in weights of the style model as base64 text (907 lines joined by "\n"), produced
// by Tools/StyleTrainer; see its README for the command that reproduces them.
#pragma once

#include <string_view>

namespace ardenhue {

std::string_view styleModelText();

} // namespace ardenhue
