// The Monkey's Audio analyser takes the input as a whole file: the header of every
// version and the tags it owns.
// seeds: ape
#include "formats/ape/ape_info.h"
#include "fuzz/memfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace sonomorph;
    const fuzz::MemoryFile file(data, size);
    if (!file.ok()) return 0;
    TMonkey ape;
    ape.readFromFile(file.path());
    fuzz::use(ape.duration());
    fuzz::use(ape.compressionName());
    return 0;
}
