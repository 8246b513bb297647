/*
 * Answers ASCII with two range checks and leaves higher code points to Qt's tables.
 */
#include "Platform/Unicode.hpp"

#include <QChar>

namespace kestrune::unicode {

bool isLetter(char32_t c)
{
    if (c < 0x80)
        return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
    return c <= 0x10FFFF && QChar::isLetter(c);
}

} // namespace kestrune::unicode
