// The update check's parsers of outside bytes: the version file, version texts, the
// version record of a program file, and package entry names.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "update/package.h"
#include "update/pad_file.h"
#include "update/version_info.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    using namespace sonomorph;

    const PadVersionInfo info = readPadFile(bytes);
    isNewer(info.programVersion, "5.0.1.0");
    isWebAddress(info.primaryDownloadUrl);

    const size_t split = bytes.find('\n');
    const std::string_view first = bytes.substr(0, split);
    const std::string_view second =
        split == std::string_view::npos ? std::string_view() : bytes.substr(split + 1);
    isNewer(first, second);
    safeEntryName(first);
    linkStaysInside(first, second);

    std::string section;
    findVersionSection(
        [&](uint64_t offset, void* out, size_t want) {
            if (offset > size || want > size - offset) return false;
            std::memcpy(out, data + offset, want);
            return true;
        },
        size, section);
    return 0;
}
