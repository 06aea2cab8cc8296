// The ID3v1 (and Lyrics3) reader takes the input as a whole file.
// seeds: mp3 id3 mp2 apev2
#include "fuzz/memfile.h"
#include "tags/id3v1.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace sonomorph;
    const fuzz::MemoryFile file(data, size);
    if (!file.ok()) return 0;
    TID3v1 tag;
    tag.readFromFile(file.path());
    fuzz::use(tag.genreName());
    return 0;
}
