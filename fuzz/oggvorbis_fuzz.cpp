// The Ogg Vorbis analyser takes the input as a whole file: pages, headers, comments.
// seeds: ogg
#include "formats/ogg/ogg_info.h"
#include "fuzz/memfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace sonomorph;
    const fuzz::MemoryFile file(data, size);
    if (!file.ok()) return 0;
    TOggVorbis ogg;
    ogg.readFromFile(file.path());
    fuzz::use(ogg.duration() + ogg.bitRate());
    TagFrame tags;
    getOggTags(ogg, tags);
    fuzz::use(tags);
    return 0;
}
