#include "formats/mpc/mpc_decoder.h"

#include <algorithm>
#include <cmath>

#include "formats/reader.h"

namespace sonomorph {

MPCdecoder::MPCdecoder(const std::string& fileName) {
    if (mpc_reader_init_stdio(&Reader, fileName.c_str()) != MPC_STATUS_OK) return;
    ReaderOpen = true;
    Demux = mpc_demux_init(&Reader);
    if (!Demux) return;
    mpc_demux_get_info(Demux, &Info);
    if (Info.channels < 1 || Info.channels > 2 || Info.sample_freq == 0) {
        mpc_demux_exit(Demux);
        Demux = nullptr;
        return;
    }
    Total = std::max<int64_t>(mpc_streaminfo_get_length_samples(&Info), 0);
    Frame.resize(MPC_DECODER_BUFFER_LENGTH);
}

MPCdecoder::~MPCdecoder() {
    // The demultiplexer reads through the reader: it goes first.
    if (Demux) mpc_demux_exit(Demux);
    if (ReaderOpen) mpc_reader_exit_stdio(&Reader);
}

int32_t MPCdecoder::MPCreadsamples(uint8_t* buffer, int32_t capacity) {
    if (!Demux || Ended) return 0;
    const int32_t channels = Channels();
    const int32_t frameBytes = MPC_FRAME_LENGTH * channels * 2;
    int32_t written = 0;
    while (written + frameBytes <= capacity && Delivered < Total) {
        mpc_frame_info frame{};
        frame.buffer = Frame.data();
        if (mpc_demux_decode(Demux, &frame) != MPC_STATUS_OK) {
            // Damage before the stated length is a failed file; some encoders leave a
            // tag or junk after the last frame, which the library reports the same way.
            Ended = true;
            if (Delivered < Total - MPC_FRAME_LENGTH)
                throw ReaderError("The Musepack stream is damaged");
            break;
        }
        if (frame.bits == -1) {
            Ended = true;
            break;
        }
        // A stream that keeps yielding empty frames is going nowhere.
        EmptyFrames = frame.samples == 0 ? EmptyFrames + 1 : 0;
        if (EmptyFrames > kMaxEmptyFrames) throw ReaderError("The Musepack stream is damaged");
        const int64_t samples = std::min<int64_t>(frame.samples, Total - Delivered);
        const size_t values = static_cast<size_t>(samples) * static_cast<size_t>(channels);
        uint8_t* out = buffer + written;
        for (size_t i = 0; i < values; ++i) {
            // The library's full scale is 1.0.
            const long v = std::lrint(Frame[i] * 32768.0f);
            const auto s =
                static_cast<uint16_t>(static_cast<int16_t>(std::clamp(v, -32768L, 32767L)));
            out[2 * i] = static_cast<uint8_t>(s & 0xFF);
            out[2 * i + 1] = static_cast<uint8_t>(s >> 8);
        }
        written += static_cast<int32_t>(values * 2);
        Delivered += samples;
    }
    if (Delivered >= Total) Ended = true;
    return written;
}

}  // namespace sonomorph
