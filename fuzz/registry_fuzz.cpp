// The settings store parser takes any bytes; what it loads must be written back so
// that it loads again the same and clean.
// seeds: fuzz/seeds/registry
#include <cstdlib>
#include <string_view>

#include "platform/registry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace sonomorph;
    const RegData first =
        parseRegistry(std::string_view(reinterpret_cast<const char*>(data), size));
    const RegData second = parseRegistry(formatRegistry(first));
    if (second.damaged || !(second.keys == first.keys)) std::abort();
    return 0;
}
