// The wave stream takes the input as a whole file: the RIFF/RF64 structure, then the
// sample data through the wave codec layer (ADPCM kinds, A-law, mu-law, GSM, MPEG).
// seeds: wav
#include "formats/wav/wave_stream.h"
#include "fuzz/memfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace sonomorph;
    const fuzz::MemoryFile file(data, size);
    if (!file.ok()) return 0;
    try {
        TFileWaveStream stream(file.path());
        TPCMWaveReader reader(stream);
        uint8_t pcm[TPCMWaveReader::kDstSize];
        // Every source byte is consumed in at most this many reads.
        for (uint64_t reads = 0; reads <= size + 1; ++reads) {
            int32_t consumed = TPCMWaveReader::kDstSize;
            const int32_t produced = reader.readPCM(pcm, consumed);
            if (produced == 0 && consumed == 0) break;
        }
    } catch (const WaveError&) {
        // A clear refusal is the right answer to bad bytes.
    }
    return 0;
}
