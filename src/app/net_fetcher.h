#pragma once
// The desktop program's HTTP client: Qt Network, driven by a local event loop on the
// thread that calls it, so downloads run on worker threads without a window freezing.

#include "update/download.h"

namespace sonomorph {

/// One transfer per call; call from any thread with no event loop of its own running
/// the same manager (each call makes its own).
class TNetFetcher : public TFetcher {
  public:
    FetchResult fetch(const std::string& address, std::string_view userAgent, const Block& block,
                      const std::atomic<bool>* carryOn = nullptr,
                      const FetchLimits& limits = FetchLimits()) override;
};

}  // namespace sonomorph
