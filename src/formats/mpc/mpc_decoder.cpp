#include "formats/mpc/mpc_decoder.h"

#include <algorithm>
#include <cmath>

#include "formats/reader.h"

namespace sonomorph {

MPCdecoder::MPCdecoder(const std::string& fileName) {
    if (mpc_reader_init_stdio(&reader_, fileName.c_str()) != MPC_STATUS_OK) return;
    readerOpen_ = true;
    demux_ = mpc_demux_init(&reader_);
    if (!demux_) return;
    mpc_demux_get_info(demux_, &info_);
    if (info_.channels < 1 || info_.channels > 2 || info_.sample_freq == 0) {
        mpc_demux_exit(demux_);
        demux_ = nullptr;
        return;
    }
    total_ = std::max<int64_t>(mpc_streaminfo_get_length_samples(&info_), 0);
    frame_.resize(MPC_DECODER_BUFFER_LENGTH);
}

MPCdecoder::~MPCdecoder() {
    // The demultiplexer reads through the reader: it goes first.
    if (demux_) mpc_demux_exit(demux_);
    if (readerOpen_) mpc_reader_exit_stdio(&reader_);
}

int32_t MPCdecoder::mpcReadSamples(uint8_t* buffer, int32_t capacity) {
    if (!demux_ || ended_) return 0;
    const int32_t channelCount = channels();
    const int32_t frameBytes = MPC_FRAME_LENGTH * channelCount * 2;
    int32_t written = 0;
    while (written + frameBytes <= capacity && delivered_ < total_) {
        mpc_frame_info frame{};
        frame.buffer = frame_.data();
        if (mpc_demux_decode(demux_, &frame) != MPC_STATUS_OK) {
            // Damage before the stated length is a failed file; some encoders leave a
            // tag or junk after the last frame, which the library reports the same way.
            ended_ = true;
            if (delivered_ < total_ - MPC_FRAME_LENGTH)
                throw ReaderError("The Musepack stream is damaged");
            break;
        }
        if (frame.bits == -1) {
            ended_ = true;
            break;
        }
        // A stream that keeps yielding empty frames is going nowhere.
        emptyFrames_ = frame.samples == 0 ? emptyFrames_ + 1 : 0;
        if (emptyFrames_ > kMaxEmptyFrames) throw ReaderError("The Musepack stream is damaged");
        const int64_t samples = std::min<int64_t>(frame.samples, total_ - delivered_);
        const size_t values = static_cast<size_t>(samples) * static_cast<size_t>(channelCount);
        uint8_t* out = buffer + written;
        for (size_t i = 0; i < values; ++i) {
            // The library's full scale is 1.0.
            const long v = std::lrint(frame_[i] * 32768.0f);
            const auto s =
                static_cast<uint16_t>(static_cast<int16_t>(std::clamp(v, -32768L, 32767L)));
            out[2 * i] = static_cast<uint8_t>(s & 0xFF);
            out[2 * i + 1] = static_cast<uint8_t>(s >> 8);
        }
        written += static_cast<int32_t>(values * 2);
        delivered_ += samples;
    }
    if (delivered_ >= total_) ended_ = true;
    return written;
}

}  // namespace sonomorph
