/*
 * Tests RegistryStore, which reads and writes a text file in the registry export form: typed
 * string and dword values under keys, with key paths and value names matched without regard to
 * ASCII case. Each test points a store at a file in a temporary folder, writes through it and
 * saves. It then opens a second store on the same file to check what survived and inspects the
 * bytes on disk. A save merges with whatever is on disk at that moment, so several stores and
 * threads can share one file. Damaged input is expected to load what parses, to report damaged(),
 * and to be copied aside under a ".damaged" name when rewritten. A randomized test feeds
 * parseRegistry arbitrary bytes and checks that formatRegistry's output reparses clean to the same
 * keys.
 */
#include "platform/registry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <thread>

#include "support/testsupport.h"

namespace sonomorph {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using test::readFile;
using test::TempDir;
using test::writeFile;

// Every test stores its values under this key path; because matching folds ASCII case, the
// differently cased spellings used later reach the same key.
constexpr std::string_view kKey = "Software\\Brindlecap\\Sonomorph\\Settings";

// Takes the file's raw bytes with no decoding, so byte-exact comparisons still see a byte-order
// mark, CR characters and invalid UTF-8 exactly as written.
std::string readText(const std::string& path) {
    const auto bytes = readFile(path);
    return {bytes.begin(), bytes.end()};
}

// Splits on '\n' only, so a '\r' stays at the end of its line and a trailing newline adds no empty
// last element: "a\n\nb\n" gives "a", "", "b", because start reaches the size after "b" and the
// loop stops.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// Each test gets a fresh temporary folder; the store's file lies two folders below it, so saving
// has to create those folders.
class StoreTest : public ::testing::Test {
  protected:
    TempDir dir_;
    // Below folders that do not exist yet: a save creates them.
    std::string file_ = dir_.file("config/brindlecap/registry.reg");

