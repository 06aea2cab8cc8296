// The Ogg Opus analyser takes the input as a whole file.
// seeds: opus ogg
#include "formats/opus/opus_info.h"
#include "fuzz/memfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace sonomorph;
    const fuzz::MemoryFile file(data, size);
    if (!file.ok()) return 0;
    TOggOpus opus;
    opus.readFromFile(file.path());
    TagFrame tags;
    getOpusTags(opus, tags);
    fuzz::use(tags);
    return 0;
}
