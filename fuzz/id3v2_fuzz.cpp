// The ID3v2 reader takes the input as a whole file: every version, unsynchronisation,
// compressed frames and genre references, and every frame the full map reads.
// seeds: id3 mp3 flac wav
#include "fuzz/memfile.h"
#include "tags/id3v2.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace sonomorph;
    const fuzz::MemoryFile file(data, size);
    if (!file.ok()) return 0;
    TID3v2 tag;
    tag.readFromFile(file.path());
    fuzz::use(tag.genre);
    for (const auto& entry : tag.tagMap.entries())
        for (const auto& value : entry.values) fuzz::use(value);
    return 0;
}