    std::string fileText() const { return readText(file_); }
    // Creates the missing parent folders first, because writeFile is given a path whose folders do
    // not exist yet.
    void putFile(const std::string& text) {
        fs::create_directories(fs::path(file_).parent_path());
        writeFile(file_, text);
    }
};

// --- typed values ---------------------------------------------------------------------

struct StringCase {
    const char* label;
    std::string text;
    std::string line;  // the value's line in the file; empty when stored as REG_SZ bytes
};

// Runs the string round trip once per StringCase, with the fixture's temporary file.
class StringValues : public StoreTest, public ::testing::WithParamInterface<StringCase> {};

// The inner scope destroys the writing store before the second one opens the file, so the reread
// comes only from disk. Text that fits in quotes must appear as the exact expected line; text with
// a line break or NUL must fall back to a hex(1) line.
TEST_P(StringValues, ComeBackUnchangedAndAreWrittenInTheExportForm) {
    const auto& c = GetParam();
    {
        RegistryStore store(file_);
        ASSERT_TRUE(store.writeString(kKey, "v", c.text));
        ASSERT_TRUE(store.save());
    }
    RegistryStore again(file_);
    EXPECT_FALSE(again.damaged());
    EXPECT_EQ(again.readString(kKey, "v"), c.text);
    const auto fileLines = lines(fileText());
    if (!c.line.empty()) {
        EXPECT_THAT(fileLines, ::testing::Contains(c.line));
    } else {
        EXPECT_THAT(fileLines, ::testing::Contains(::testing::StartsWith("\"v\"=hex(1):")));
    }
}

// Only '"' and '\' get a backslash in the quoted form; '=', brackets, ';' and '@' stay as they
// are, and bytes that are not valid UTF-8 are written through unchanged. Each case with an empty
// line field leaves the quoted form for hex(1) bytes.
INSTANTIATE_TEST_SUITE_P(
    Store, StringValues,
    ::testing::Values(
        StringCase{"plain", "/home/u/Music", "\"v\"=\"/home/u/Music\""},
        StringCase{"empty", "", "\"v\"=\"\""},
        StringCase{"quotes_and_backslashes", "say \"hi\" C:\\dir\\",
                   "\"v\"=\"say \\\"hi\\\" C:\\\\dir\\\\\""},
        StringCase{"utf8", "/Müsik/日本語/🎵", "\"v\"=\"/Müsik/日本語/🎵\""},
        StringCase{"latin1_bytes", "caf\xe9 \xff\xfe", "\"v\"=\"caf\xe9 \xff\xfe\""},
        StringCase{"equals_brackets_semicolon", "[x]=\"y\";@", "\"v\"=\"[x]=\\\"y\\\";@\""},
        StringCase{"line_break", "first\nsecond", ""},
        StringCase{"carriage_return_and_utf8", "a\r\nMüsik 🎵\n", ""},
        StringCase{"line_break_and_stray_bytes", "x\n\xe9\xed\xb0\x80\xf4\x90\x80\x80", ""},
        StringCase{"embedded_nul", std::string("a\0b", 3), ""},
        StringCase{"long_line_break", std::string(200, 'z') + "\n" + std::string(100, 'y'), ""}),
    [](const auto& info) { return std::string(info.param.label); });

// Checks the extremes of the 32-bit range and that a dword and a string are separate types even
// when the text looks like the number.
TEST_F(StoreTest, DwordsKeepAllThirtyTwoBitsAndTypesDoNotMix) {
    const std::pair<const char*, uint32_t> cases[] = {
        {"zero", 0}, {"answer", 42}, {"minus_one", 0xffffffffu}, {"high_bit", 0x80000000u}};
    {
        RegistryStore store(file_);
        for (const auto& [name, n] : cases) ASSERT_TRUE(store.writeDword(kKey, name, n));
        ASSERT_TRUE(store.writeString(kKey, "text", "42"));
        ASSERT_TRUE(store.save());
    }
    // Dwords are written as eight lowercase hex digits: 42 becomes 0000002a and 0xffffffff stays
    // ffffffff.
    EXPECT_THAT(lines(fileText()), ::testing::IsSupersetOf({"\"answer\"=dword:0000002a",
                                                            "\"minus_one\"=dword:ffffffff"}));
    RegistryStore again(file_);
    for (const auto& [name, n] : cases) {
        EXPECT_EQ(again.readDword(kKey, name), n) << name;
        // A dword never reads back as a string, and below the string "42" under "text" never reads
        // as a dword.
        EXPECT_EQ(again.readString(kKey, name), std::nullopt) << name;
    }
    EXPECT_EQ(again.readDword(kKey, "text"), std::nullopt);
    EXPECT_EQ(again.readString(kKey, "missing"), std::nullopt);
    // The same value name under a different key path is not found.
    EXPECT_EQ(again.readDword("Software\\Other", "answer"), std::nullopt);
}

// Checks the hex(1) bytes with a decoder independent of the store.
TEST_F(StoreTest, LineBreakTextIsStoredAsUtf16RegSzBytes) {
    const std::string text = "Müsik\n🎵";
    {
        RegistryStore store(file_);
        ASSERT_TRUE(store.writeString(kKey, "v", text));
        ASSERT_TRUE(store.save());
    }
    // Decode the hex list with Python's own UTF-16 codec.
    const char* script =
        "import sys\n"
        "t=open(sys.argv[1],encoding='utf-8',errors='surrogateescape').read()\n"
        "v=t.split('\"v\"=hex(1):',1)[1].split('\\n\\n',1)[0]\n"
        "b=bytes(int(x,16) for x in v.replace('\\\\\\n','').replace(' ','').split(',') if x)\n"
        "sys.stdout.write(b.decode('utf-16-le'))\n";
    // The script drops backslash-newline continuations and spaces, turns the comma-separated hex
    // pairs into bytes and decodes them as UTF-16LE. The stored bytes end in one zero unit, so the
    // decoded text ends in one NUL.
    const auto r = test::run({"/usr/bin/python3", "-c", script, file_});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, text + std::string(1, '\0'));
}

