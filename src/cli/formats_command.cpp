// sonomorph-cli formats: what the program reads and writes.
#include <cstdio>
#include <string>

#include "cli/commands.h"
#include "formats/output_table.h"
#include "formats/reader_table.h"
#include "platform/config.h"

namespace sonomorph::cli {

int formatsCommand(const Args& args) {
    if (!args.empty()) return usageError("usage: formats");
    TDecManager manager;
    manager.registerReaders();
    std::string out = manager.buildFilter() + "\n";
    int order = 1;
    for (const auto& cls : manager.classes()) {
        out += "reader " + std::to_string(order++) + " " + std::string(cls.className) + " " +
               cls.getExtensions() + "\n";
    }
    int index = 0;
    for (const auto& writer : outputFormatTable()) {
        out += "writer " + std::to_string(index++) + " " + std::string(writer.className) + " " +
               std::string(writer.extension) + "\n";
    }
    // The Windows Media codecs and, for each, its formats and their table entries.
    try {
        const CodecFormatLists& wma = *outputFormatTable()[kFormatWMA].codecFormats;
        TConfig config;
        const auto codecs = wma.codecs(config);
        if (codecs.empty()) out += "wma: Windows Media Format Runtime not installed!\n";
        for (size_t codec = 0; codec < codecs.size(); ++codec) {
            out += "wmacodec " + std::to_string(codec) + " " + codecs[codec] + "\n";
            const auto descriptions = wma.formats(static_cast<int32_t>(codec));
            const auto table = wma.facts();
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
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}

}  // namespace sonomorph::cli
