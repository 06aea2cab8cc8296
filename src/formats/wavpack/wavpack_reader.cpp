#include "formats/wavpack/wavpack_reader.h"

namespace sonomorph {

TWVReader::TWVReader(const std::string& fileName) : TMeasuredBassReader(fileName) {
    // A file written without its length (streamed encoding) states none; the decoder
    // knows it.
    if (analyser_.samples == 0) duration_ = streamDuration();
}

}  // namespace sonomorph