TEST_F(StoreTest, ReadsTheFormsTheRegistryEditorWrites) {
    // A hand-made export with a byte-order mark, CRLF endings, a comment, a default value,
    // uppercase DWORD, spaces around '=' and hex lists continued on indented lines.
    putFile(
        "\xef\xbb\xbfWindows Registry Editor Version 5.00\r\n"
        "\r\n"
        "; exported by hand\r\n"
        "[Software\\Brindlecap\\Sonomorph\\Settings]\r\n"
        "@=\"default\"\r\n"
        "\"Hi\"=hex(1):48,00,69,00,00,00\r\n"
        "\"Wrapped\"=hex(1):41,00,42,00,\\\r\n"
        "  43,00,00,00\r\n"
        "\"Short\"=DWORD:2A\r\n"
        "\"Spaced\" = \"x\"  \r\n"
        "\"Blob\"=hex:00,ff,\\\r\n"
        "  10\r\n"
        "\"Multi\"=hex(7):41,00,00,00,00,00\r\n");
    RegistryStore store(file_);
    EXPECT_FALSE(store.damaged());
    // The default value written as '@' is looked up with an empty name.
    EXPECT_EQ(store.readString(kKey, ""), "default");
    // The bytes 48,00,69,00 are the two UTF-16LE units the test expects as "Hi"; the closing zero
    // unit is dropped on read.
    EXPECT_EQ(store.readString(kKey, "hi"), "Hi");
    EXPECT_EQ(store.readString(kKey, "wrapped"), "ABC");
    EXPECT_EQ(store.readDword(kKey, "short"), 42u);
    EXPECT_EQ(store.readString(kKey, "spaced"), "x");
    // Types the settings do not use are neither strings nor numbers, but they survive.
    EXPECT_EQ(store.readString(kKey, "blob"), std::nullopt);
    EXPECT_EQ(store.readDword(kKey, "multi"), std::nullopt);
    ASSERT_TRUE(store.writeDword(kKey, "added", 1));
    ASSERT_TRUE(store.save());
    // Nothing in this file counts as damage, so saving keeps no ".damaged" copy.
    EXPECT_FALSE(fs::exists(file_ + ".damaged"));
    RegistryStore again(file_);
    ASSERT_NE(again.value(kKey, "blob"), nullptr);
    // An unread type keeps its raw text after '=', continuation and indent included, with the CRLF
    // turned into LF.
    EXPECT_EQ(again.value(kKey, "blob")->text, "hex:00,ff,\\\n  10");
    EXPECT_EQ(again.value(kKey, "multi")->text, "hex(7):41,00,00,00,00,00");
    EXPECT_EQ(again.readString(kKey, "wrapped"), "ABC");
    EXPECT_EQ(again.readDword(kKey, "added"), 1u);
}

// --- names and keys -------------------------------------------------------------------

TEST_F(StoreTest, NamesMatchWithoutRegardToAsciiCaseAndKeepTheirFirstSpelling) {
    {
        RegistryStore store(file_);
        ASSERT_TRUE(store.writeString(kKey, "Path", "/old/"));
        // The second write replaces the value but keeps the name's first spelling, "Path".
        ASSERT_TRUE(store.writeString(kKey, "PATH", "/new/"));
        // 'Ä' and 'ä' differ outside ASCII, so these make two separate values.
        ASSERT_TRUE(store.writeString(kKey, "Ä", "upper"));
        ASSERT_TRUE(store.writeString(kKey, "ä", "lower"));
        EXPECT_TRUE(store.keyExists("SOFTWARE\\brindlecap\\SONOMORPH\\settings"));
        ASSERT_TRUE(store.save());
    }
    const auto fileLines = lines(fileText());
    EXPECT_THAT(fileLines, ::testing::Contains("\"Path\"=\"/new/\""));
    // No line contains "PATH", so the second spelling was never written as a name.
    EXPECT_THAT(fileLines, ::testing::Not(::testing::Contains(::testing::HasSubstr("PATH"))));
    RegistryStore again(file_);
    EXPECT_EQ(again.readString(kKey, "path"), "/new/");
    EXPECT_EQ(again.readString("software\\BRINDLECAP\\sonomorph\\SETTINGS", "pAtH"), "/new/");
    // Only ASCII letters fold.
    EXPECT_EQ(again.readString(kKey, "Ä"), "upper");
    EXPECT_EQ(again.readString(kKey, "ä"), "lower");
}

