#include "formats/writer.h"

namespace sonomorph {

void Twriter::finish() {
    if (finished_) return;
    finished_ = true;
    complete();
}

void Twriter::finishQuietly() noexcept {
    try {
        finish();
    } catch (...) {
        // Destruction must not throw; the job calls Finish itself when it cares.
    }
}

std::string writerFileName(std::string_view path, std::string_view extension) {
    const auto slash = path.find_last_of('/');
    const auto nameStart = slash == std::string_view::npos ? 0 : slash + 1;
    const auto dot = path.find_last_of('.');
    std::string result(path);
    if (dot != std::string_view::npos && dot >= nameStart) result.resize(dot);
    result += '.';
    result += extension;
    return result;
}

}  // namespace sonomorph
