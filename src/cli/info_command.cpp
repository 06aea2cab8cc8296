// sonomorph-cli info: what a reader tells about each file.
#include <cstdio>
#include <string>

#include "cli/commands.h"
#include "cli/escape.h"
#include "cli/json.h"
#include "engine/conversion.h"
#include "engine/intake.h"
#include "formats/reader_table.h"

namespace sonomorph::cli {

namespace {

void print(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

// What the reader can tell of damage without decoding: a header that states more than the
// file holds, a missing end, a file its decoder cannot open.
std::string damageOf(TDecoder& reader) {
    const int64_t present = reader.getPresentFrames();
    return sourcedamage(present, present >= 0 ? reader.getStatedFrames() : -1, 0,
                        reader.getSampleRate(), reader.getDamage());
}

std::string describeJson(const std::string& file, TDecoder* reader) {
    std::string out = "{\"file\":" + jsonString(file);
    // The name's own bytes, when the text above had to replace some of them.
    if (!validUtf8(file)) out += ",\"file_bytes\":" + jsonString(base64(file));
    if (!reader || !reader->isValid()) {
        const std::string why = reader ? "" : readerRefusal(file);
        if (!why.empty()) out += ",\"reason\":" + jsonString(why);
        return out + ",\"valid\":false}\n";
    }
    TagFrame tags;
    reader->getTags(tags);
    out += ",\"valid\":true";
    if (const std::string damage = damageOf(*reader); !damage.empty())
        out += ",\"damage\":" + jsonString(damage);
    out += ",\"format\":" + jsonString(reader->getFormatName());
    out += ",\"duration\":" + std::to_string(reader->getDuration());
    out += ",\"channels\":" + std::to_string(reader->getChannels());
    out += ",\"samplerate\":" + std::to_string(reader->getSampleRate());
    out += ",\"bits\":" + std::to_string(reader->getBitsPerSample());
    out += ",\"sampletype\":" + std::to_string(reader->getSampleType());
    out += ",\"tags\":{\"title\":" + jsonString(tags.title) +
           ",\"artist\":" + jsonString(tags.artist) + ",\"album\":" + jsonString(tags.album) +
           ",\"track\":" + jsonString(tags.track) + ",\"year\":" + jsonString(tags.year) +
           ",\"genre\":" + jsonString(tags.genre) + "}";
    out += ",\"fields\":{";
    bool firstField = true;
    for (const auto& entry : tags.fields.entries()) {
        out += (firstField ? "" : ",") + jsonString(entry.key) + ":[";
        firstField = false;
        for (size_t i = 0; i < entry.values.size(); ++i)
            out += (i ? "," : "") + jsonString(entry.values[i]);
        out += "]";
    }
    return out + "}}\n";
}

std::string describeText(const std::string& file, TDecoder* reader) {
    std::string out = escapeName(file) + "\n";
    if (!reader || !reader->isValid()) {
        const std::string why = reader ? "" : readerRefusal(file);
        return out + "  valid:       no\n" + (why.empty() ? "" : "  reason:      " + why + "\n");
    }
    TagFrame tags;
    reader->getTags(tags);
    out += "  valid:       yes\n";
    if (const std::string damage = damageOf(*reader); !damage.empty())
        out += "  damaged:     " + damage + "\n";
    out += "  format:      " + reader->getFormatName() + "\n";
    out += "  duration:    " + formatduration(reader->getDuration()) + " (" +
           std::to_string(reader->getDuration()) + " s)\n";
    out += "  channels:    " + std::to_string(reader->getChannels()) + "\n";
    out += "  sample rate: " + std::to_string(reader->getSampleRate()) + " Hz\n";
    out += "  bits:        " + std::to_string(reader->getBitsPerSample()) + "\n";
    out += "  sample type: " + std::to_string(reader->getSampleType()) + "\n";
    const std::pair<const char*, const std::string*> fields[] = {
        {"title", &tags.title}, {"artist", &tags.artist}, {"album", &tags.album},
        {"track", &tags.track}, {"year", &tags.year},     {"genre", &tags.genre}};
    for (const auto& [name, value] : fields)
        out += std::string("  ") + name + ":" + std::string(12 - std::string(name).size(), ' ') +
               *value + "\n";
    // Every field, one value a line; a value that holds line breaks is escaped.
    for (const auto& entry : tags.fields.entries())
        for (const auto& value : entry.values)
            out += "  field:       " + escapeName(entry.key) + " = " + escapeName(value) + "\n";
    return out;
}

}  // namespace

int infoCommand(const Args& args) {
    bool json = false;
    std::vector<std::string> files;
    bool optionsDone = false;
    for (const auto& a : args) {
        if (!optionsDone && a == "--json") {
            json = true;
        } else if (!optionsDone && a == "--") {
            optionsDone = true;
        } else if (!optionsDone && a.size() > 1 && a[0] == '-') {
            return usageError("info: unknown option '" + a + "'");
        } else {
            files.push_back(a);
        }
    }
    if (files.empty()) return usageError("usage: info [--json] FILE...");

    TDecManager manager;
    manager.registerReaders();
    int exitCode = 0;
    for (const auto& file : files) {
        auto reader = manager.openDecoder(file);
        if (!reader || !reader->isValid()) exitCode = 1;
        print(json ? describeJson(file, reader.get()) : describeText(file, reader.get()));
        std::fflush(stdout);
    }
    return exitCode;
}

}  // namespace sonomorph::cli
