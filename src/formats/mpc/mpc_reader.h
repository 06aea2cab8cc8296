#pragma once
// TMPCReader: Musepack sources (stream versions 7 and 8 decode; older ones are listed
// from their header but the library cannot decode them).

#include <memory>
#include <string>
#include <vector>

#include "formats/mpc/mpc_decoder.h"
#include "formats/mpc/mpc_info.h"
#include "formats/reader.h"

namespace sonomorph {

/// Claims ".mpc", ".mpp" and ".mp+". Validity, rate, length, format text and tags come
/// from the file's own header (TMPEGplus); the channel count from the decoder. Each
/// reader has its own decoder, so two may be open at once.
class TMPCReader : public TBasicDecoder {
  public:
    explicit TMPCReader(const std::string& fileName);

    /// Whole decoded frames of 16-bit PCM; throws ReaderError on a damaged stream.
    int32_t readBlock(const uint8_t*& block, int32_t& size) override;
    /// ID3v1, then ID3v2; the frame is left as it was when the file has neither.
    void getTags(TagFrame& tags) override;

  private:
    TMPEGplus analyser_;
    MPCdecoder decoder_;
    int64_t position_ = 0;  // bytes delivered
};

}  // namespace sonomorph
