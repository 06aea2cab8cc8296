/*
 * Lets a reader slot fail at once: every call throws ReaderError.
 */
#include "formats/unbuilt_reader.h"

namespace sonomorph {

std::unique_ptr<TDecoder> unbuiltReader(const std::string& fileName) {
    throw ReaderError("No decoder is available for " + fileName);
}

}  // namespace sonomorph
