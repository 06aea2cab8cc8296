// A naming pattern and the tags it is filled from come from users and from files: the
// path it gives must stay below the output folder, in safe names, whatever they hold.
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "engine/name_pattern.h"

namespace {

// The input's parts between NUL bytes: the pattern, then field names and values in turn,
// the last part the extension.
std::vector<std::string> parts(const uint8_t* data, size_t size) {
    std::vector<std::string> out(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0)
            out.emplace_back();
        else
            out.back() += static_cast<char>(data[i]);
    }
    return out;
}

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace sonomorph;
    if (size > 4096) return 0;
    const std::vector<std::string> p = parts(data, size);
    NameValues values;
    for (size_t i = 1; i + 1 < p.size(); i += 2) values.tags.add(p[i], p[i + 1]);
    values.filename = p.size() > 2 ? p[2] : std::string();
    values.folder = p.size() > 1 ? p[1] : std::string();
    values.ext = p.size() > 1 ? p.back() : std::string("flac");
    const bool safenames = size > 0 && (data[0] & 1) != 0;
    const std::string& pattern = p[0];
    (void)namepatternerror(pattern);

    const std::string path = expandnamepattern(pattern, values, safenames);
    check(!path.empty() && path.front() != '/' && path.back() != '/');
    check(path.find('\0') == std::string::npos);
    size_t start = 0;
    while (start <= path.size()) {
        const size_t slash = std::min(path.find('/', start), path.size());
        const std::string_view name(path.data() + start, slash - start);
        check(!name.empty() && name.size() <= kSegmentMax);
        check(name.front() != '.' && name != "..");
        for (const char c : name) {
            check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
            if (safenames) check(std::string_view("<>:\"\\|?*").find(c) == std::string_view::npos);
        }
        start = slash + 1;
    }
    check(insidefolder("/out/", "/out/" + path));
    return 0;
}
