// sonomorph-cli formats: what the program reads and writes.
#include <cstdio>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands.h"
#include "formats/output_table.h"
#include "formats/reader_table.h"
#include "platform/config.h"

namespace sonomorph::cli {

namespace {

/// Extensions without their dots, each once, in the order given.
std::string extensionlist(const std::vector<std::string_view>& claimed) {
    // Extensions are de-duplicated after the dot is stripped, so ".flac" and "flac" count once; an
    // empty or lone-dot entry is dropped.
    std::string out;
    std::set<std::string_view> seen;
    for (const std::string_view ext : claimed) {
        const std::string_view bare = ext.substr(ext.starts_with('.') ? 1 : 0);
        if (bare.empty() || !seen.insert(bare).second) continue;
        if (!out.empty()) out += ' ';
        out += bare;
    }
    return out;
}

}  // namespace

int formatsCommand(const Args& args) {
    // Any argument at all is a usage error (exit 2).
    if (!args.empty()) return usageError("usage: formats");
    TDecManager manager;
    manager.registerReaders();
    // Every extension the readers take, sorted, then each reader's own.
    std::set<std::string_view> all;
    // The set sorts and merges every reader's claims for the first line; the per-reader lines
    // below keep each reader's own order.
    for (const auto& cls : manager.classes()) all.insert(cls.claimed.begin(), cls.claimed.end());
    std::string out = "reads " + extensionlist({all.begin(), all.end()}) + "\n";
    // Readers are numbered from 1, writers from 0, their position in the output table.
    int order = 1;
    for (const auto& cls : manager.classes()) {
        out += "reader " + std::to_string(order++) + " " + std::string(cls.className) + " " +
               extensionlist(cls.claimed) + "\n";
    }
    int index = 0;
    for (const auto& writer : outputFormatTable()) {
        out += "writer " + std::to_string(index++) + " " + std::string(writer.className) + " " +
               std::string(writer.extension) + "\n";
    }
    // The Windows Media codecs and, for each, its formats and their table entries.
    try {
        // A default configuration is enough to enumerate the codecs. An empty list prints the
        // runtime note, and a WriterError adds one error line instead of ending the command.
        const CodecFormatLists& wma = *outputFormatTable()[kFormatWMA].codecFormats;
        TConfig config;
        const auto codecs = wma.codecs(config);
        if (codecs.empty()) out += "wma: Windows Media Format Runtime not installed!\n";
        for (size_t codec = 0; codec < codecs.size(); ++codec) {
            out += "wmacodec " + std::to_string(codec) + " " + codecs[codec] + "\n";
            const auto descriptions = wma.formats(static_cast<int32_t>(codec));
            const auto table = wma.facts();
            // Rows stop at the shorter of the descriptions and the facts table, pairing entry i of
            // each.
            for (size_t i = 0; i < descriptions.size() && i < table.size(); ++i) {
                const auto& e = table[i];
                out += "wmaformat " + std::to_string(codec) + " " + std::to_string(i) + " " +
                       std::to_string(e.bitrate) + " " + std::to_string(e.sampleRate) + " " +
                       std::to_string(e.channels) + " " + std::to_string(e.bitsPerSample) + " " +
                       std::to_string(e.vbr) + " " + descriptions[i] + "\n";
            }
        }
    } catch (const WriterError&) {
        out += "wma: WMA Codecs Enumeration Error\n";
    }
    // The listing is assembled in full, any WMA error line included, and written in one call; the
    // command returns 0 even when WMA enumeration failed.
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}

}  // namespace sonomorph::cli
