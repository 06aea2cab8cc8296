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
    wv.ReadFromFile(path);
    TTTA tta;
    tta.ReadFromFile(path);
    tta.GetTags(tags);
    TOptimFrog ofr;
    ofr.ReadFromFile(path);
    ofr.GetTags(tags);
    volatile double numbers = wv.Duration() + wv.BitRate() + tta.Duration() + tta.BitRate() +
                              ofr.Duration() + static_cast<double>(ofr.BitRate());
    (void)numbers;
    TCDAtrack cda;
    cda.ReadFromFile(path);

    return 0;
}
