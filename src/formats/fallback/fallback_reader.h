#pragma once
// The last resort among the readers: a local file whose audio one of a vetted list of
// FFmpeg's demuxers finds and an FFmpeg decoder decodes (AC-3, DTS, DSD, TAK, Shorten,
// ALAC and ALS in MP4, fragmented MP4, FLAC in Ogg, Matroska, free-format MP3, ...),
// through the media layer.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "formats/reader.h"
#include "media/ffmpeg.h"
#include "tags/picture.h"

namespace sonomorph {

/// FFmpeg's demuxers the fallback opens files with, as its comma-separated list: audio
/// containers and raw audio streams only. No playlist, concatenation, network, image or
/// subtitle demuxer is among them, so a file can never make FFmpeg open anything else.
inline constexpr std::string_view kFallbackDemuxers =
    "aac,ac3,aiff,amr,ape,asf,au,caf,dsf,dts,dtshd,eac3,flac,iff,matroska,mlp,mov,mp3,mpc,"
    "mpc8,ogg,shn,tak,truehd,tta,w64,wav,wv";

/// Delivers PCM in WAVE channel order: 8, 16, 24 or 32-bit integer as the decoder gives
/// it, 32-bit float from decoders that give floating point.
class TFallbackReader : public TBasicDecoder {
  public:
    explicit TFallbackReader(const std::string& fileName);

    /// A reader for a file that the reader of its name refused, when the fallback
    /// decodes it without a refused packet; null otherwise.
    static std::unique_ptr<TDecoder> createForRefused(const std::string& fileName);

    int32_t readBlock(const uint8_t*& block, int32_t& size) override;
    void getTags(TagFrame& tags) override { tags = tags_; }
    int64_t getStatedFrames() override { return statedFrames_; }
    /// The packets and frames the decoder refused and skipped.
    std::string getDamage() override { return decodingerrors(rejected_); }
    uint32_t getChannelMask() override { return channelMask_; }

  private:
    bool open();
    void readTags();
    /// The stream's length by decoding it once more, for streams that state none.
    int64_t countFrames() const;
    /// The PCM of the next decoded frame(s) into buffer_; false at the end.
    bool decodeNext();
    /// Appends the PCM of `frame` to buffer_ in the delivered layout.
    bool convert(const AVFrame& frame);

    av::AudioDecoding decoding_;
    av::SwrPtr resampler_;
    av::ChannelLayout resamplerInput_;
    int resamplerFormat_ = -1;
    int resamplerRate_ = 0;
    av::ChannelLayout outLayout_;
    AVSampleFormat outFormat_ = AV_SAMPLE_FMT_NONE;
    std::vector<uint8_t> wide_;  // 32-bit samples before 24-bit packing
    bool primed_ = false;        // buffer_ holds the first frame, decoded while opening
    bool ended_ = false;
    int64_t statedFrames_ = -1;
    uint64_t rejected_ = 0;
    uint32_t channelMask_ = 0;
    TagFrame tags_;
};

/// The pictures attached to a file the fallback opens (cover art of Matroska, DSF and
/// the like); none for a file it cannot open.
void readAttachedPictures(const std::string& fileName, TPictureList& pictures);

}  // namespace sonomorph
