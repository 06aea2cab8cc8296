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
    const int64_t present = reader.GetPresentFrames();
    return sourcedamage(present, present >= 0 ? reader.GetStatedFrames() : -1, 0,
                        reader.GetSampleRate(), reader.GetDamage());
}

std::string describeJson(const std::string& file, TDecoder* reader) {
    std::string out = "{\"file\":" + jsonString(file);
    // The name's own bytes, when the text above had to replace some of them.
    if (!validUtf8(file)) out += ",\"file_bytes\":" + jsonString(base64(file));
    if (!reader || !reader->IsValid()) {
        const std::string why = reader ? "" : ReaderRefusal(file);
        if (!why.empty()) out += ",\"reason\":" + jsonString(why);
        return out + ",\"valid\":false}\n";
    }
    TagFrame tags;
    reader->GetTags(tags);
    out += ",\"valid\":true";
    if (const std::string damage = damageOf(*reader); !damage.empty())
        out += ",\"damage\":" + jsonString(damage);
    out += ",\"format\":" + jsonString(reader->GetFormatName());
    out += ",\"duration\":" + std::to_string(reader->GetDuration());
    out += ",\"channels\":" + std::to_string(reader->GetChannels());
    out += ",\"samplerate\":" + std::to_string(reader->GetSampleRate());
    out += ",\"bits\":" + std::to_string(reader->GetBitsPerSample());
    out += ",\"sampletype\":" + std::to_string(reader->GetSampleType());
    out += ",\"tags\":{\"title\":" + jsonString(tags.Title) +
           ",\"artist\":" + jsonString(tags.Artist) + ",\"album\":" + jsonString(tags.Album) +
           ",\"track\":" + jsonString(tags.Track) + ",\"year\":" + jsonString(tags.Year) +
           ",\"genre\":" + jsonString(tags.Genre) + "}}\n";
    return out;
}

std::string describeText(const std::string& file, TDecoder* reader) {
    std::string out = escapeName(file) + "\n";
    if (!reader || !reader->IsValid()) {
        const std::string why = reader ? "" : ReaderRefusal(file);
        return out + "  valid:       no\n" + (why.empty() ? "" : "  reason:      " + why + "\n");
    }
    TagFrame tags;
    reader->GetTags(tags);
    out += "  valid:       yes\n";
    if (const std::string damage = damageOf(*reader); !damage.empty())
        out += "  damaged:     " + damage + "\n";
    out += "  format:      " + reader->GetFormatName() + "\n";
    out += "  duration:    " + formatduration(reader->GetDuration()) + " (" +
           std::to_string(reader->GetDuration()) + " s)\n";
    out += "  channels:    " + std::to_string(reader->GetChannels()) + "\n";
    out += "  sample rate: " + std::to_string(reader->GetSampleRate()) + " Hz\n";
    out += "  bits:        " + std::to_string(reader->GetBitsPerSample()) + "\n";
    out += "  sample type: " + std::to_string(reader->GetSampleType()) + "\n";
    const std::pair<const char*, const std::string*> fields[] = {
        {"title", &tags.Title}, {"artist", &tags.Artist}, {"album", &tags.Album},
        {"track", &tags.Track}, {"year", &tags.Year},     {"genre", &tags.Genre}};
    for (const auto& [name, value] : fields)
        out += std::string("  ") + name + ":" + std::string(12 - std::string(name).size(), ' ') +
               *value + "\n";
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
    manager.RegisterReaders();
    int exitCode = 0;
    for (const auto& file : files) {
        auto reader = manager.OpenDecoder(file);
        if (!reader || !reader->IsValid()) exitCode = 1;
        print(json ? describeJson(file, reader.get()) : describeText(file, reader.get()));
        std::fflush(stdout);
    }
    return exitCode;
}

}  // namespace sonomorph::cli
