// libFuzzer entry point for the MP4 atom walk (analyser and item list) and the raw AAC
// analyser: the input bytes are the whole file.

#include <cstddef>
#include <cstdint>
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
    mp4.ReadFromFile(path);
    TagFrame tags;
    GetMP4Tags(mp4, tags);
    for (int i = 0; i < 10; ++i) mp4.Tag.GetItemText(i);
    {
        TagFileReader file(path);
        TAtomTree tree;
        tree.Walk(file);
        const int data = tree.Find({"moov", "udta", "meta", "ilst", "----", "data"});
        (void)tree.Payload(file, data);
    }
    TAACfile aac;
    aac.ReadFromFile(path);
    volatile double duration = aac.Duration() + aac.BitRate;
    (void)duration;

    return 0;
}