// An empty key made by createKey must still be saved and found again. Key paths and names that
// cannot be written on one key line are refused.
TEST_F(StoreTest, CreatedKeyIsKeptEmptyAndUnstorableNamesAreRefused) {
    {
        RegistryStore store(file_);
        EXPECT_FALSE(store.keyExists(kKey));
        EXPECT_TRUE(store.createKey(kKey));
        EXPECT_TRUE(store.keyExists(kKey));
        // An empty path, one with a leading '-' (the export form's mark for deleting a key) and
        // one with CR or LF are each refused by both createKey and writeDword.
        for (const std::string_view bad : {"", "-Software", "a\nb", "a\rb"}) {
            EXPECT_FALSE(store.createKey(bad)) << bad;
            EXPECT_FALSE(store.writeDword(bad, "v", 1)) << bad;
        }
        EXPECT_FALSE(store.writeString(kKey, "two\nlines", "x"));
        ASSERT_TRUE(store.save());
    }
    // The whole file is header, blank line, key line and blank line, with LF endings and no
    // byte-order mark; the refused calls left nothing behind.
    EXPECT_EQ(fileText(),
              "Windows Registry Editor Version 5.00\n\n"
              "[Software\\Brindlecap\\Sonomorph\\Settings]\n\n");
    RegistryStore again(file_);
    EXPECT_TRUE(again.keyExists(kKey));
    EXPECT_FALSE(again.damaged());
}

// --- merging with other writers ---------------------------------------------------------

TEST_F(StoreTest, SaveKeepsWhatAnotherWriterStoredAfterThisOneLoaded) {
    {
        RegistryStore seed(file_);
        seed.writeString(kKey, "shared", "seed");
        seed.writeString(kKey, "theirs", "seed");
        ASSERT_TRUE(seed.save());
    }
    // ours loads before theirs saves, so its view of the file is stale when it saves.
    RegistryStore ours(file_);  // loads now, saves last
    {
        RegistryStore theirs(file_);
        theirs.writeString(kKey, "theirs", "changed by them");
        theirs.writeString(kKey, "shared", "theirs");
        theirs.writeDword("Software\\Brindlecap\\Components\\aacdec", "installed", 1);
        ASSERT_TRUE(theirs.save());
    }
    // ours changes only "shared" and "mine". Its save still keeps the "theirs" value and the
    // Components key that the other writer stored after ours had loaded.
    ours.writeString(kKey, "shared", "ours");
    ours.writeString(kKey, "mine", "ours");
    ASSERT_TRUE(ours.save());

    RegistryStore result(file_);
    EXPECT_EQ(result.readString(kKey, "shared"), "ours");  // the last writer of a value wins
    EXPECT_EQ(result.readString(kKey, "mine"), "ours");
    EXPECT_EQ(result.readString(kKey, "theirs"), "changed by them");
    EXPECT_EQ(result.readDword("Software\\Brindlecap\\Components\\aacdec", "installed"), 1u);
    // After its save a store sees the merged file.
    EXPECT_EQ(ours.readString(kKey, "theirs"), "changed by them");
}

