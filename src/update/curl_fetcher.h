#pragma once
// The HTTP client of the CLI and the tests: libcurl, http and https only.

#include "update/download.h"

namespace sonomorph {

/// Stateless; one transfer per call, any thread.
class TCurlFetcher : public TFetcher {
  public:
    FetchResult fetch(const std::string& address, std::string_view userAgent, const Block& block,
                      const std::atomic<bool>* carryOn = nullptr,
                      const FetchLimits& limits = FetchLimits()) override;
};

}  // namespace sonomorph
