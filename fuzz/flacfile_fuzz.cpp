// The FLAC analyser takes the input as a whole file: metadata blocks, comments, an ID3v2
// tag in front.
// seeds: flac
#include "formats/flac/flac_info.h"
#include "fuzz/memfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace sonomorph;
    const fuzz::MemoryFile file(data, size);
    if (!file.ok()) return 0;
    TFLACfile flac;
    flac.readFromFile(file.path());
    fuzz::use(flac.ratio() + flac.duration());
    TagFrame tags;
    getFLACTags(flac, tags);
    fuzz::use(tags);
    return 0;
}