// Four threads each save 15 times through fresh stores, each adding one distinct name, so all 60
// values survive only if every save merges with the file the previous save left.
TEST_F(StoreTest, ConcurrentSaversLoseNoValueAndLeaveNoTemporaryFiles) {
    constexpr int kWriters = 4;
    constexpr int kSaves = 15;
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([this, w] {
            for (int i = 0; i < kSaves; ++i) {
                RegistryStore store(file_);
                // Names run w0_0 to w3_14 and each value is w*1000+i, so writer 2's sixth save
                // stores 2005 under w2_5.
                store.writeDword(kKey, "w" + std::to_string(w) + "_" + std::to_string(i),
                                 static_cast<uint32_t>(w * 1000 + i));
                EXPECT_TRUE(store.save());
            }
        });
    }
    for (auto& t : writers) t.join();

    RegistryStore result(file_);
    EXPECT_FALSE(result.damaged());
    for (int w = 0; w < kWriters; ++w)
        for (int i = 0; i < kSaves; ++i)
            EXPECT_EQ(result.readDword(kKey, "w" + std::to_string(w) + "_" + std::to_string(i)),
                      static_cast<uint32_t>(w * 1000 + i));
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(fs::path(file_).parent_path()))
        names.push_back(entry.path().filename().string());
    // Besides the file, only its ".lock" file may remain in the folder; no temporary file from the
    // saves is left behind.
    EXPECT_THAT(names, ::testing::UnorderedElementsAre("registry.reg", "registry.reg.lock"));
}

// --- damaged files ----------------------------------------------------------------------

struct DamageCase {
    const char* label;
    std::string text;
    std::vector<std::pair<std::string, std::string>> kept;  // value name -> string
    // Names that must have no value at all after loading, whatever their type.
    std::vector<std::string> lost;
};

class DamagedStore : public StoreTest, public ::testing::WithParamInterface<DamageCase> {};

// Loading damaged text reports damaged(), keeps the values that parse and drops the bad ones. A
// save then copies the original bytes to ".damaged" and writes a file that loads clean with the
// kept values and the new one.
TEST_P(DamagedStore, LoadsWhatParsesAndKeepsTheDamagedCopyWhenRewritten) {
    const auto& c = GetParam();
    putFile(c.text);
    RegistryStore store(file_);
    EXPECT_TRUE(store.damaged());
    for (const auto& [name, text] : c.kept) EXPECT_EQ(store.readString(kKey, name), text) << name;
    for (const auto& name : c.lost) EXPECT_EQ(store.value(kKey, name), nullptr) << name;

    store.writeString(kKey, "after", "repair");
    ASSERT_TRUE(store.save());
    EXPECT_EQ(readText(file_ + ".damaged"), c.text);
    RegistryStore again(file_);
    EXPECT_FALSE(again.damaged());
    for (const auto& [name, text] : c.kept) EXPECT_EQ(again.readString(kKey, name), text) << name;
    EXPECT_EQ(again.readString(kKey, "after"), "repair");
}

// A clean header and key line with LF endings, which most of the damaged texts start with.
const std::string kHead = "Windows Registry Editor Version 5.00\n\n[" + std::string(kKey) + "]\n";

// In these cases "C:\dir" is lost because '\d' is not an escape, and a missing closing quote loses
// its value. Nine hex digits overflow a dword, "xyz" and "0g" are not hex, and hex(1) with three
// bytes is no whole number of UTF-16 units. A continuation followed by a key line loses its value,
// and text cut off inside a string loses the last value.
INSTANTIATE_TEST_SUITE_P(
    Store, DamagedStore,
    ::testing::Values(
        DamageCase{"garbage_line",
                   kHead + "\"a\"=\"1\"\nthis is not a value\n\"b\"=\"2\"\n",
                   {{"a", "1"}, {"b", "2"}},
                   {}},
        DamageCase{"no_header", "[" + std::string(kKey) + "]\n\"a\"=\"1\"\n", {{"a", "1"}}, {}},
        // Values under a broken key line are dropped, never filed under the key before it.
        DamageCase{"broken_key_line",
                   kHead + "\"a\"=\"1\"\n[Software\\Other\n\"b\"=\"2\"\n[" + std::string(kKey) +
                       "]\n\"c\"=\"3\"\n",
                   {{"a", "1"}, {"c", "3"}},
                   {"b"}},
        DamageCase{"bad_escape_and_unterminated",
                   kHead + "\"a\"=\"C:\\dir\"\n\"b\"=\"ok\"\n\"c\"=\"no end\n",
                   {{"b", "ok"}},
                   {"a", "c"}},
        DamageCase{"bad_dword_and_hex",
                   kHead + "\"a\"=dword:123456789\n\"b\"=dword:xyz\n\"c\"=hex(1):41,00,42\n"
                           "\"d\"=hex:0g\n\"e\"=\"fine\"\n",
                   {{"e", "fine"}},
                   {"a", "b", "c", "d"}},
        DamageCase{"dangling_continuation",
                   kHead + "\"a\"=hex:01,\\\n[" + std::string(kKey) + "]\n\"b\"=\"2\"\n",
                   {{"b", "2"}},
                   {"a"}},
        DamageCase{"value_before_any_key",
                   "Windows Registry Editor Version 5.00\n\"a\"=\"1\"\n[" + std::string(kKey) +
                       "]\n\"b\"=\"2\"\n",
                   {{"b", "2"}},
                   {"a"}},
        DamageCase{"binary_junk",
                   kHead + "\"a\"=\"1\"\n" + "\0\xff\xfe[\x01\"=\x80\n"s + "\"b\"=\"2\"",
                   {{"a", "1"}, {"b", "2"}},
                   {}},
        DamageCase{"cut_short", kHead + "\"a\"=\"1\"\n\"b\"=\"par", {{"a", "1"}}, {"b"}}),
    [](const auto& info) { return std::string(info.param.label); });

