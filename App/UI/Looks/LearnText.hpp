// The user texts of what the look learner reports: the names and one-line details of the learned
// kinds, the descriptor phrases of a look, the warnings of a run and its errors. Every text is
// translated with its English wording as the key.
#pragma once

#include "Ardenhue/Learning/LearnedLookKind.hpp"
#include "Ardenhue/Learning/LearningWarning.hpp"
#include "Ardenhue/Learning/LookDescriptor.hpp"

#include <QString>

#include <exception>
#include <string>
#include <vector>

namespace kestrune::LearnText {

QString kindName(ardenhue::LearnedLookKind kind);
QString kindDetail(ardenhue::LearnedLookKind kind);
QString descriptor(ardenhue::LookDescriptor descriptor);
/// The known descriptors of the stored raw names, in order (duplicates kept, unknown names
/// dropped), joined by " · "; "Subtle" when none is known.
QString descriptors(const std::vector<std::string>& rawValues);
QString warning(ardenhue::LearningWarning warning);
/// A learning failure in words; any other error in its own words (`LookFileError::message`).
QString error(const std::exception& error);
QString error(const std::exception_ptr& error);

} // namespace kestrune::LearnText
