/*
 * Encodes 16-bit PCM into an AAC-LC M4A file. The constructor checks the format and bit rate,
 * picks a channel layout, and opens the encoder and the muxer. write cuts the byte stream into
 * encoder frames and holds a partial frame in pending_. encode reorders surround channels, stamps
 * each frame with the samples sent so far, and tallies the samples the packets cover. complete
 * encodes the leftover, drains the encoder and closes the file, then writes the gapless item from
 * those counts, so it must follow the last write.
 */
#include "formats/aac/m4a_writer.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "formats/aac/mp4_info.h"
#include "formats/channel_layout.h"

namespace sonomorph {

namespace {

// The surround layouts of AAC's channel configurations that FFmpeg's encoder and decoder
// name alike: 3.0, 4.0, quad, 5.0, 5.1, 7.1.
constexpr std::array<uint32_t, 6> kAACLayouts{0x7, 0x107, 0x33, 0x37, 0x3F, 0x63F};

}  // namespace

// Table values are scaled by 1000; a negative or too large index gives 0, which the constructor
// refuses.
int32_t AACwriter::bitrateOf(int32_t index) {
    return index >= 0 && static_cast<size_t>(index) < kAACBitrates.size()
               ? kAACBitrates[static_cast<size_t>(index)] * 1000
               : 0;
}

std::unique_ptr<Twriter> AACwriter::create(const std::string& path, const TConfig& config,
                                           const WaveFormatEx& format) {
    return std::make_unique<AACwriter>(path, config, format);
}

// Worked: delay 1024, padding 448 and length 44100 give " 00000000 00000400 000001C0
// 000000000000AC44", followed by eight " 00000000" fields.
std::string iTunSMPB(uint32_t delay, uint32_t padding, uint64_t length) {
    char text[128];
    std::snprintf(text, sizeof text, " 00000000 %08" PRIX32 " %08" PRIX32 " %016" PRIX64, delay,
                  padding, length);
    std::string value = text;
    for (int i = 0; i < 8; ++i) value += " 00000000";
    return value;
}

AACwriter::AACwriter(const std::string& path, const TConfig& config, const WaveFormatEx& format)
    : fileName_(writerFileName(path, "m4a")), channels_(format.nChannels) {
    // Only 16-bit samples, rates from 1 to 48000 Hz and one to kMaxSurroundChannels channels pass;
    // each failure throws before any file is opened.
    if (format.wBitsPerSample != 16) throw WriterError("Unable to initialize the encoder");
    if (format.nSamplesPerSec == 0 || format.nSamplesPerSec > 48000)
        throw WriterError("Unable to set the sample rate");
    if (channels_ < 1 || channels_ > kMaxSurroundChannels)
        throw WriterError("Unable to set the channel mode");
    const int32_t bitrate = bitrateOf(config.aacbitrate);
    if (bitrate == 0) throw WriterError("Unable to set the bitrate");

    const auto rate = static_cast<int>(format.nSamplesPerSec);
    av::EncoderSettings settings;
    settings.encoder = "aac";
    settings.muxer = "ipod";
    settings.sampleRate = rate;
    settings.channels = channels_;
    if (channels_ > 2) {
        // A layout AAC has a channel configuration for; any other goes into a program
        // configuration element as it is.
        const auto source = speakersOf(effectiveChannelMask(format.channelMask, channels_));
        settings.channelMask = maskOf(source);
        // Layouts are tried in table order, and the first one the source speakers map onto wins.
        // An identity order leaves order_ empty, so encode copies nothing.
        for (uint32_t layout : kAACLayouts) {
            auto order = mapSpeakers(source, speakersOf(layout));
            if (order.empty()) continue;
            settings.channelMask = layout;
            if (!isIdentityOrder(order)) order_ = std::move(order);
            break;
        }
    }
    settings.bitRate = bitrate;
    settings.profile = FF_PROFILE_AAC_LOW;
    // The edit list is counted in the movie's time scale: at the sample rate it can name
    // the last sample exactly (the default of 1000 rounds to milliseconds).
    settings.muxerOptions = {{"movie_timescale", rate}};
    switch (output_.open(fileName_, settings)) {
        case av::EncoderOpen::Ok:
            break;
        case av::EncoderOpen::NoEncoder:
            throw WriterError("Unable to AAC open encoder");
        case av::EncoderOpen::EncoderRefused:
            throw WriterError("Unable to initialize the encoder");
        default:
            throw WriterError("Unable to create MP4 file");
    }
    // The encoder's samples per channel per packet, used both to cut the input and to count what
    // the packets cover.
    frameLength_ = output_.codec().frame_size;
    if (frameLength_ <= 0) throw WriterError("Unable to get the encoder info");
    frame_.reset(av_frame_alloc());
    if (!frame_) throw WriterError("Unable to initialize the encoder");
    // Room for one frame of interleaved 16-bit samples, which is the most pending_ ever holds.
    pending_.reserve(static_cast<size_t>(frameLength_) * channels_ * 2);
}

AACwriter::~AACwriter() { finishQuietly(); }

int32_t AACwriter::write(const uint8_t* data, int32_t size) {
    if (size <= 0) return 0;
    // Worked, stereo with 1024-sample frames: frameBytes is 4096. A 10000-byte call encodes two
    // frames and keeps 1808 bytes. A following 3000-byte call takes 2288 of them to finish that
    // frame and keeps the other 712.
    const size_t frameBytes = static_cast<size_t>(frameLength_) * channels_ * 2;
    int32_t written = 0;
    size_t at = 0;
    const size_t total = static_cast<size_t>(size);
    // Complete a frame begun by the last call, then encode straight from the block.
    if (!pending_.empty()) {
        const size_t take = std::min(frameBytes - pending_.size(), total);
        pending_.insert(pending_.end(), data, data + take);
        at = take;
        // Still short of a whole frame: the bytes stay held and this call reports 0 bytes written.
        if (pending_.size() < frameBytes) return 0;
        written += encode(reinterpret_cast<const int16_t*>(pending_.data()), frameLength_);
        pending_.clear();
    }
    std::vector<int16_t> aligned;
    for (; total - at >= frameBytes; at += frameBytes) {
        aligned.resize(frameBytes / 2);
        // Copying into an int16_t vector gives the encoder properly aligned samples, whatever the
        // alignment of data.
        std::memcpy(aligned.data(), data + at, frameBytes);
        written += encode(aligned.data(), frameLength_);
    }
    pending_.insert(pending_.end(), data + at, data + total);
    return written;
}

int32_t AACwriter::encode(const int16_t* pcm, int samples) {
    if (pcm) {
        if (!output_.allocFrame(*frame_, samples)) throw WriterError("Encoding failed");
        if (!order_.empty()) {
            ordered_.resize(static_cast<size_t>(samples) * static_cast<size_t>(channels_));
            reorderChannels(reinterpret_cast<const uint8_t*>(pcm),
                            reinterpret_cast<uint8_t*>(ordered_.data()),
                            static_cast<size_t>(samples), sizeof(int16_t), order_);
            pcm = ordered_.data();
        }
        av::fillFromS16(*frame_, pcm, samples);
        // pts counts the sample frames sent before this one, so 1024-sample frames are stamped 0,
        // 1024, 2048 and so on.
        frame_->pts = samplesIn_;
        samplesIn_ += samples;
    }
    int64_t bytes = 0, packets = 0;
    // A null frame asks the encoder to drain the packets it still holds.
    if (!output_.encode(pcm ? frame_.get() : nullptr, bytes, packets))
        throw WriterError("Encoding failed");
    // Every packet is counted as a full frame, so samplesOut_ takes in the encoder delay and the
    // padding of the last frame, which complete subtracts out.
    samplesOut_ += packets * frameLength_;
    return static_cast<int32_t>(bytes);
}

void AACwriter::complete() {
    if (!pending_.empty()) {
        // The leftover becomes one short final frame of whole sample frames; a leftover under one
        // sample frame encodes nothing.
        std::vector<int16_t> last(pending_.size() / 2);
        std::memcpy(last.data(), pending_.data(), last.size() * 2);
        const int samples = static_cast<int>(last.size() / static_cast<size_t>(channels_));
        pending_.clear();
        if (samples > 0) encode(last.data(), samples);
    }
    // The encoder is drained after the last samples, and the file is closed before its item list
    // is rewritten.
    encode(nullptr, 0);
    if (!output_.finish()) throw WriterError("Encoding failed");
    const auto delay = static_cast<uint32_t>(output_.codec().initial_padding);
    // Worked: 46080 sample frames out, delay 1024 and 44100 in give padding 46080 − 1024 − 44100 =
    // 956; a negative result is written as 0.
    const int64_t padding = samplesOut_ - delay - samplesIn_;
    const MP4ItemChange gapless{
        "----", "iTunSMPB",
        mp4TextData(iTunSMPB(delay, padding > 0 ? static_cast<uint32_t>(padding) : 0,
                             static_cast<uint64_t>(samplesIn_)))};
    // The gapless item goes into the finished file through a rewrite of its item list, and any
    // failure there throws.
    if (!updateMP4Items(fileName_, {gapless})) throw WriterError("Encoding failed");
}

}  // namespace sonomorph
