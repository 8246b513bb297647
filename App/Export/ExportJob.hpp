// One photo of an export run.
#pragma once

#include "Model/EditRecipe.hpp"

#include <QString>

#include <filesystem>

namespace kestrune {

struct ExportJob {
    /// The original file.
    std::filesystem::path url;
    bool isRAW = false;
    /// The photo's stored recipe (the default one for an unedited photo).
    EditRecipe recipe;
    /// The original's file name as stored; names the output when there is no prefix.
    QString fileName;
    /// The photo's position from 0 in the run; sequential names use the position + 1.
    int index = 0;
};

} // namespace kestrune