// Each newly damaged file gets the next free name: first ".damaged", then ".damaged.1", so an
// earlier copy is never overwritten.
TEST_F(StoreTest, EveryDamagedVersionIsKeptUnderItsOwnName) {
    const std::string first = kHead + "first damage\n";
    const std::string second = kHead + "second damage\n";
    putFile(first);
    // A store that wrote nothing still rewrites a damaged file when saved, and keeps a copy of it.
    ASSERT_TRUE(RegistryStore(file_).save());
    putFile(second);
    ASSERT_TRUE(RegistryStore(file_).save());
    EXPECT_EQ(readText(file_ + ".damaged"), first);
    EXPECT_EQ(readText(file_ + ".damaged.1"), second);
    EXPECT_FALSE(RegistryStore(file_).damaged());
}

// ours loads before the file exists, and the damaged file appears only afterwards. The save merges
// with it, carries over "a", notices the damage and still keeps the original as ".damaged".
TEST_F(StoreTest, DamageFoundOnlyWhenSavingIsAlsoKept) {
    RegistryStore ours(file_);  // the file does not exist yet
    putFile(kHead + "\"a\"=\"1\"\n\x01\x02\n");
    ours.writeString(kKey, "b", "2");
    ASSERT_TRUE(ours.save());
    EXPECT_EQ(readText(file_ + ".damaged"), kHead + "\"a\"=\"1\"\n\x01\x02\n");
    RegistryStore again(file_);
    EXPECT_EQ(again.readString(kKey, "a"), "1");
    EXPECT_EQ(again.readString(kKey, "b"), "2");
}

// An empty file, blank lines alone, a header with a key line and a file with CRLF endings are all
// clean, so a save keeps no copy of any of them.
TEST_F(StoreTest, CleanFilesAndEmptyFilesAreNotDamaged) {
    for (const std::string& text :
         {std::string(), std::string("\n\n"), kHead, kHead + "\"a\"=dword:00000001\r\n\r\n"}) {
        putFile(text);
        RegistryStore store(file_);
        EXPECT_FALSE(store.damaged()) << text;
        ASSERT_TRUE(store.save());
        EXPECT_FALSE(fs::exists(file_ + ".damaged")) << text;
    }
}

// A folder at the store's path cannot be read as a file. The store reports unreadable(), and save
// fails rather than replace what is there.
TEST_F(StoreTest, AFileThatCannotBeReadIsNeverReplaced) {
    fs::create_directories(file_);  // a folder where the file should be
    RegistryStore store(file_);
    EXPECT_TRUE(store.unreadable());
    store.writeString(kKey, "a", "1");
    EXPECT_FALSE(store.save());
    EXPECT_TRUE(fs::is_directory(file_));
}

