#include "Library/ImportJournal.hpp"

#include "Library/LibraryPaths.hpp"
#include "Platform/Files.hpp"
#include "Platform/Json.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

namespace kestrune {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t maxJournalBytes = std::size_t{16} << 20;

} // namespace

ImportJournal::ImportJournal(const Uuid& batch)
    : url_(LibraryPaths::importing() / (batch.toString() + ".json"))
{
}

ImportJournal::ImportJournal(fs::path url) : url_(std::move(url)) {}

std::string ImportJournal::encode(const std::vector<Entry>& entries)
{
    nlohmann::json array = nlohmann::json::array();
    for (const Entry& entry : entries) {
        nlohmann::json object = {{"path", entry.path.toStdString()}, {"fileName", entry.fileName.toStdString()}};
        if (entry.paired)
            object["paired"] = entry.paired->toStdString();
        array.push_back(std::move(object));
    }
    return json::encode(array);
}

std::optional<std::vector<ImportJournal::Entry>> ImportJournal::decode(std::string_view text)
{
    nlohmann::json array;
    try {
        array = json::decode(text);
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
    if (!array.is_array())
        return std::nullopt;
    std::vector<Entry> entries;
    entries.reserve(array.size());
    for (const auto& object : array) {
        if (!object.is_object())
            return std::nullopt;
        const auto path = object.find("path");
        const auto fileName = object.find("fileName");
        if (path == object.end() || !path->is_string() || fileName == object.end() || !fileName->is_string())
            return std::nullopt;
        Entry entry{QString::fromStdString(path->get<std::string>()), std::nullopt,
                    QString::fromStdString(fileName->get<std::string>())};
        if (const auto paired = object.find("paired"); paired != object.end() && !paired->is_null()) {
            if (!paired->is_string())
                return std::nullopt;
            entry.paired = QString::fromStdString(paired->get<std::string>());
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

void ImportJournal::add(const Entry& entry)
{
    entries_.push_back(entry);
    files::writeAtomically(url_, encode(entries_), files::Durability::atomicOnly);
}

void ImportJournal::clear()
{
    entries_.clear();
    std::error_code ignored;
    fs::remove(url_, ignored);
}

std::vector<ImportJournal::Leftover> ImportJournal::leftovers() { return leftovers(LibraryPaths::importing()); }

std::vector<ImportJournal::Leftover> ImportJournal::leftovers(const fs::path& folder)
{
    std::vector<fs::path> journals;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (it->path().extension() == ".json")
            journals.push_back(it->path());
    }
    std::sort(journals.begin(), journals.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename().native() < b.filename().native(); });
    std::vector<Leftover> result;
    for (const fs::path& journal : journals) {
        std::string text;
        try {
            text = files::readFile(journal, maxJournalBytes);
        } catch (const fs::filesystem_error&) {
            continue;
        }
        if (auto entries = decode(text))
            result.push_back(Leftover{journal, std::move(*entries)});
    }
    return result;
}

} // namespace kestrune
