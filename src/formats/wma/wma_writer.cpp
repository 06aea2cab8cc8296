/*
 * Encodes 16-bit interleaved PCM into a WMA file. The constructor checks the chosen table format
 * against the negotiated PCM and opens an EncoderOutput with a WMA encoder and the ASF muxer.
 * write buffers bytes in pending_ and encodes every whole frame of frameSamples_ sample frames.
 * complete pads what is left with silence, drains the encoder and writes the trailer. writing_ is
 * set only after opening succeeds and is cleared at the start of complete, so a write after
 * complete throws.
 */
#include "formats/wma/wma_writer.h"

#include <algorithm>

namespace sonomorph {

bool wmaCodecsPresent() {
    // The static is initialised once, on the first call, and C++ makes that initialisation
    // thread-safe. The loop asks wmaEncoder for names from index 0 until it returns null, and a
    // single missing encoder makes the answer false.
    static const bool present = [] {
        if (!av_find_input_format("asf") || !av_guess_format("asf", nullptr, nullptr)) return false;
        for (int32_t codec = 0; const char* encoder = wmaEncoder(codec); ++codec)
            if (!avcodec_find_encoder_by_name(encoder)) return false;
        return true;
    }();
    return present;
}

std::unique_ptr<Twriter> WMAwriter::create(const std::string& path, const TConfig& config,
                                           const WaveFormatEx& format) {
    return std::make_unique<WMAwriter>(path, wmaTableEntry(config), format);
}

WMAwriter::WMAwriter(const std::string& path, const WMAFormatEntry& entry,
                     const WaveFormatEx& format)
    : fileName_(writerFileName(path, "wma")), format_(format) {
    if (!wmaCodecsPresent()) throw WriterError("Can not create ProfileManager");
    // No codec here has VBR formats.
    if (entry.vbr == 1) throw WriterError("Can not get CodecInfo2 Interface");
    const WMACodecFormat* chosen = wmaCodecFormat(entry.codecindex, entry.formatindex);
    if (!chosen) throw WriterError("Can not Get Codec Format Description");
    // The job negotiated its PCM from the table; a table rebuilt since then (another
    // codec picked meanwhile) would not match what arrives.
    if (static_cast<int32_t>(format.nSamplesPerSec) != chosen->rate ||
        format.nChannels != chosen->channels || format.wBitsPerSample != 16)
        throw WriterError("Can not set MediaType");

    av::EncoderSettings settings;
    settings.encoder = wmaEncoder(entry.codecindex);
    settings.muxer = "asf";
    settings.sampleRate = chosen->rate;
    settings.channels = chosen->channels;
    // The table gives kilobits, so for example 128 becomes 128000 bit/s.
    settings.bitRate = chosen->kbps * 1000;
    settings.streamId = 1;
    frame_.reset(av_frame_alloc());
    if (!frame_ || output_.open(fileName_, settings) != av::EncoderOpen::Ok)
        throw WriterError("Can not begin writing");
    const int frameSize = output_.codec().frame_size;
    // When the encoder reports no fixed frame size (0), frames of 2048 sample frames are used;
    // blockAlign_ is 4 for stereo.
    frameSamples_ = frameSize > 0 ? frameSize : 2048;
    blockAlign_ = chosen->channels * 2;
    writing_ = true;
}

bool WMAwriter::encodeFrame(int samples) {
    if (!output_.allocFrame(*frame_, frameSamples_)) return false;
    av::fillFromS16(*frame_, reinterpret_cast<const int16_t*>(pending_.data()), samples);
    // pts counts sample frames, matching the 1/sampleRate time base that EncoderOutput::open sets.
    // It advances a whole frame even for the short last one, because fillFromS16 pads that frame
    // with silence.
    frame_->pts = nextPts_;
    nextPts_ += frameSamples_;
    pending_.erase(pending_.begin(),
                   pending_.begin() + static_cast<ptrdiff_t>(samples) * blockAlign_);
    return output_.encode(frame_.get());
}

int32_t WMAwriter::write(const uint8_t* data, int32_t size) {
    const auto bytes = static_cast<size_t>(std::max(size, 0));
    // A negative size counts as 0. A size that is not whole sample frames (10001 bytes of stereo,
    // say) throws, as does any write after complete.
    if (!writing_ || bytes % blockAlign_ != 0) throw WriterError("Can not write sample");
    if (bytes > 0) pending_.insert(pending_.end(), data, data + bytes);
    // Example: stereo with 2048-sample frames gives frameBytes 8192, so a write of 10000 bytes
    // encodes one frame and leaves 1808 bytes pending.
    const size_t frameBytes = static_cast<size_t>(frameSamples_) * blockAlign_;
    while (pending_.size() >= frameBytes)
        if (!encodeFrame(frameSamples_)) throw WriterError("Can not write sample");
    // Time advances by the bytes handed in, not by the bytes encoded. At 44100 Hz with nBlockAlign
    // 4, 10000 bytes add 10000 / 176400 × 10^7 ≈ 566893 units.
    presentationTime_ += static_cast<double>(bytes) /
                         (static_cast<double>(format_.nSamplesPerSec) * format_.nBlockAlign) *
                         10000000.0;
    return 0;
}

void WMAwriter::complete() {
    if (!writing_) return;
    writing_ = false;
    bool done = true;
    // In the example above, the 1808 leftover bytes become one frame of 452 sample frames plus
    // silence. If that fails, the short-circuit skips the drain below.
    if (!pending_.empty()) done = encodeFrame(static_cast<int>(pending_.size() / blockAlign_));
    done = done && output_.encode(nullptr);
    // The trailer is written and the file closed even after a failure.
    done = output_.finish() && done;
    if (!done) throw WriterError("Can not end writing");
}

}  // namespace sonomorph
