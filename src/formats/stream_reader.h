#pragma once
// The family of readers that decode through a stream channel. The members differ in a
// few facts (the PCM they take, where the PCM layout and the duration come from, the
// format text): those that are nothing but their facts, and those whose analyser
// measures the file, are written here once; the rest add a few overrides.

#include <memory>
#include <string>
#include <string_view>

#include "formats/channel_layout.h"
#include "formats/reader.h"
#include "formats/stream_channel.h"
#include "platform/rounding.h"

namespace sonomorph {

/// What sets one member of the family apart from the others.
struct BassReaderFacts {
    /// 32-bit float for members that deliver it (WavPack, TTA, OptimFROG), else 16-bit.
    StreamSamples samples = StreamSamples::S16;
    /// Channels and rate as the channel reports them; otherwise the member sets them.
    bool layoutFromStream = true;
    /// Whole seconds from the channel's byte length; otherwise the member sets it.
    bool durationFromStream = true;
    /// The fixed format text ("ADX "), or for a member whose analyser measures the file
    /// the name before its bit rate ("WavPack").
    std::string_view formatName = {};
};

/// The shared shape: owns the channel, answers the layout, hands out blocks of at most
/// 32768 bytes and the progress. Constructed on the main thread, then used by one
/// thread at a time. A file the channel cannot open gives a reader that ends at once.
class TBassReader : public TBasicDecoder {
  public:
    static constexpr int32_t kBufferBytes = 524288;
    static constexpr size_t kBlockBytes = 32768;

    int32_t readBlock(const uint8_t*& block, int32_t& size) override;
    /// The channel's exact length, worked out when it was opened: a file cut while it
    /// is read ends short of it.
    int64_t getStatedFrames() override { return streamFrames_; }
    int64_t getPresentFrames() override { return streamFrames_; }
    /// What the decoder refused; for a channel that could not open, why.
    std::string getDamage() override;
    uint32_t getChannelMask() override { return channel_.channelMask(); }
    /// A decoder that cannot be had at all (its plug-in is missing) refuses the file.
    std::string getRefusal() override;

  protected:
    TBassReader(const std::string& fileName, const BassReaderFacts& facts);

    /// Whole seconds of the decoded stream, cut to the second below; 0 when it is not open.
    int32_t streamDuration() const;

    /// The channel's view of the layout, for members whose analyser may disagree with
    /// the PCM actually delivered. False when the channel is not open.
    bool streamLayout(int32_t& channels, int32_t& sampleRate) const;
    /// Whether the channel opened the file.
    bool streamOpen() const { return channel_.isOpen(); }

    /// Frames of the decoded stream; -1 when it is not open.
    int64_t streamFrames_ = -1;

  private:
    StreamChannel channel_;
    uint64_t byteLength_ = 0;
    int64_t decoded_ = 0;
    float factor_ = 0;
};

/// A member that is nothing but its facts: no analyser, no tag source.
template <const BassReaderFacts& Facts>
class TPlainBassReader final : public TBassReader {
  public:
    explicit TPlainBassReader(const std::string& fileName) : TBassReader(fileName, Facts) {}
};

/// A member whose analyser measures the file: the format text is the facts' name, " ",
/// the analyser's bit rate in whole kbit/s and " Kb/s"; the duration is the analyser's to
/// the nearest second; the reader is valid when the analyser found its header and the
/// stream has at most kMaxSurroundChannels channels; the tags are the analyser's.
template <class Analyser, const BassReaderFacts& Facts>
class TMeasuredBassReader : public TBassReader {
  public:
    explicit TMeasuredBassReader(const std::string& fileName) : TBassReader(fileName, Facts) {
        analyser_.readFromFile(fileName);
        const double bitRate = static_cast<double>(analyser_.bitRate());
        formatName_ =
            std::string(Facts.formatName) + " " + std::to_string(roundhalfeven(bitRate)) + " Kb/s";
        duration_ = wholeseconds(analyser_.duration());
        valid_ = headerFound() && channels_ <= kMaxSurroundChannels;
    }
    void getTags(TagFrame& tags) override { analyser_.getTags(tags); }

  protected:
    bool headerFound() const { return analyser_.fileSize != 0; }

    Analyser analyser_;
};

}  // namespace sonomorph
