// The playlist parsers take any bytes; every entry they give is one non-empty line of
// the input that is no comment and no address.
// seeds: fuzz/seeds/playlist
#include <cstdlib>
#include <string_view>

#include "engine/intake.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace sonomorph;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const auto& e : m3uentries(text)) {
        if (e.empty() || e.front() == '#' || e.find('\n') != std::string::npos) std::abort();
        if (text.find(e) == std::string_view::npos) std::abort();
    }
    for (const auto& e : plsentries(text)) {
        if (e.empty() || e.find('\n') != std::string::npos || e.find("://") != std::string::npos)
            std::abort();
    }
    return 0;
}
