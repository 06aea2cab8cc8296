#include "formats/ogg/ogg_reader.h"

#include "platform/rounding.h"

namespace sonomorph {

namespace {

constexpr size_t kBufferSize = 65565;

}  // namespace

TOGGReader::TOGGReader(const std::string& fileName) : TBasicDecoder(fileName) {
    Analyser.ReadFromFile(fileName_);
    channels_ = Analyser.Channels;
    sampleRate_ = Analyser.SampleRate;
    bitsPerSample_ = 16;
    sampleType_ = kSampleS16;
    duration_ = wholeseconds(Analyser.Duration());
    formatName_ = "OGG VBR " + std::to_string(static_cast<uint16_t>(Analyser.BitRate())) + " Kb/s";
    if (Analyser.StreamKind != kOggVorbis) return;  // Opus, FLAC or Speex inside ".ogg"
    bool valid = vbDecOpen(Context, fileName_) == 0;
    buffer_.resize(kBufferSize);
    valid = valid && Analyser.FileSize != 0 && Analyser.Channels <= 2;
    // The decoder must deliver the layout the analyser reported.
    valid = valid && Context.channels == channels_ && Context.sampleRate == sampleRate_;
    valid_ = valid;
}

std::string TOGGReader::GetDamage() {
    if (!valid_) return {};
    std::string damage;
    if (Context.holes > 0)
        damage = std::to_string(Context.holes) +
                 (Context.holes == 1 ? " hole in the stream" : " holes in the stream");
    if (!Analyser.Ended)
        damage += (damage.empty() ? "" : "; ") + std::string("the stream has no end page");
    return damage;
}

int32_t TOGGReader::ReadBlock(const uint8_t*& block, int32_t& size) {
    int32_t produced = 0;
    const int32_t r =
        valid_ ? vbDecRead(Context, buffer_.data(), static_cast<int32_t>(buffer_.size()), produced)
               : 1;
    if (r == 0) {
        block = buffer_.data();
        size = produced;
    } else {
        block = nullptr;
        size = 0;
    }
    if (Context.total > 0)
        progress_ = roundhalfeven(static_cast<double>(Context.position) / Context.total * 100.0);
    return r == 0 ? 0 : 1;
}

}  // namespace sonomorph
