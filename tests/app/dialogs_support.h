#pragma once
// Shared by the dialog tests: the program's main (a QApplication drawn offscreen), a
// settings store and process state of its own for every test, and a reader whose facts
// come from the small text file it opens.

#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "formats/reader.h"
#include "formats/reader_table.h"
#include "platform/state.h"
#include "support/testsupport.h"

namespace sonomorph::test {

/// Set in a test program that runs on a private session bus (see taskbar_test.cpp).
inline constexpr const char* kOnTestBus = "SONOMORPH_ON_TEST_BUS";

/// main() of a GUI test program. Unless it runs on a private session bus, the session
/// bus points at nothing, so no test reaches the desktop of whoever runs it.
inline int runGuiTests(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (!std::getenv(kOnTestBus))
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/sonomorph-test-bus", 1);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

/// Each test starts with an empty settings store of its own and default settings.
class GuiTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string config = home_.file("config");
        std::filesystem::create_directories(config);
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        auto& st = state();
        st.config = TConfig{};
        st.busy = false;
        st.stopped = false;
        st.scancancelled = false;
    }
    void TearDown() override { unsetenv("XDG_CONFIG_HOME"); }

    TempDir home_;
};

/// A reader over a text file of "key=value" lines: rate, channels, bits, valid (0/1),
/// blocks (PCM blocks of 4410 16-bit frames to hand out), tagsfail (1: getTags throws)
/// and the tags title, artist, album, track, year, genre; "field.NAME=a|b" lines fill the
/// full tag map in file order ("|" parts its values). A file that cannot be opened
/// fails the construction, as a real reader's does.
class TextReader : public TBasicDecoder {
  public:
    explicit TextReader(const std::string& fileName) {
        std::ifstream in(fileName);
        if (!in) throw ReaderError("cannot open " + fileName);
        std::map<std::string, std::string> facts;
        TagMap fields;
        for (std::string line; std::getline(in, line);) {
            const auto eq = line.find('=');
            if (eq == std::string::npos) continue;
            if (line.rfind("field.", 0) == 0) {
                std::stringstream values(line.substr(eq + 1));
                for (std::string value; std::getline(values, value, '|');)
                    fields.add(line.substr(6, eq - 6), value);
            } else {
                facts[line.substr(0, eq)] = line.substr(eq + 1);
            }
        }
        auto number = [&](const char* key, int fallback) {
            const auto it = facts.find(key);
            return it == facts.end() ? fallback : std::stoi(it->second);
        };
        sampleRate_ = number("rate", 44100);
        channels_ = number("channels", 2);
        bitsPerSample_ = number("bits", 16);
        sampleType_ = sampleTypeOf(bitsPerSample_);
        valid_ = number("valid", 1) != 0;
        blocks_ = number("blocks", 0);
        tagsFail_ = number("tagsfail", 0) != 0;
        formatName_ = "Text";
        tags_ = {facts["title"], facts["artist"], facts["album"],
                 facts["track"], facts["year"],   facts["genre"]};
        tags_.fields = std::move(fields);
        const int frameBytes = channels_ * bitsPerSample_ / 8;
        block_.assign(static_cast<std::size_t>(4410 * std::max(frameBytes, 1)), 0);
        for (std::size_t i = 0; i < block_.size(); ++i) block_[i] = static_cast<uint8_t>(i * 7);
    }

    static std::unique_ptr<TDecoder> create(const std::string& fileName) {
        return std::make_unique<TextReader>(fileName);
    }

    int32_t readBlock(const uint8_t*& block, int32_t& size) override {
        if (read_ >= blocks_) return 1;
        ++read_;
        block = block_.data();
        size = static_cast<int32_t>(block_.size());
        return 0;
    }
    int32_t getProgress() override { return blocks_ > 0 ? read_ * 100 / blocks_ : 100; }
    void getTags(TagFrame& tags) override {
        if (tagsFail_) throw std::runtime_error("tag block damaged");
        tags = tags_;
    }

  private:
    TagFrame tags_;
    int blocks_ = 0;
    int read_ = 0;
    bool tagsFail_ = false;
    std::vector<uint8_t> block_;
};

/// The reader class above, claiming a few ordinary extensions.
inline ReaderClass textReaderClass() {
    return {"TTextReader",
            "*.mp3;*.flac;*.wav;*.ogg",
            "Test Files|*.mp3;*.flac;*.wav;*.ogg",
            {".mp3", ".flac", ".wav", ".ogg"},
            &TextReader::create};
}

/// Writes a file for TextReader from "key=value" lines.
inline void writeMedia(const std::string& path, const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    writeFile(path, text);
}

}  // namespace sonomorph::test
