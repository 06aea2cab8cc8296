/*
 * Exercises the package side of installing a component. verifyPackage checks a detached signature
 * of the whole archive file against a base64 public key. installPackage verifies, unpacks a
 * gzipped tar into the component's folder under XDG_DATA_HOME/brindlecap/components and registers
 * its program in a registry file. PackageEntryChecks, normalEntryName, safeEntryName and
 * linkStaysInside judge each entry's name and link target. The fixture gives every test a fresh
 * data folder, a signing key and an outside folder holding a file named victim, so any write
 * outside the component folder would show.
 */
#include "update/package.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "platform/components.h"
#include "support/testsupport.h"
#include "update/packagekit.h"

namespace sonomorph {
namespace {

namespace fs = std::filesystem;
using test::TarEntry;

/// Every entry below `folder`, as relative names, sorted.
std::vector<std::string> listing(const fs::path& folder) {
    // Sorting gives a stable order for comparing listings taken at different times.
    std::vector<std::string> names;
    std::error_code ignored;
    if (!fs::exists(folder, ignored)) return names;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        names.push_back(e.path().lexically_relative(folder).string());
    std::sort(names.begin(), names.end());
    return names;
}

class PackageTest : public ::testing::Test {
  protected:
    test::TempDir dir_;
    std::string data_ = dir_.file("data");
    std::string store_ = dir_.file("registry.reg");
    test::TestKeyPair key_;
    const ComponentInfo& component_ = kAACDecoderComponent;

    /// A folder beside the data folder, inside the test's own, that packages aim at.
    std::string outside_ = dir_.file("outside");

    // The components folder is made in advance, so an empty listing of it means nothing was
    // unpacked. victim holds the 8 bytes "original", which later checks count.
    void SetUp() override {
        ::setenv("XDG_DATA_HOME", data_.c_str(), 1);
        fs::create_directories(data_ + "/brindlecap/components");
        fs::create_directories(outside_);
        test::writeFile(outside_ + "/victim", std::string("original"));
    }
    void TearDown() override { ::unsetenv("XDG_DATA_HOME"); }

