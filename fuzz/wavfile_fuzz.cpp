// The WAV analyser takes the input as a whole file: RIFF, RF64 and the chunks before the
// data.
// seeds: wav
#include "formats/wav/wav_info.h"
#include "fuzz/memfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace sonomorph;
    const fuzz::MemoryFile file(data, size);
    if (!file.ok()) return 0;
    TWAVfile wav;
    wav.readFromFile(file.path());
    fuzz::use(wav.duration());
    fuzz::use(wav.formatName());
    return 0;
}
