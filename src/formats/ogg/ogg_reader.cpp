#include "formats/ogg/ogg_reader.h"

#include <cmath>

#include "platform/rounding.h"

namespace sonomorph {

namespace {

constexpr size_t kBufferSize = 65565;

}  // namespace

std::unique_ptr<TDecoder> TOGGReader::CreateForFile(const std::string& fileName) {
    return std::make_unique<TOGGReader>(fileName);
}

TOGGReader::TOGGReader(const std::string& fileName) : FileName(fileName) {
    Analyser.ReadFromFile(FileName);
    channels_ = Analyser.Channels;
    sampleRate_ = Analyser.SampleRate;
    bitsPerSample_ = 16;
    sampleType_ = kSampleS16;
    duration_ = wholeseconds(Analyser.Duration());
    formatName_ = "OGG VBR " + std::to_string(static_cast<uint16_t>(Analyser.BitRate())) + " Kb/s";
    if (Analyser.StreamKind != kOggVorbis) return;  // Opus, FLAC or Speex inside ".ogg"
    bool valid = vbDecOpen(Context, FileName) == 0;
    Buffer.resize(kBufferSize);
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
    const int32_t r =
        valid_ ? vbDecRead(Context, Buffer.data(), static_cast<int32_t>(Buffer.size()), Produced)
               : 1;
    if (r == 0) {
        block = Buffer.data();
        size = Produced;
    } else {
        block = nullptr;
        size = 0;
    }
    if (Context.total > 0)
        Progress = roundhalfeven(static_cast<double>(Context.position) / Context.total * 100.0);
    return r == 0 ? 0 : 1;
}

}  // namespace sonomorph
