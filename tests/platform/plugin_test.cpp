// Finding, opening and checking our plug-ins, with the two the build makes and files the
// test writes.
#include "platform/plugin.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "support/testsupport.h"
#include "update/update_module.h"

namespace sonomorph {
namespace {

namespace fs = std::filesystem;
using ::testing::StartsWith;

constexpr const char* kVariable = "SONOMORPH_PLUGIN_TEST_MODULE";

/// Sets the override variable for one scope.
class Override {
  public:
    explicit Override(const std::string& value) { ::setenv(kVariable, value.c_str(), 1); }
    ~Override() { ::unsetenv(kVariable); }
    Override(const Override&) = delete;
    Override& operator=(const Override&) = delete;
};

std::string builtPlugin(const std::string& name) {
    return fs::canonical(test::program("../lib/" + name)).string();
}

TEST(PluginFiles, TheOverrideWinsAndTheBuildTreeIsTheFallback) {
    test::TempDir dir;
    // The test program sits in the build tree's tests/, one folder below lib/.
    const PluginFile built{"libsonomorph-update.so", kVariable, kUpdateModuleEntry};
    ::unsetenv(kVariable);
    ASSERT_FALSE(findPlugin(built).empty());
    EXPECT_EQ(fs::canonical(findPlugin(built)).string(), builtPlugin("libsonomorph-update.so"));

    const std::string elsewhere = dir.file("copy.so");
    fs::copy_file(builtPlugin("libsonomorph-update.so"), elsewhere);
    {
        const Override named(elsewhere);
        EXPECT_EQ(findPlugin(built), elsewhere);
    }
    {
        // A named file that is missing is not replaced by the built one.
        const Override named(dir.file("absent.so"));
        EXPECT_TRUE(findPlugin(built).empty());
    }
    const PluginFile unknown{"libsonomorph-nothing.so", kVariable, "entry"};
    EXPECT_TRUE(findPlugin(unknown).empty());
}

TEST(PluginFiles, EachFailureIsReportedLikeAMissingComponent) {
    test::TempDir dir;
    const std::string notElf = dir.file("libsonomorph-update.so");
    test::writeFile(notElf, "not a shared object");
    struct Case {
        std::string name;
        std::optional<std::string> file;  // the override; none: the built plug-in
        const char* entry;
        int abi;
        std::string error;
    };
    const Case cases[] = {
        {"missing", dir.file("absent/libsonomorph-update.so"), kUpdateModuleEntry, kUpdateModuleAbi,
         "Component not found: libsonomorph-update.so"},
        {"not a shared object", notElf, kUpdateModuleEntry, kUpdateModuleAbi,
         "Component cannot be loaded: "},
        {"no such entry", builtPlugin("libsonomorph-ffmpeg.so"), kUpdateModuleEntry,
         kUpdateModuleAbi, "Component of another version: "},
        {"another ABI number", std::nullopt, kUpdateModuleEntry, kUpdateModuleAbi + 1,
         "Component of another version: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<Override> named;
        if (c.file) named.emplace(*c.file);
        std::string error;
        const void* table =
            openPlugin({"libsonomorph-update.so", kVariable, c.entry}, c.abi, error);
        EXPECT_EQ(table, nullptr);
        EXPECT_THAT(error, StartsWith(c.error));
    }
}

struct Table {
    int abi;
};

TEST(PluginFiles, TheTableIsLoadedOnceAndKeptWithItsNumber) {
    ::unsetenv(kVariable);
    // Only the update plug-in's ABI number is looked at.
    Plugin<Table> plugin({"libsonomorph-update.so", kVariable, kUpdateModuleEntry},
                         kUpdateModuleAbi);
    EXPECT_TRUE(plugin.installed());
    EXPECT_FALSE(plugin.loaded());
    int loads = 0;
    const Table* table = plugin.get([&](const Table& t) {
        ++loads;
        EXPECT_EQ(t.abi, kUpdateModuleAbi);
    });
    ASSERT_NE(table, nullptr);
    EXPECT_TRUE(plugin.loaded());
    EXPECT_EQ(plugin.error(), "");
    // Later calls neither load again nor look at the file.
    test::TempDir dir;
    const Override gone(dir.file("absent.so"));
    EXPECT_EQ(plugin.get([&](const Table&) { ++loads; }), table);
    EXPECT_EQ(loads, 1);

    // A plug-in that cannot be loaded is tried once and keeps its reason.
    Plugin<Table> missing({"libsonomorph-update.so", kVariable, kUpdateModuleEntry},
                          kUpdateModuleAbi);
    EXPECT_FALSE(missing.installed());
    EXPECT_EQ(missing.get(), nullptr);
    EXPECT_EQ(missing.error(), "Component not found: libsonomorph-update.so");
    ::unsetenv(kVariable);
    EXPECT_EQ(missing.get(), nullptr) << "not tried again";
    EXPECT_FALSE(missing.loaded());
}

}  // namespace
}  // namespace sonomorph
