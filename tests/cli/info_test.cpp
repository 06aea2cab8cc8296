// sonomorph-cli info: the reader's answers per file, as text and as JSON lines.
#include <filesystem>
#include <map>

#include "clikit.h"

namespace sonomorph {
namespace {

using namespace sonomorph::test;
namespace fs = std::filesystem;

// A source for sox to make: its options, its length in whole seconds, and the bits and sample-type
// code the reader is expected to report.
struct Made {
    std::string name;
    std::vector<std::string> soxFormat;
    int seconds, bits, sampletype;
};

class InfoCli : public ::testing::Test {
  protected:
    // An ASSERT failure here returns only from this function, leaving the remaining files unmade.
    static void SetUpTestSuite() {
        dir = new TempDir;
        for (const auto& m : made()) {
            std::vector<std::string> cmd{"sox", "-n"};
            cmd.insert(cmd.end(), m.soxFormat.begin(), m.soxFormat.end());
            cmd.insert(cmd.end(), {dir->file(m.name), "synth", std::to_string(m.seconds), "sine",
                                   "500", "gain", "-3"});
            ASSERT_EQ(run(cmd).exitCode, 0);
        }
    }
    static void TearDownTestSuite() { delete dir; }
    // The sample-type codes are the numbers the JSON form is expected to carry; the text form
    // names them in words, as checked in the last test.
    static const std::vector<Made>& made() {
        static const std::vector<Made> files{
            {"s16.wav", {"-r", "44100", "-c", "2", "-b", "16"}, 3, 16, 2},
            {"f32.wav", {"-r", "48000", "-c", "1", "-b", "32", "-e", "floating-point"}, 2, 32, 16},
            {"s24.wav", {"-r", "22050", "-c", "1", "-b", "24"}, 1, 24, 4},
            {"u8.wav", {"-r", "8000", "-c", "2", "-b", "8", "-e", "unsigned-integer"}, 4, 8, 1},
        };
        return files;
    }
    static inline TempDir* dir = nullptr;
    TempDir home_;
};

TEST_F(InfoCli, JsonLinesCarryTheReadersAnswersAndInvalidFilesFail) {
    std::vector<std::string> args{"info", "--json"};
    std::vector<std::string> paths;
    for (const auto& m : made()) paths.push_back(dir->file(m.name));
    // A hand-written, too-short file with a .wav name, expected to come back invalid like the text
    // file and the absent one.
    writeFile(home_.file("broken.wav"), "RIFF\x04\0\0\0WAVE");
    writeFile(home_.file("notes.txt"), "hello");
    args.insert(args.end(), paths.begin(), paths.end());
    // The three invalid inputs follow the valid ones. Objects come out in argument order, so the
    // first indexes line up with made().
    for (const char* extra : {"broken.wav", "notes.txt", "missing.wav"})
        args.push_back(home_.file(extra));

    const auto r = cli(home_, args);
    // Exit code 1 because some files are invalid, yet every file still gets an object.
    EXPECT_EQ(r.exitCode, 1);
    const auto objects = parseInfoJson(r.out);
    ASSERT_EQ(objects.size(), made().size() + 3);
    // Channels and rate come from a separate probe, not from the program under test.
    const auto facts = probeMany(paths);
    for (size_t i = 0; i < made().size(); ++i) {
        SCOPED_TRACE(made()[i].name);
        auto o = objects[i];
        auto f = facts[i];
        // The file value is compared in the form hexOf gives for the path.
        EXPECT_EQ(o["file"], hexOf(paths[i]));
        EXPECT_EQ(o["valid"], "true");
        EXPECT_EQ(o["duration"], std::to_string(made()[i].seconds));
        EXPECT_EQ(o["channels"], f["channels"]);
        EXPECT_EQ(o["samplerate"], f["rate"]);
        EXPECT_EQ(o["bits"], std::to_string(made()[i].bits));
        EXPECT_EQ(o["sampletype"], std::to_string(made()[i].sampletype));
        // More than two characters means the quotes enclose at least one character.
        EXPECT_GT(o["format"].size(), 2u);  // a non-empty JSON string
        for (const char* tag : {"title", "artist", "album", "track", "year", "genre"})
            EXPECT_EQ(o[std::string("tag.") + tag], "") << tag;  // WAV readers have no tags
    }
    for (size_t i = made().size(); i < objects.size(); ++i) {
        auto o = objects[i];
        EXPECT_EQ(o["valid"], "false");
        // Invalid files carry only the file and valid keys.
        EXPECT_EQ(o.size(), 2u);  // file and valid only
    }
}

TEST_F(InfoCli, FileNamesOfAnyBytesStayValidJson) {
    // The name mixes a quote, a backslash, a tab, a newline, a control byte and a byte that is not
    // valid UTF-8.
    const std::string name = std::string("q\"uote \\ tab\t nl\n bad\xff \x01 \xc3\xa9.wav");
    fs::copy_file(dir->file("s16.wav"), home_.file(name));
    const auto r = cli(home_, {"info", "--json", home_.file(name)});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1);  // one object, one line
    const auto objects = parseInfoJson(r.out);
    ASSERT_EQ(objects.size(), 1u);
    std::string expected = home_.file(name);
    // In "file" only the invalid byte is replaced, by the UTF-8 encoding of U+FFFD; everything
    // else stays as it is.
    expected.replace(expected.find('\xff'), 1, "\xef\xbf\xbd");  // U+FFFD
    auto o = objects[0];
    EXPECT_EQ(o["file"], hexOf(expected));
    EXPECT_EQ(o["valid"], "true");
    // The raw name comes back from "file_bytes", checked with the base64 tool.
    writeFile(home_.file("raw-name"), home_.file(name));
    const auto encoded = run({"base64", "-w0", home_.file("raw-name")});
    ASSERT_EQ(encoded.exitCode, 0);
    EXPECT_EQ(o["file_bytes"], "\"" + encoded.out + "\"");

