#include "Library/ImportSummary.hpp"
