// Texts with counts: the text with its "%lld" placeholders is the translation key, and the counts
// go in as plain decimal digits, in order, whatever the language's number format.
#pragma once

#include <QString>

#include <cstdint>
#include <initializer_list>

namespace kestrune::CountText {

/// `text` with each "%lld" in turn replaced by the next count in decimal digits (a "-" before a
/// negative one). Placeholders beyond the counts stay as they are; counts beyond the
/// placeholders are left out. Nothing else in the text is read as a placeholder.
QString fill(const QString& text, std::initializer_list<std::int64_t> counts);

/// The translation of `key` in `context`, filled with the counts.
QString translated(const char* context, const char* key, std::initializer_list<std::int64_t> counts);

} // namespace kestrune::CountText
