#pragma once
// Reads a reader to its end, recording what the reader contract promises on the way.

#include <cstdint>
#include <vector>

#include "formats/reader.h"

namespace sonomorph::test {

struct Decoded {
    std::vector<uint8_t> pcm;
    int blocks = 0;
    bool progressMonotonic = true;
    int lastProgress = 0;
    bool endedCleanly = false;  // the last call gave status 1 and size 0
};

/// Pumps a reader to its end; a bound on the calls turns a hang into a failure.
inline Decoded readAll(TDecoder& reader) {
    Decoded d;
    for (int calls = 0; calls < 1'000'000; ++calls) {
        const uint8_t* block = nullptr;
        int32_t size = -1;
        const int32_t status = reader.readBlock(block, size);
        const int32_t progress = reader.getProgress();
        d.progressMonotonic = d.progressMonotonic && progress >= d.lastProgress && progress <= 100;
        d.lastProgress = progress;
        if (status != 0) {
            d.endedCleanly = status == 1 && size == 0;
            break;
        }
        d.pcm.insert(d.pcm.end(), block, block + size);
        ++d.blocks;
    }
    return d;
}

}  // namespace sonomorph::test
