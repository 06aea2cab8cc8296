// libFuzzer entry point for the MP4 atom walk (analyser, item list and its map of fields)
// and the raw AAC analyser: the input bytes are the whole file.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "formats/aac/aac_info.h"
#include "formats/aac/mp4_info.h"
#include "fuzz/memfile.h"
#include "tags/mp4_atoms.h"
#include "tags/tag_file.h"

using namespace sonomorph;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fuzz::MemoryFile input(data, size);
    if (!input.ok()) return 0;
    const std::string path = input.path();

    TAudioMP4 mp4;
    mp4.readFromFile(path);
    TagFrame tags;
    getMP4Tags(mp4, tags);
    for (int i = 0; i < 10; ++i) mp4.tag.getItemText(i);
    // Every field the item list gives has a name and values, none empty.
    for (const auto& entry : tags.fields.entries()) {
        if (entry.key.empty() || entry.values.empty() || describesFile(entry.key)) std::abort();
        for (const auto& value : entry.values)
            if (value.empty()) std::abort();
    }
    {
        TagFileReader file(path);
        TAtomTree tree;
        tree.walk(file);
        const int data = tree.find({"moov", "udta", "meta", "ilst", "----", "data"});
        (void)tree.payload(file, data);
    }
    TAACfile aac;
    aac.readFromFile(path);
    volatile double duration = aac.duration() + aac.bitRate;
    (void)duration;

    return 0;
}
