/*
 * Encodes mono 16-bit PCM to AMR. The constructor chooses narrow or wide band from the sample
 * rate, maps the configured bitrate index to the library's mode and writes the magic line. write
 * gathers bytes into 20 ms frames and encodes each as soon as it is full. complete pads and
 * encodes the remainder, releases the encoder and closes the file.
 */
#include "formats/amr/amr_writer.h"

#include <opencore-amrnb/interf_enc.h>
#include <vo-amrwbenc/enc_if.h>

#include <algorithm>
#include <cstring>

namespace sonomorph {

namespace {

constexpr size_t kNarrowFrameBytes = 320;  // 160 samples, 20 ms at 8000 Hz
constexpr size_t kWideFrameBytes = 640;    // 320 samples, 20 ms at 16000 Hz
constexpr size_t kOutputBytes = 61;        // the largest encoded frame, header byte included
constexpr char kNarrowMagic[] = "#!AMR\n";
constexpr char kWideMagic[] = "#!AMR-WB\n";

}  // namespace

std::unique_ptr<Twriter> AMRwriter::create(const std::string& path, const TConfig& config,
                                           const WaveFormatEx& format) {
    return std::make_unique<AMRwriter>(path, config, format);
}

AMRwriter::AMRwriter(const std::string& path, const TConfig& config, const WaveFormatEx& format)
    : fileName_(writerFileName(path, "amr")), wideBand_(format.nSamplesPerSec == 16000) {
    file_.reset(std::fopen(fileName_.c_str(), "wb"));
    if (!file_) throw WriterError("Can not create output file");
    if (format.nChannels != 1 || format.wBitsPerSample != 16 ||
        (format.nSamplesPerSec != 8000 && format.nSamplesPerSec != 16000))
        throw WriterError("AMR Encoder error");

    // The lists run from the highest bitrate down; the libraries number their modes
    // from the lowest up.
    if (wideBand_) {
        // With a list of n bitrates, index 0 (the highest) becomes mode n-1; an index past the end
        // is clamped to the last entry, the lowest rate, which is mode 0.
        const auto last = static_cast<int32_t>(kAMRWBBitrates.size()) - 1;
        const int32_t index = std::clamp(config.amrbitrate, 0, last);
        bitrateBps_ = kAMRWBBitrates[static_cast<size_t>(index)];
        mode_ = last - index;
        frameSize_ = kWideFrameBytes;
        encoder_ = {E_IF_init(), &E_IF_exit};
    } else {
        const auto last = static_cast<int32_t>(kAMRNBBitrates.size()) - 1;
        const int32_t index = std::clamp(config.amrbitrate, 0, last);
        bitrateBps_ = kAMRNBBitrates[static_cast<size_t>(index)];
        mode_ = last - index;
        frameSize_ = kNarrowFrameBytes;
        encoder_ = {Encoder_Interface_init(0), &Encoder_Interface_exit};
    }
    // Either init call may return null; the state and its matching exit call were set together, so
    // reset releases it through the right library.
    if (!encoder_) throw WriterError("AMR Encoder error");
    pending_.resize(frameSize_);
    speech_.resize(frameSize_ / 2);
    output_.resize(kOutputBytes);
    // The magic line goes out without the string's closing NUL, hence one byte less than sizeof.
    if (wideBand_)
        writeOut(kWideMagic, sizeof kWideMagic - 1);
    else
        writeOut(kNarrowMagic, sizeof kNarrowMagic - 1);
}

AMRwriter::~AMRwriter() { finishQuietly(); }

void AMRwriter::writeOut(const void* bytes, size_t count) {
    if (std::fwrite(bytes, 1, count, file_.get()) != count) throw WriterError("Data write error");
}

void AMRwriter::encodeFrame() {
    for (size_t i = 0; i < speech_.size(); ++i)
        speech_[i] = static_cast<int16_t>(pending_[2 * i] | (pending_[2 * i + 1] << 8));
    const int n = wideBand_
                      ? E_IF_encode(encoder_.get(), mode_, speech_.data(), output_.data(), 0)
                      : Encoder_Interface_Encode(encoder_.get(), static_cast<enum Mode>(mode_),
                                                 speech_.data(), output_.data(), 0);
    // A result of zero or less, or longer than the 61-byte buffer, counts as an encoder failure.
    if (n <= 0 || static_cast<size_t>(n) > output_.size()) throw WriterError("AMR Encoder error");
    writeOut(output_.data(), static_cast<size_t>(n));
    filled_ = 0;
}

int32_t AMRwriter::write(const uint8_t* data, int32_t size) {
    if (!file_ || !encoder_) throw WriterError("AMR Encoder error");
    size_t left = size > 0 ? static_cast<size_t>(size) : 0;
    while (left > 0) {
        // A block may end in the middle of a frame; the rest stays in pending_ with filled_
        // counting it. For example, 500 narrow-band bytes encode one 320-byte frame and leave 180
        // waiting.
        const size_t take = std::min(left, frameSize_ - filled_);
        std::memcpy(pending_.data() + filled_, data, take);
        filled_ += take;
        data += take;
        left -= take;
        if (filled_ == frameSize_) encodeFrame();
    }
    return -1;
}

void AMRwriter::complete() {
    if (!file_) return;
    // The last partial frame is heard too: silence fills it out. A failure leaves the
    // file and the encoder to their owners.
    if (filled_ > 0 && encoder_) {
        // With 100 bytes pending, bytes 100 to 319 are set to zero before the final encode.
        std::fill(pending_.begin() + static_cast<std::ptrdiff_t>(filled_), pending_.end(), 0);
        encodeFrame();
    }
    encoder_.reset();
    // release hands the file to fclose, so even when closing fails the pointer no longer owns it
    // and a later call returns at the first check.
    if (std::fclose(file_.release()) != 0) throw WriterError("Data write error");
}

}  // namespace sonomorph