// "config" is an ordinary file, so the folders below it cannot be made; save fails and leaves that
// file's contents untouched.
TEST_F(StoreTest, SaveFailsWhenTheFolderCannotBeMade) {
    writeFile(dir_.file("config"), std::string("a file, not a folder"));
    RegistryStore store(file_);
    store.writeString(kKey, "a", "1");
    EXPECT_FALSE(store.save());
    EXPECT_EQ(readText(dir_.file("config")), "a file, not a folder");
}

/// `text` (ASCII and the odd wider character) as UTF-16 with a byte-order mark.
std::string utf16WithBom(std::u16string_view text, bool bigEndian) {
    // Each 16-bit unit becomes two bytes in the chosen order. 'A' (0x0041) gives 41 00 for
    // little-endian and 00 41 for big-endian. Characters above U+FFFF must already be surrogate
    // pairs, since the input holds units.
    std::string out = bigEndian ? "\xfe\xff" : "\xff\xfe";
    for (const char16_t unit : text) {
        const char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
        out += bigEndian ? high : low;
        out += bigEndian ? low : high;
    }
    return out;
}

TEST_F(StoreTest, ReadsUtf16ExportsOfEitherByteOrder) {
    // The U+1F3B5 escape in a UTF-16 literal becomes a surrogate pair, so the store has to join
    // the two units into one four-byte UTF-8 sequence.
    const std::u16string text =
        u"Windows Registry Editor Version 5.00\r\n\r\n"
        u"[Software\\Brindlecap\\Sonomorph\\Settings]\r\n"
        u"\"Folder\"=\"C:\\\\Musik \u00e4\u4e2d \U0001F3B5\"\r\n"
        u"\"Codec\"=dword:00000005\r\n";
    for (const bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian ? "big-endian" : "little-endian");
        putFile(utf16WithBom(text, bigEndian));
        RegistryStore store(file_);
        EXPECT_FALSE(store.damaged());
        EXPECT_EQ(store.readString(kKey, "folder"),
                  "C:\\Musik \xc3\xa4\xe4\xb8\xad \xf0\x9f\x8e\xb5");
        EXPECT_EQ(store.readDword(kKey, "codec"), 5u);
        // A save rewrites it in the program's own form, with nothing kept as damaged.
        ASSERT_TRUE(store.writeDword(kKey, "added", 1));
        ASSERT_TRUE(store.save());
        EXPECT_FALSE(fs::exists(file_ + ".damaged"));
        RegistryStore again(file_);
        EXPECT_EQ(again.readDword(kKey, "codec"), 5u);
        EXPECT_EQ(again.readDword(kKey, "added"), 1u);
    }
    // A lone surrogate or a half unit is damage: the original is kept on a rewrite.
    std::string broken =
        utf16WithBom(u"Windows Registry Editor Version 5.00\r\n\"a\"=\"\xd800\"\r\n", false);
    // A lone high surrogate inside the text, plus a stray "x" byte that leaves half a unit at the
    // end.
    putFile(broken + "x");
    RegistryStore damaged(file_);
    EXPECT_TRUE(damaged.damaged());
    ASSERT_TRUE(damaged.save());
    // The ".damaged" copy holds the exact original bytes, the odd trailing byte included.
    EXPECT_EQ(readText(file_ + ".damaged"), broken + "x");
}

