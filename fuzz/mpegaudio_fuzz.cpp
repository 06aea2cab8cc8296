// The MPEG audio frame analyser (with the tags it owns) takes the input as a whole file.
// seeds: mp3 mp2 id3
#include "formats/mp3/mp3_info.h"
#include "fuzz/memfile.h"
#include "tags/tag_cascade.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace sonomorph;
    const fuzz::MemoryFile file(data, size);
    if (!file.ok()) return 0;
    TMPEGaudio mpeg;
    mpeg.readFromFile(file.path());
    fuzz::use(mpeg.duration() + mpeg.bitRate() + mpeg.sampleRate() + mpeg.channels());
    TagFrame tags;
    mpeg.getID3Tags(tags);
    fuzz::use(tags);
    return 0;
}
