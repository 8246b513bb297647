// Marks the journal of an import run that goes in this process, for as long as the object
// lives: the pass that finishes interrupted imports never takes such a journal.
#pragma once

#include <filesystem>

namespace kestrune {

class ImportLiveJournal {
public:
    explicit ImportLiveJournal(std::filesystem::path url);
    ~ImportLiveJournal();
    ImportLiveJournal(const ImportLiveJournal&) = delete;
    ImportLiveJournal& operator=(const ImportLiveJournal&) = delete;

    /// True while a run of this process keeps its journal at `url`.
    static bool isLive(const std::filesystem::path& url);

private:
    std::filesystem::path url_;
};

} // namespace kestrune