TEST_F(StoreTest, ALinkedStoreStaysALinkAndItsTargetIsWritten) {
    // The file kept in a dotfiles folder, linked into place by a relative link.
    const std::string target = dir_.file("dotfiles/registry.reg");
    fs::create_directories(dir_.file("dotfiles"));
    fs::create_directories(fs::path(file_).parent_path());
    writeFile(target, kHead + "\"kept\"=dword:00000007\n");
    // The link is relative to its own folder, so the store has to resolve it from there, not from
    // the current directory.
    fs::create_symlink(fs::relative(target, fs::path(file_).parent_path()), file_);
    const auto link = fs::read_symlink(file_);

    RegistryStore store(file_);
    EXPECT_EQ(store.readDword(kKey, "kept"), 7u);
    ASSERT_TRUE(store.writeString(kKey, "added", "yes"));
    ASSERT_TRUE(store.save());
    EXPECT_TRUE(fs::is_symlink(file_));
    // The link itself is unchanged after the save, so the save wrote into the target instead of
    // putting a plain file where the link was.
    EXPECT_EQ(fs::read_symlink(file_), link);
    RegistryStore fromTarget(target);
    EXPECT_EQ(fromTarget.readDword(kKey, "kept"), 7u);
    EXPECT_EQ(fromTarget.readString(kKey, "added"), "yes");
    // Nothing is left beside the link or the target but the lock.
    std::vector<std::string> names;
    for (const auto& folder : {fs::path(file_).parent_path(), fs::path(target).parent_path()})
        for (const auto& e : fs::directory_iterator(folder))
            names.push_back(e.path().filename().string());
    // One "registry.reg" is the link and one is the target; the single lock is the only other
    // entry across both folders.
    EXPECT_THAT(names, ::testing::UnorderedElementsAre("registry.reg", "registry.reg",
                                                       "registry.reg.lock"));
}

// Any bytes load without a fault, and what loads is written so that it loads again the
// same and clean.
TEST(StoreParser, AnyBytesParseAndRewriteToTheSameValues) {
    // A clean sample with a default value, escaped quotes and backslashes, a dword, continued
    // hex(1) and hex(2) lists and a second key; edits on it give text that is nearly valid.
    const std::string sample =
        kHead +
        "@=\"d\"\n\"s\"=\"a \\\"q\\\" \\\\ b\"\n\"n\"=dword:0000002a\n"
        "\"h\"=hex(1):41,00,\\\n  0a,00,00,00\n\"x\"=hex(2):25,00,\\\n  00,00\n"
        "[Software\\Other]\n\"k\"=\"v\"\n";
    // Characters of the export syntax plus NUL and high bytes, so random edits tend to produce
    // near-miss syntax rather than noise.
    const std::string alphabet = "[]\"\\=@:,;-() \t\r\nhexdword0123456789abcdefHEX\x00\x80\xff"s;
    // A fixed seed, so a failing round repeats exactly.
    std::mt19937 rng(20240611);
    for (int round = 0; round < 3000; ++round) {
        std::string bytes;
        // Every third round is 0 to 200 random bytes. The others apply 1 to 6 edits to the sample:
        // replace, insert or delete one byte, or cut the text at a random position.
        if (round % 3 == 0) {
            std::uniform_int_distribution<int> len(0, 200), byte(0, 255);
            for (int i = len(rng); i > 0; --i) bytes += static_cast<char>(byte(rng));
        } else {
            bytes = sample;
            std::uniform_int_distribution<int> edits(1, 6);
            // The emptiness check is needed because `at(0, size-1)` would wrap around on an empty
            // string, and a cut at position 0 can empty it.
            for (int e = edits(rng); e > 0 && !bytes.empty(); --e) {
                std::uniform_int_distribution<size_t> at(0, bytes.size() - 1);
                std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
                const size_t pos = at(rng);
                switch (rng() % 4) {
                    case 0:
                        bytes[pos] = alphabet[pick(rng)];
                        break;
                    case 1:
                        bytes.insert(pos, 1, alphabet[pick(rng)]);
                        break;
                    case 2:
                        bytes.erase(pos, 1);
                        break;
                    default:
                        bytes.resize(pos);
                        break;
                }
            }
        }
        // The first parse may be damaged. Whatever it kept must format to text that reparses
        // without damage and yields equal keys.
        const RegData first = parseRegistry(bytes);
        const RegData second = parseRegistry(formatRegistry(first));
        ASSERT_FALSE(second.damaged) << ::testing::PrintToString(bytes);
        ASSERT_EQ(second.keys, first.keys) << ::testing::PrintToString(bytes);
    }
}

}  // namespace
}  // namespace sonomorph
