// The APE tag reader takes the input as a whole file; its map is turned into items again.
// seeds: apev2 mp3 ape mpc wv
#include "fuzz/memfile.h"
#include "tags/ape_tag.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace sonomorph;
    const fuzz::MemoryFile file(data, size);
    if (!file.ok()) return 0;
    TAPETag tag;
    tag.readFromFile(file.path());
    fuzz::use(tag.getField("Title"));
    TAPETag again;
    appendMapItems(again, tag.tagMap);
    fuzz::use(again.fields);
    return 0;
}