    std::string writePackage(const std::vector<TarEntry>& entries,
                             const std::string& name = "p.tar.gz") {
        const std::string file = dir_.file(name);
        test::writeFile(file, test::makeTarGz(entries));
        return file;
    }
    // Signs the bytes as written to disk, so any later change to the file breaks the signature.
    std::string signatureOf(const std::string& file) {
        const auto bytes = test::readFile(file);
        return key_.sign(
            std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
    // One of each allowed kind: a folder, and the program with set-user-id bits (04755) so their
    // removal can be checked. Then a plain file, a symlink climbing back to the program, a hard
    // link to bin/helper, and a name behind "./" that must be stored as README.
    std::vector<TarEntry> goodEntries() {
        return {test::specialEntry("bin", TarEntry::Kind::Folder, {}, 0755),
                test::fileEntry("sonomorph-aacdec", test::standInProgram(), 04755),
                test::fileEntry("bin/helper", "data"),
                test::specialEntry("bin/alias", TarEntry::Kind::Symlink, "../sonomorph-aacdec"),
                test::specialEntry("copy", TarEntry::Kind::Hardlink, "bin/helper"),
                test::fileEntry("./README", "read me")};
    }
};

TEST_F(PackageTest, VerifiesOnlyTheMakersSignatureOfTheWholeFile) {
    const std::string file = writePackage(goodEntries());
    const std::string signature = signatureOf(file);
    EXPECT_TRUE(verifyPackage(file, signature, key_.publicKeyBase64()));

    std::string flipped = signature;
    // Each of these must fail: one flipped bit, a signature cut to 63 characters or one character
    // longer, and another key's signature. So must a key that is not base64, is cut short or has
    // extra bytes, and a missing file.
    flipped[10] ^= 1;
    EXPECT_FALSE(verifyPackage(file, flipped, key_.publicKeyBase64()));
    EXPECT_FALSE(verifyPackage(file, signature.substr(0, 63), key_.publicKeyBase64()));
    EXPECT_FALSE(verifyPackage(file, signature + "x", key_.publicKeyBase64()));
    EXPECT_FALSE(verifyPackage(file, signature, test::TestKeyPair().publicKeyBase64()));
    EXPECT_FALSE(verifyPackage(file, signature, "not base64!"));
    EXPECT_FALSE(verifyPackage(file, signature, key_.publicKeyBase64().substr(0, 20)));
    EXPECT_FALSE(verifyPackage(file, signature, key_.publicKeyBase64() + "AAAA"));
    EXPECT_FALSE(verifyPackage(dir_.file("missing"), signature, key_.publicKeyBase64()));

    // Dropping the archive's last byte after signing must also fail, so the signature covers the
    // whole file.
    auto bytes = test::readFile(file);
    bytes.pop_back();
    test::writeFile(file, bytes);
    EXPECT_FALSE(verifyPackage(file, signature, key_.publicKeyBase64()));
}

TEST_F(PackageTest, ASignedPackageIsUnpackedAndRegistered) {
    const std::string file = writePackage(goodEntries());
    std::string error;
    ASSERT_TRUE(
        installPackage(component_, file, signatureOf(file), key_.publicKeyBase64(), store_, error))
        << error;

    const fs::path folder = data_ + "/brindlecap/components/AACDec";
    EXPECT_EQ(componentFolder(component_), folder.string());
    // Sorted names show "./README" stored as README and nothing but the package's own entries.
    EXPECT_THAT(listing(folder), ::testing::ElementsAre("README", "bin", "bin/alias", "bin/helper",
                                                        "copy", "sonomorph-aacdec"));
    const std::string program = (folder / "sonomorph-aacdec").string();
    EXPECT_EQ(componentPath(component_, store_), program);
    struct stat info {};
    ASSERT_EQ(::stat(program.c_str(), &info), 0);
    // The owner's execute bit survives from the 04755 mode.
    EXPECT_TRUE(info.st_mode & S_IXUSR);
    EXPECT_FALSE(info.st_mode & S_ISUID) << "set-id bits are dropped";
    // Symlinks keep their relative target as written; the hard link "copy" holds bin/helper's 4
    // bytes "data".
    EXPECT_EQ(fs::read_symlink(folder / "bin/alias"), "../sonomorph-aacdec");
    EXPECT_EQ(test::readFile((folder / "copy").string()).size(), 4u);
    // Nothing else is left beside the folder.
    EXPECT_THAT(listing(folder.parent_path()), ::testing::Each(::testing::StartsWith("AACDec")));
}

TEST_F(PackageTest, UnsafeOrUnsignedPackagesLeaveNothingUnpackedAndNothingRegistered) {
    struct Case {
        std::string name;
        std::vector<TarEntry> extra;
        std::string why;
        bool badSignature = false;
    };
    // Each case adds bad entries to a good package and names a piece of the expected error. In
    // "symlink chain climbing through itself", a points at the folder itself, so a/a/a/a/a is
    // still the top and five ".." climb out. In "symlink redirected by a later one", b's target
    // c/.. looks like the folder until c is known; c pointing to "." then makes it the folder's
    // parent.
    const Case cases[] = {
        {"dot-dot entry", {test::fileEntry("../x", "escaped")}, "entry outside the folder: ../x"},
        {"dot-dot inside a name",
         {test::fileEntry("bin/../../x", "escaped")},
         "entry outside the folder"},
        {"absolute entry",
         {test::fileEntry(outside_ + "/victim", "escaped")},
         "entry outside the folder: " + outside_ + "/victim"},
        {"absolute entry behind ./",
         {test::fileEntry(".//" + outside_ + "/victim", "escaped")},
         "entry outside the folder"},
        {"absolute entry with a doubled slash",
         {test::fileEntry("/" + outside_ + "/victim", "escaped")},
         "entry outside the folder"},
        {"dot-dot behind a folder",
         {test::fileEntry("a/../../x", "escaped")},
         "entry outside the folder"},
        {"symlink chain climbing through itself",
         {test::specialEntry("a", TarEntry::Kind::Symlink, "."),
          test::specialEntry("b", TarEntry::Kind::Symlink, "a/a/a/a/a/../../../../..")},
         "link outside the folder: b"},
        {"symlink redirected by a later one",
         {test::specialEntry("b", TarEntry::Kind::Symlink, "c/.."),
          test::specialEntry("c", TarEntry::Kind::Symlink, ".")},
         "link outside the folder: b"},
        {"entry written through a link",
         {test::specialEntry("d", TarEntry::Kind::Symlink, "bin"),
          test::fileEntry("d/x", "through")},
         "entry through a link: d/x"},
        {"hard link to a symlink chain",
         {test::specialEntry("a", TarEntry::Kind::Symlink, "."),
          test::specialEntry("c", TarEntry::Kind::Hardlink, "a")},
         "link outside the folder: c"},
        {"hard link to a link",
         {test::specialEntry("h", TarEntry::Kind::Hardlink, "bin/alias")},
         "link outside the folder: h"},
        {"hard link to a folder",
         {test::specialEntry("h", TarEntry::Kind::Hardlink, "bin")},
         "link outside the folder: h"},
        {"hard link to a file outside the package",
         {test::specialEntry("h", TarEntry::Kind::Hardlink, outside_ + "/victim")},
         "link outside the folder: h"},
        {"hard link climbing to a file outside",
         {test::specialEntry("h", TarEntry::Kind::Hardlink, "../../../../outside/victim")},
         "link outside the folder: h"},
        {"entry replacing a file",
         {test::fileEntry("bin/helper", "replaced")},
         "entry repeated: bin/helper"},
        {"symlink leaving the folder",
         {test::specialEntry("out", TarEntry::Kind::Symlink, "../..")},
         "link outside"},
        {"symlink climbing from a subfolder",
         {test::specialEntry("bin/up", TarEntry::Kind::Symlink, "../../x")},
         "link outside"},
        {"absolute symlink",
         {test::specialEntry("etc", TarEntry::Kind::Symlink, "/etc")},
         "link outside"},
        {"hard link leaving the folder",
         {test::specialEntry("h", TarEntry::Kind::Hardlink, "../x")},
         "link outside"},
        {"absolute hard link",
         {test::specialEntry("h", TarEntry::Kind::Hardlink, "/etc/passwd")},
         "link outside"},
        {"device file",
         {test::specialEntry("null", TarEntry::Kind::CharDevice)},
         "special file: null"},
        {"fifo", {test::specialEntry("pipe", TarEntry::Kind::Fifo)}, "special file: pipe"},
        {"bad signature", {}, "signature", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto entries = goodEntries();
        // The bad entry comes after good ones, so a half-done unpack would show.
        entries.insert(entries.end(), c.extra.begin(), c.extra.end());
        entries.push_back(test::fileEntry("zz-last", "last"));
        const std::string file = writePackage(entries);
        std::string signature = signatureOf(file);
        // Taken after the package file is written and before installing, so the package file
        // itself does not count as a stray write.
        const auto withPackage = listing(dir_.path());
        // The signature is spoiled only after the listing, by flipping bit 0x40 of its first
        // character.
        if (c.badSignature) signature[0] ^= 0x40;
        std::string error;
        EXPECT_FALSE(
            installPackage(component_, file, signature, key_.publicKeyBase64(), store_, error));
        EXPECT_THAT(error, ::testing::HasSubstr(c.why));
        // The components folder and the rest of the test directory must be unchanged, and victim
        // must still hold its 8 bytes.
        EXPECT_EQ(listing(data_ + "/brindlecap/components"), std::vector<std::string>{});
        EXPECT_EQ(componentPath(component_, store_), std::nullopt);
        EXPECT_EQ(listing(dir_.path()), withPackage) << "written outside the component folder";
        EXPECT_EQ(test::readFile(outside_ + "/victim").size(), 8u);
    }
}

TEST_F(PackageTest, AFailedUpdateKeepsTheInstalledComponent) {
    const std::string good = writePackage(goodEntries(), "good.tar.gz");
    std::string error;
    ASSERT_TRUE(
        installPackage(component_, good, signatureOf(good), key_.publicKeyBase64(), store_, error))
        << error;
    // The installed folder's listing before any failed update, compared after each one.
    const auto before = listing(componentFolder(component_));

    // Every failure is correctly signed, so only the contents decide. The program must exist as a
    // regular executable file, not a folder or a link, and every entry must be safe.
    const struct {
        std::string name;
        std::vector<TarEntry> entries;
    } failures[] = {
        {"no program", {test::fileEntry("README", "only this")}},
        {"program is a folder",
         {test::specialEntry("sonomorph-aacdec", TarEntry::Kind::Folder, {}, 0755)}},
        {"program not executable", {test::fileEntry("sonomorph-aacdec", "x", 0644)}},
        {"program is a link",
         {test::fileEntry("real", "x", 0755),
          test::specialEntry("sonomorph-aacdec", TarEntry::Kind::Symlink, "real")}},
        {"unsafe entry",
         {test::fileEntry("sonomorph-aacdec", "x", 0755), test::fileEntry("../y", "y")}},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.name);
        const std::string file = writePackage(f.entries, "bad.tar.gz");
        EXPECT_FALSE(installPackage(component_, file, signatureOf(file), key_.publicKeyBase64(),
                                    store_, error));
        EXPECT_EQ(listing(componentFolder(component_)), before);
        // Nothing but AACDec and its contents may remain in the components folder.
        EXPECT_THAT(listing(data_ + "/brindlecap/components"),
                    ::testing::Each(::testing::StartsWith("AACDec")));
    }

    // A good newer package replaces the old folder whole.
    const std::string newer =
        writePackage({test::fileEntry("sonomorph-aacdec", "#!/bin/sh\n", 0755)}, "new.tar.gz");
    // Afterwards the old README and other entries are gone: the folder holds only what the new
    // package carries.
    ASSERT_TRUE(installPackage(component_, newer, signatureOf(newer), key_.publicKeyBase64(),
                               store_, error))
        << error;
    EXPECT_THAT(listing(componentFolder(component_)), ::testing::ElementsAre("sonomorph-aacdec"));
}

TEST_F(PackageTest, DamagedArchivesAreRefused) {
    std::string bytes = test::makeTarGz(goodEntries());
    // Half an archive, plain text and an empty file each fail with an error message and create
    // nothing.
    for (const std::string& damaged : {bytes.substr(0, bytes.size() / 2),
                                       std::string("plain text, no archive"), std::string()}) {
        const std::string file = dir_.file("damaged.tar.gz");
        test::writeFile(file, damaged);
        std::string error;
        EXPECT_FALSE(unpackPackage(file, componentFolder(component_), "", error));
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(listing(data_ + "/brindlecap/components"), std::vector<std::string>{});
    }
}

TEST(EntryNames, AreNormalisedBeforeAnyCheck) {
    // normalEntryName drops "." segments, doubled slashes and trailing slashes, and the folder
    // itself ("." or "./") becomes the empty string. Absolute names, the empty name and any ".."
    // segment give no name at all.
    const struct {
        const char* name;
        std::optional<std::string> normal;
    } cases[] = {
        {"a", "a"},
        {"./a", "a"},
        {"././a//b/", "a/b"},
        {"a/./b", "a/b"},
        {"./", ""},
        {".", ""},
        {".//tmp/x", std::nullopt},
        {"//tmp/x", std::nullopt},
        {"/a", std::nullopt},
        {"", std::nullopt},
        {"a/../b", std::nullopt},
        {"a/..", std::nullopt},
        {"./../a", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(normalEntryName(c.name), c.normal) << c.name;
    // An embedded NUL byte is refused; the explicit length keeps it inside the view.
    EXPECT_EQ(normalEntryName(std::string_view("a\0b", 3)), std::nullopt);
}

// PackageEntryChecks sees entries in archive order. check returns an empty string to accept an
// entry and fills in the normalised name. finish() judges links whose targets depended on later
// entries.
TEST(EntryNames, PackagesAreCheckedWithTheirOwnLinks) {
    using Kind = PackageEntryChecks::Kind;
    struct Entry {
        Kind kind;
        std::string name, link;
    };
    // In "link through a link two deep", deep stands for d/a/b, so deep/../../.. climbs to d/a, d
    // and the top, which is inside. In "a link to its own folder's parent", d/a is the top, so
    // d/b's a/.. lies above it and is refused at once. A hard link must name an earlier regular
    // file reached without links, so one to a later file is refused at index 0.
    const struct {
        const char* name;
        std::vector<Entry> entries;
        size_t refusedAt;  // entries.size(): every entry is accepted, finish() decides
        bool finishes;
    } cases[] = {
        {"link into a sibling folder",
         {{Kind::Folder, "bin", ""}, {Kind::Symlink, "lib/x", "../bin"}},
         2,
         true},
        {"chain of links staying inside",
         {{Kind::Folder, "d/e", ""}, {Kind::Symlink, "up", "d/e"}, {Kind::Symlink, "l", "up/../x"}},
         3,
         true},
        {"link through a link two deep",
         {{Kind::Symlink, "d/deep", "a/b"}, {Kind::Symlink, "d/l", "deep/../../.."}},
         2,
         true},
        {"chain leaving through a link to the top",
         {{Kind::Symlink, "a", "."}, {Kind::Symlink, "b", "a/a/a/a/a/../../../../.."}},
         1,
         false},
        {"a link to its own folder's parent",
         {{Kind::Symlink, "d/a", ".."}, {Kind::Symlink, "d/b", "a/.."}},
         1,
         false},
        {"link loop", {{Kind::Symlink, "a", "b"}, {Kind::Symlink, "b", "a"}}, 1, false},
        {"later link redirecting an earlier one",
         {{Kind::Symlink, "b", "c/.."}, {Kind::Symlink, "c", "."}},
         2,
         false},
        {"absolute target in a chain", {{Kind::Symlink, "a", "/etc"}}, 0, false},
        {"entry below a link",
         {{Kind::Folder, "bin", ""}, {Kind::Symlink, "d", "bin"}, {Kind::File, "d/x", ""}},
         2,
         false},
        {"hard link to a regular file",
         {{Kind::File, "f", ""}, {Kind::Hardlink, "g", "./f"}, {Kind::Hardlink, "h", "g"}},
         3,
         true},
        {"hard link to a link",
         {{Kind::File, "f", ""}, {Kind::Symlink, "s", "f"}, {Kind::Hardlink, "h", "s"}},
         2,
         false},
        {"hard link to a later file",
         {{Kind::Hardlink, "h", "f"}, {Kind::File, "f", ""}},
         0,
         false},
        {"hard link through a link",
         {{Kind::File, "d/f", ""}, {Kind::Symlink, "e", "d"}, {Kind::Hardlink, "h", "e/f"}},
         2,
         false},
        {"file where a file was", {{Kind::File, "f", ""}, {Kind::File, "./f", ""}}, 1, false},
        {"folder where a folder was",
         {{Kind::File, "d/f", ""}, {Kind::Folder, "d", ""}, {Kind::Folder, "./d/", ""}},
         3,
         true},
        {"entry below a file", {{Kind::File, "f", ""}, {Kind::File, "f/g", ""}}, 1, false},
        {"the folder itself", {{Kind::Folder, "./", ""}, {Kind::File, "./", ""}}, 1, false},
        {"special file", {{Kind::Other, "dev", ""}}, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PackageEntryChecks checks;
        // Stays at entries.size() when nothing is refused, which is how the cases mark full
        // acceptance.
        size_t refusedAt = c.entries.size();
        for (size_t i = 0; i < c.entries.size(); ++i) {
            std::string normal;
            if (!checks.check(c.entries[i].kind, c.entries[i].name, c.entries[i].link, normal)
                     .empty()) {
                refusedAt = i;
                break;
            }
        }
        EXPECT_EQ(refusedAt, c.refusedAt);
        // finish() is asked only when every entry was accepted.
        if (refusedAt == c.entries.size()) {
            EXPECT_EQ(checks.finish().empty(), c.finishes);
        }
    }
}

TEST(EntryNames, StayInsideTheFolder) {
    // ".." counts only as a whole segment: "..a", "a.." and "a/..b" are plain names.
    for (const char* good : {"a", "./a", "a/b/c", "a//b", "a/./b", "..a", "a..", "a/..b"})
        EXPECT_TRUE(safeEntryName(good)) << good;
    for (const char* bad : {"", "/a", "..", "../a", "a/..", "a/../../b", "./../a", "//a"})
        EXPECT_FALSE(safeEntryName(bad)) << bad;

    // The target is read from the link's own folder. From d/a, x/../../b goes to d/x, back to d,
    // to the top and then to b, which is inside; ../../b from d/a leaves.
    EXPECT_TRUE(linkStaysInside("a", "b"));
    EXPECT_TRUE(linkStaysInside("d/a", "../b"));
    EXPECT_TRUE(linkStaysInside("d/e/a", "../../b"));
    EXPECT_TRUE(linkStaysInside("d/a", "x/../../b"));
    EXPECT_FALSE(linkStaysInside("a", "../b"));
    EXPECT_FALSE(linkStaysInside("d/a", "../../b"));
    EXPECT_FALSE(linkStaysInside("d/a", "/d/b"));
    // An empty target and an entry name that is itself outside are both refused.
    EXPECT_FALSE(linkStaysInside("d/a", ""));
    EXPECT_FALSE(linkStaysInside("../a", "b"));
}

}  // namespace
}  // namespace sonomorph
