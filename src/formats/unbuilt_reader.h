#pragma once
#include <memory>
#include <string>

#include "formats/reader.h"

namespace sonomorph {

/// Constructor of a reader whose decoding library is not part of this build: it fails
/// the way a missing codec library does, so the manager yields no reader.
std::unique_ptr<TDecoder> unbuiltReader(const std::string& fileName);

}  // namespace sonomorph
