/*
 * Decodes Ogg Vorbis files to 16-bit interleaved PCM for the reader interface. The constructor
 * takes the format facts from the Ogg analyser, opens the Vorbis decoder and checks that the two
 * agree. readBlock then pulls one decoded block per call. For more than two channels the decoder
 * writes into decoded_ and the block is reordered into buffer_, so the caller always receives
 * buffer_. Progress and the stated length come from the decoder's position and total, in samples
 * per channel.
 */
#include "formats/ogg/ogg_reader.h"

#include "formats/channel_layout.h"
#include "platform/rounding.h"

namespace sonomorph {

namespace {

constexpr size_t kBufferSize = 65565;

}  // namespace

TOGGReader::TOGGReader(const std::string& fileName) : TBasicDecoder(fileName) {
    analyser_.readFromFile(fileName_);
    channels_ = analyser_.channels;
    sampleRate_ = analyser_.sampleRate;
    bitsPerSample_ = 16;
    sampleType_ = kSampleS16;
    duration_ = wholeseconds(analyser_.duration());
    formatName_ = "OGG VBR " + std::to_string(static_cast<uint16_t>(analyser_.bitRate())) + " Kb/s";
    // Other codecs keep the analyser's facts and tags but never open the decoder, so valid_ is not
    // set by this constructor.
    if (analyser_.streamKind != kOggVorbis) return;  // Opus, FLAC or Speex inside ".ogg"
    bool valid = vbDecOpen(context_, fileName_) == 0;
    buffer_.resize(kBufferSize);
    valid = valid && analyser_.fileSize != 0 && analyser_.channels <= kMaxSurroundChannels;
    if (channels_ > 2) {
        // Vorbis orders surround channels its own way (5.1: L C R RL RR LFE).
        const auto vorbis = vorbisSpeakers(channels_);
        mask_ = maskOf(vorbis);
        order_ = mapSpeakers(vorbis, speakersOf(mask_));
        decoded_.resize(kBufferSize);
    }
    // The decoder must deliver the layout the analyser reported.
    valid = valid && context_.channels == channels_ && context_.sampleRate == sampleRate_;
    valid_ = valid;
}

std::string TOGGReader::getDamage() {
    if (!valid_) return {};
    std::string damage;
    if (context_.holes > 0)
        damage = std::to_string(context_.holes) +
                 (context_.holes == 1 ? " hole in the stream" : " holes in the stream");
    if (!analyser_.ended)
        damage += (damage.empty() ? "" : "; ") + std::string("the stream has no end page");
    return damage;
}

int32_t TOGGReader::readBlock(const uint8_t*& block, int32_t& size) {
    int32_t produced = 0;
    const bool reorder = !order_.empty();
    std::vector<uint8_t>& target = reorder ? decoded_ : buffer_;
    const int32_t r =
        valid_ ? vbDecRead(context_, target.data(), static_cast<int32_t>(target.size()), produced)
               : 1;
    if (r == 0) {
        if (reorder) {
            // A frame takes 2 bytes times the channel count: 4608 bytes of 6 channels give 384
            // frames.
            const size_t frames = static_cast<size_t>(produced) / (2 * order_.size());
            reorderChannels(decoded_.data(), buffer_.data(), frames, 2, order_);
        }
        block = buffer_.data();
        size = produced;
    } else {
        block = nullptr;
        size = 0;
    }
    if (context_.total > 0)
        progress_ = roundhalfeven(static_cast<double>(context_.position) / context_.total * 100.0);
    return r == 0 ? 0 : 1;
}

}  // namespace sonomorph
