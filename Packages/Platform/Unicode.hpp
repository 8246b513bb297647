// Character classes of Unicode code points, for readers of text files that must not depend on
// the process locale.
#pragma once

namespace kestrune::unicode {

/// Whether `c` is a letter: a code point of the general categories Lu, Ll, Lt, Lm or Lo, in any
/// script. Digits, marks, signs, punctuation, symbols and values above U+10FFFF are not.
bool isLetter(char32_t c);

} // namespace kestrune::unicode