    // A name that is valid UTF-8 needs no second field.
    const std::string plain = home_.file("caf\xc3\xa9.wav");
    fs::copy_file(dir->file("s16.wav"), plain);
    const auto valid = parseInfoJson(cli(home_, {"info", "--json", plain}).out);
    ASSERT_EQ(valid.size(), 1u);
    EXPECT_EQ(valid[0].count("file_bytes"), 0u);
    EXPECT_EQ(valid[0].at("file"), hexOf(plain));
}

TEST_F(InfoCli, NamesWithControlCharactersKeepTheirOutputLineWhole) {
    const std::string folder = home_.file("in");
    fs::create_directories(folder);
    const std::string odd = "two\nlines\t\x1b[31m \"q\" \\ .wav";
    // The expected text form: newline, tab and ESC as backslash escapes, quotes and backslashes
    // escaped, and the whole path in double quotes.
    const std::string escaped = "\"" + folder + "/two\\nlines\\t\\x1b[31m \\\"q\\\" \\\\ .wav\"";
    fs::copy_file(dir->file("s16.wav"), folder + "/" + odd);
    fs::copy_file(dir->file("s16.wav"), folder + "/plain.wav");
    const std::string output = home_.file("out");

    // info's text form names the file on its first line.
    auto r = cli(home_, {"info", folder + "/" + odd});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Only the first line is compared; it holds the escaped, quoted path.
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), escaped);

    // The dry run and the conversion give one line per file; ordinary names as they are.
    for (const bool dryRun : {true, false}) {
        SCOPED_TRACE(dryRun ? "dry run" : "conversion");
        std::vector<std::string> args{"convert", "-f", "wav", "-o", output, folder};
        // --dry-run goes right after the subcommand, ahead of its other options.
        if (dryRun) args.insert(args.begin() + 1, "--dry-run");
        r = cli(home_, args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        // Two files give two lines; the escaped newline inside the odd name must not split its
        // line.
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2) << r.out;
        // No raw ESC byte may reach the output, where it could change a terminal's colours.
        EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
        EXPECT_NE(r.out.find("\t" + escaped + " -> \"" + output + "/two\\nlines"),
                  std::string::npos)
            << r.out;
        // An ordinary name is printed bare, with no quotes.
        EXPECT_NE(r.out.find("\t" + folder + "/plain.wav -> " + output + "/plain.wav\n"),
                  std::string::npos)
            << r.out;
    }
    // The conversion wrote the file under its real name.
    EXPECT_TRUE(fs::exists(output + "/" + fs::path(odd).stem().string() + ".wav"));
}

TEST_F(InfoCli, TextFormAndUsageErrors) {
    auto r = cli(home_, {"info", dir->file("s16.wav")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The text form pads labels so the values line up; the checks include that padding.
    EXPECT_NE(r.out.find("valid:       yes"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("duration:    00:00:03"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("sample rate: 44100 Hz"), std::string::npos) << r.out;

    r = cli(home_, {"info", home_.file("missing.wav")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.out.find("valid:       no"), std::string::npos) << r.out;

    // A missing file argument and an unknown option are both usage errors.
    EXPECT_EQ(cli(home_, {"info"}).exitCode, 2);
    EXPECT_EQ(cli(home_, {"info", "--bogus", dir->file("s16.wav")}).exitCode, 2);
}

TEST_F(InfoCli, TheTextFormNamesSampleTypesInWords) {
    // Each file as sox made it; JSON keeps the code for scripts.
    const std::map<std::string, std::string> words{{"s16.wav", "16-bit integer"},
                                                   {"f32.wav", "32-bit float"},
                                                   {"s24.wav", "24-bit integer"},
                                                   {"u8.wav", "8-bit unsigned integer"}};
    std::vector<std::string> args{"info"};
    for (const auto& m : made()) args.push_back(dir->file(m.name));
    const auto r = cli(home_, args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Each search starts where the last one ended, so the four files' lines are matched in
    // argument order.
    size_t at = 0;
    for (const auto& m : made()) {
        SCOPED_TRACE(m.name);
        at = r.out.find("sample type: ", at);
        ASSERT_NE(at, std::string::npos) << r.out;
        const size_t end = r.out.find('\n', at);
        EXPECT_EQ(r.out.substr(at, end - at), "sample type: " + words.at(m.name));
        at = end;
    }
    const auto json = cli(home_, {"info", "--json", dir->file("f32.wav")});
    // The JSON form keeps the numeric code, 16 for the float file.
    EXPECT_NE(json.out.find("\"sampletype\":16"), std::string::npos) << json.out;
}

}  // namespace
}  // namespace sonomorph
