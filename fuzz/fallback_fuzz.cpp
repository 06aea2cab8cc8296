// The last-resort reader over FFmpeg's vetted demuxers and their decoders: the input as a
// whole file, decoded to the end with its tags and attached pictures read.
// seeds: ogg opus spx m4a flac caf
#include "formats/fallback/fallback_reader.h"
#include "fuzz/memfile.h"
#include "media/library_log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace sonomorph;
    quietLibraryLogs();
    const fuzz::MemoryFile file(data, size);
    if (!file.ok()) return 0;
    TFallbackReader reader(file.path());
    TagFrame tags;
    reader.getTags(tags);
    fuzz::use(tags);
    const uint8_t* block = nullptr;
    int32_t blockSize = 0;
    uint64_t sum = 0;
    while (reader.readBlock(block, blockSize) == 0)
        if (blockSize > 0) sum += block[blockSize - 1];
    fuzz::use(sum);
    fuzz::use(reader.getDamage());
    TPictureList pictures;
    readAttachedPictures(file.path(), pictures);
    fuzz::use(pictures);
    return 0;
}
