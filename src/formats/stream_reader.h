#pragma once
// The family of readers that decode through a stream channel. The members differ in a
// few facts (the PCM they take, where the PCM layout and the duration
// come from, a fixed format text) and, where they have an analyser, in a constructor
// that takes format text, duration, validity and tags from it.

#include <memory>
#include <string>
#include <string_view>

#include "formats/reader.h"
#include "formats/stream_channel.h"

namespace sonomorph {

/// What sets one member of the family apart from the others.
struct BassReaderFacts {
    /// 32-bit float for members that deliver it (WavPack, TTA, OptimFROG), else 16-bit.
    StreamSamples samples = StreamSamples::S16;
    /// Channels and rate as the channel reports them; otherwise the member sets them.
    bool layoutFromStream = true;
    /// Whole seconds from the channel's byte length; otherwise the member sets it.
    bool durationFromStream = true;
    /// Format text of members without an analyser ("ADX ", ...).
    std::string_view formatName;
};

/// The shared shape: owns the channel, answers the layout, hands out blocks of at most
/// 32768 bytes and the progress. Constructed on the main thread, then used by one
/// thread at a time. A file the channel cannot open gives a reader that ends at once.
class TBassReader : public TBasicDecoder {
  public:
    static constexpr int32_t kBufferBytes = 524288;
    static constexpr size_t kBlockBytes = 32768;

    int32_t ReadBlock(const uint8_t*& block, int32_t& size) override;
    int32_t GetProgress() override { return Progress; }
    /// The channel's exact length, worked out when it was opened: a file cut while it
    /// is read ends short of it.
    int64_t GetStatedFrames() override { return StreamFrames; }
    int64_t GetPresentFrames() override { return StreamFrames; }
    /// What the decoder refused; for a channel that could not open, why.
    std::string GetDamage() override;

    /// Decoder-manager factory of a member `Reader`.
    template <class Reader>
    static std::unique_ptr<TDecoder> CreateForFile(const std::string& fileName) {
        return std::make_unique<Reader>(fileName);
    }

  protected:
    TBassReader(const std::string& fileName, const BassReaderFacts& facts);

    /// For members whose analyser measures the file (WavPack, TTA, OptimFROG): the
    /// format text `name` + " " + the bit rate in whole kbit/s + " Kb/s", the duration
    /// to the nearest second, and validity: the analyser found its header and the
    /// stream has at most two channels.
    void takeAnalyserFacts(std::string_view name, double bitRate, double duration, bool found);

    /// The channel's view of the layout, for members whose analyser may disagree with
    /// the PCM actually delivered. False when the channel is not open.
    bool streamLayout(int32_t& channels, int32_t& sampleRate) const;
    /// Whether the channel opened the file.
    bool streamOpen() const { return Channel.isOpen(); }

    std::string FileName;

    /// Frames of the decoded stream; -1 when it is not open.
    int64_t StreamFrames = -1;

  private:
    std::unique_ptr<uint8_t[]> Buffer;
    StreamChannel Channel;
    uint64_t ByteLength = 0;
    int64_t Decoded = 0;
    float Factor = 0;
    int32_t Progress = 0;
};

}  // namespace sonomorph
