/*
 * Encodes interleaved 16-bit PCM to MP3 with libmp3lame and writes the bytes to a file the writer
 * owns. The constructor opens the file, checks the format and configures the encoder; write feeds
 * the input through in pieces of at most kPieceFrames frames so the fixed output buffer always has
 * room; complete flushes the encoder and then overwrites the start of the file with LAME's tag
 * frame. The file and the encoder are held by unique_ptrs with their own closers, so a throw from
 * the constructor still releases both.
 */
#include "formats/mp3/mp3_writer.h"

#include <lame/lame.h>

#include <algorithm>
#include <cstring>

namespace sonomorph {

namespace {

// Input is encoded in pieces so that any block size fits the output buffer; LAME's
// worst case for n samples per channel is 1.25 n + 7200 bytes.
constexpr int kPieceFrames = 32768;
// 32768 * 5 / 4 + 7200 = 48160 bytes, enough for the worst case of one full piece.
constexpr size_t kOutputBytes = kPieceFrames * 5 / 4 + 7200;

// One channel always gives MONO, whatever mp3mode says.
MPEG_mode channelMode(int channels, int mp3mode) {
    if (channels == 1) return MONO;
    switch (mp3mode) {
        case 2:
            return JOINT_STEREO;
        case 3:
            return DUAL_CHANNEL;
        default:
            return STEREO;  // "Same As Original" and "Stereo"
    }
}

}  // namespace

void MP3writer::LameCloser::operator()(lame_global_struct* encoder) const { lame_close(encoder); }

std::unique_ptr<Twriter> MP3writer::create(const std::string& path, const TConfig& config,
                                           const WaveFormatEx& format) {
    return std::make_unique<MP3writer>(path, config, format);
}

MP3writer::MP3writer(const std::string& path, const TConfig& config, const WaveFormatEx& format)
    : fileName_(writerFileName(path, "mp3")), channels_(format.nChannels) {
    file_.reset(std::fopen(fileName_.c_str(), "wb"));
    if (!file_) throw WriterError("Can not create output file");

    encoder_.reset(lame_init());
    // The format is checked after lame_init, so on a throw encoder_'s closer frees the instance
    // and file_'s closer closes the file.
    if (!encoder_ || format.wBitsPerSample != 16 || channels_ < 1 || channels_ > 2 ||
        format.nSamplesPerSec == 0)
        throw WriterError("Error opening encoding stream");
    lame_t lame = encoder_.get();
    // An out-of-range config value takes the nearest end of the table: -1 gives index 0.
    const auto index = static_cast<size_t>(
        std::clamp<int32_t>(config.mp3bitrate, 0, static_cast<int32_t>(kMP3Bitrates.size()) - 1));
    const int bitrate = kMP3Bitrates[index];

    lame_set_in_samplerate(lame, static_cast<int>(format.nSamplesPerSec));
    lame_set_num_channels(lame, channels_);
    lame_set_out_samplerate(lame, 0);  // the encoder picks the rate that suits the bitrate
    lame_set_mode(lame, channelMode(channels_, config.mp3mode));
    // In VBR mode the chosen bitrate is only the floor, and 320 kbit/s is the ceiling.
    if (config.mp3vbr) {
        lame_set_VBR(lame, vbr_default);
        lame_set_VBR_q(lame, 4);
        lame_set_VBR_min_bitrate_kbps(lame, bitrate);
        lame_set_VBR_max_bitrate_kbps(lame, 320);
    } else {
        lame_set_VBR(lame, vbr_off);
        lame_set_brate(lame, bitrate);
    }
    lame_set_extension(lame, config.mp3private ? 1 : 0);
    lame_set_original(lame, config.mp3original ? 1 : 0);
    lame_set_copyright(lame, config.mp3copyright ? 1 : 0);
    lame_set_error_protection(lame, config.mp3crc ? 1 : 0);
    // LAME writes a placeholder info frame first; complete later fills it in at offset 0.
    lame_set_bWriteVbrTag(lame, 1);
    lame_set_write_id3tag_automatic(lame, 0);  // tags are the tag transfer's job
    // Every setter above must run before this call, which fixes the parameters.
    if (lame_init_params(lame) < 0) throw WriterError("Error opening encoding stream");

    samples_.resize(static_cast<size_t>(kPieceFrames) * channels_);
    output_.resize(kOutputBytes);
}

MP3writer::~MP3writer() { finishQuietly(); }

void MP3writer::writeOut(const unsigned char* bytes, size_t count) {
    if (count > 0 && std::fwrite(bytes, 1, count, file_.get()) != count)
        throw WriterError("Data write error");
}

int32_t MP3writer::write(const uint8_t* data, int32_t size) {
    if (!file_ || !encoder_) throw WriterError("MP3 Encoder error");
    // Stereo gives 4 bytes a frame; any bytes past the last whole frame are not encoded.
    const size_t frameBytes = 2u * static_cast<size_t>(channels_);
    size_t frames = size > 0 ? static_cast<size_t>(size) / frameBytes : 0;
    int32_t produced = 0;
    while (frames > 0) {
        // For example, 100000 frames go through as 32768, 32768, 32768 and 1696.
        const int piece = static_cast<int>(std::min<size_t>(frames, kPieceFrames));
        std::memcpy(samples_.data(), data, static_cast<size_t>(piece) * frameBytes);
        // For mono the same buffer is passed as both left and right input.
        const int n =
            channels_ == 2
                ? lame_encode_buffer_interleaved(encoder_.get(), samples_.data(), piece,
                                                 output_.data(), static_cast<int>(output_.size()))
                : lame_encode_buffer(encoder_.get(), samples_.data(), samples_.data(), piece,
                                     output_.data(), static_cast<int>(output_.size()));
        if (n < 0) throw WriterError("MP3 Encoder error");
        writeOut(output_.data(), static_cast<size_t>(n));
        // This counts MP3 bytes, not input frames.
        produced += n;
        data += static_cast<size_t>(piece) * frameBytes;
        frames -= static_cast<size_t>(piece);
    }
    return produced;
}

// Flushes the last frames, then replaces the placeholder first frame with the finished
// info frame. A failed write or close is reported: a truncated file must not pass as
// done.
void MP3writer::complete() {
    // After a first call, file_ is empty, so a second call does nothing.
    if (!file_) return;
    bool ok = true;
    if (encoder_) {
        const int n =
            lame_encode_flush(encoder_.get(), output_.data(), static_cast<int>(output_.size()));
        if (n > 0)
            ok = std::fwrite(output_.data(), 1, static_cast<size_t>(n), file_.get()) ==
                 static_cast<size_t>(n);
        const size_t tag = lame_get_lametag_frame(encoder_.get(), output_.data(), output_.size());
        // A tag frame larger than the buffer is not written.
        if (ok && tag > 0 && tag <= output_.size()) {
            ok = std::fseek(file_.get(), 0, SEEK_SET) == 0 &&
                 std::fwrite(output_.data(), 1, tag, file_.get()) == tag;
        }
    }
    // release() hands over the handle so that the closer does not close it a second time; a failed
    // close also counts as a failure.
    if (std::fclose(file_.release()) != 0) ok = false;
    if (!ok) throw WriterError("Data write error");
}

}  // namespace sonomorph
