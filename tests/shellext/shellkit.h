#pragma once
// The file-manager tests' shared pieces: a settings store naming the stand-in program as
// the desktop program, and reading what the stand-in recorded.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/config.h"
#include "platform/registry.h"
#include "support/testsupport.h"

namespace sonomorph::test {

struct StandinRecord {
    std::vector<std::string> argv;
    std::string folder;  // its current folder
};

/// Makes `folder`/sonomorph a copy of the stand-in and names `folder` as the program's
/// "Path" in the settings store `storeFile`.
inline void installStandin(const std::string& storeFile, const std::string& folder,
                           const std::string& pathValue) {
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(SONOMORPH_STANDIN, folder + "/sonomorph",
                               std::filesystem::copy_options::overwrite_existing);
    RegistryStore store(storeFile);
    ASSERT_TRUE(store.writeString(kSettingsKey, "path", pathValue));
    ASSERT_TRUE(store.save());
}

/// What the stand-in wrote into `record`, once it is there (waiting up to 20 s while
/// `pump` runs, if given).
template <typename Pump>
std::optional<StandinRecord> waitForRecord(const std::string& record, Pump pump) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!std::filesystem::exists(record)) {
        if (std::chrono::steady_clock::now() > until) return std::nullopt;
        pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const auto bytes = readFile(record);
    std::vector<std::string> parts;
    std::string part;
    for (const uint8_t b : bytes) {
        if (b == 0) {
            parts.push_back(part);
            part.clear();
        } else {
            part += static_cast<char>(b);
        }
    }
    StandinRecord r;
    r.argv = parts;
    r.folder = part;
    return r;
}

inline std::optional<StandinRecord> waitForRecord(const std::string& record) {
    return waitForRecord(record, [] {});
}

}  // namespace sonomorph::test
