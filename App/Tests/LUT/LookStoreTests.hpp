// A fresh looks library for each test: the test library folder emptied and set up again, a store
// whose failures are collected, and small helpers for the index and cube files.
#pragma once

#include "Ardenhue/CubeIO.hpp"
#include "Ardenhue/CubeLUT.hpp"
#include "Library/LibraryPaths.hpp"
#include "LUT/LookFileError.hpp"
#include "LUT/LookStore.hpp"
#include "Platform/Files.hpp"
#include "Platform/Json.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace kestrune::testing {

namespace fs = std::filesystem;

class LookLibraryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = LibraryPaths::root();
        std::error_code ignored;
        fs::remove_all(root, ignored);
        LibraryPaths::ensure();
        // The cube folder, as loading makes it.
        fs::create_directories(luts() / "Cubes");
        store = makeStore();
    }

    void TearDown() override
    {
        store.reset();
        std::error_code ignored;
        fs::permissions(luts(), fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(root, ignored);
    }

    // A store whose failures go to `failures` and `messages`.
    std::unique_ptr<LookStore> makeStore()
    {
        auto made = std::make_unique<LookStore>();
        made->onError = [this](const std::exception& error) {
            messages.push_back(LookFileError::message(error).toStdString());
            if (const auto* failure = dynamic_cast<const LookStore::Failure*>(&error))
                failures.push_back(failure->kind());
            else
                failures.push_back(std::nullopt);
        };
        return made;
    }

    static fs::path luts() { return LibraryPaths::luts(); }
    static fs::path indexFile() { return luts() / "index.json"; }
    static fs::path cubeFile(const std::string& hash) { return luts() / "Cubes" / (hash + ".cube"); }

    static std::string readText(const fs::path& path) { return files::readFile(path, 1 << 28); }
    static void writeText(const fs::path& path, std::string_view text) { files::writeAtomically(path, text); }
    static nlohmann::json readIndex() { return json::decode(readText(indexFile())); }

    // The names of the files in `LUTs/Cubes`, sorted.
    static std::vector<std::string> cubeFiles()
    {
        std::vector<std::string> names;
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(luts() / "Cubes", ignored))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // A cube unlike any other test's: every colour scaled by `factor`.
    static ardenhue::CubeLUT scaledCube(float factor, int size = 5, std::string title = "Scaled")
    {
        return ardenhue::CubeLUT::bake(size, std::move(title), [factor](ardenhue::Float3 c) {
            c *= factor;
            return c;
        });
    }

    // Tables equal to the six decimals of `.cube` text (a cube read back from its file).
    static ::testing::AssertionResult nearlyEqual(const ardenhue::CubeLUT& a, const ardenhue::CubeLUT& b)
    {
        if (a.size() != b.size())
            return ::testing::AssertionFailure() << "sizes " << a.size() << " and " << b.size();
        for (std::size_t i = 0; i < a.table().size(); ++i) {
            for (int c = 0; c < 3; ++c) {
                if (std::abs(a.table()[i][c] - b.table()[i][c]) > 1e-6f)
                    return ::testing::AssertionFailure() << "entry " << i << " differs";
            }
        }
        return ::testing::AssertionSuccess();
    }

    // An imported look record for `hash`.
    static LookAsset userLook(std::string id, std::string hash, double createdAt = 700000000,
                              LookAsset::Kind kind = LookAsset::Kind::imported)
    {
        LookAsset look;
        look.id = std::move(id);
        look.name = "Look " + look.id;
        look.kind = kind;
        look.cubeHash = std::move(hash);
        look.createdAt = createdAt;
        return look;
    }

    fs::path root;
    std::unique_ptr<LookStore> store;
    std::vector<std::string> messages;
    std::vector<std::optional<LookStore::Failure::Kind>> failures;
};

} // namespace kestrune::testing
