// libFuzzer entry point for the analysers of the WavPack, TTA, OptimFROG and CD track
// readers: the input bytes are the whole file.

#include <cstddef>
#include <cstdint>
#include <string>

#include "formats/cda/cda_info.h"
#include "formats/ofr/ofr_info.h"
#include "formats/tta/tta_info.h"
#include "formats/wavpack/wavpack_info.h"
#include "fuzz/memfile.h"

using namespace sonomorph;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fuzz::MemoryFile input(data, size);
    if (!input.ok()) return 0;
    const std::string path = input.path();

    TagFrame tags;
    TWAVPackfile wv;
    wv.readFromFile(path);
    TTTA tta;
    tta.readFromFile(path);
    tta.getTags(tags);
    TOptimFrog ofr;
    ofr.readFromFile(path);
    ofr.getTags(tags);
    volatile double numbers = wv.duration() + wv.bitRate() + tta.duration() + tta.bitRate() +
                              ofr.duration() + static_cast<double>(ofr.bitRate());
    (void)numbers;
    TCDAtrack cda;
    cda.readFromFile(path);

    return 0;
}
