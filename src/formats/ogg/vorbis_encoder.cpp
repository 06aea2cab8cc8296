/*
 * Keeps one libvorbis encoding in a VorbisEncoder. vbEncOpen sets up the analysis, block and Ogg
 * stream, and packs the three header packets into pages held back in headers. vbEncWriteFloat
 * hands complete frames to the analysis and returns whatever pages are finished, with the headers
 * in front on the first call. vbEncClose marks the end of input and flushes the remaining pages.
 * Bytes of a frame split across calls wait in partial.
 */
#include "formats/ogg/vorbis_encoder.h"

#include <ogg/ogg.h>
#include <vorbis/codec.h>
#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cstring>
#include <random>

namespace sonomorph {

class VorbisEncoder {
  public:
    VorbisEncoder() {
        vorbis_info_init(&info);
        vorbis_comment_init(&comment);
    }
    // Clears only what vbEncOpen got as far as initialising, in reverse order, so an encoder from
    // a failed open can still be destroyed.
    ~VorbisEncoder() {
        if (streamReady) ogg_stream_clear(&stream);
        if (blockReady) vorbis_block_clear(&block);
        if (dspReady) vorbis_dsp_clear(&dsp);
        vorbis_comment_clear(&comment);
        vorbis_info_clear(&info);
    }
    VorbisEncoder(const VorbisEncoder&) = delete;
    VorbisEncoder& operator=(const VorbisEncoder&) = delete;

    // Moves every finished page into `out`; `flush` also emits a page not yet full.
    void takePages(std::vector<uint8_t>& out, bool flush) {
        ogg_page page;
        while ((flush ? ogg_stream_flush(&stream, &page) : ogg_stream_pageout(&stream, &page)) !=
               0) {
            out.insert(out.end(), page.header, page.header + page.header_len);
            out.insert(out.end(), page.body, page.body + page.body_len);
        }
    }

    // Encodes every block the analysis has ready.
    void drain(std::vector<uint8_t>& out) {
        ogg_packet packet;
        // Each block the analysis releases becomes packets once the bitrate stage passes them;
        // pages go out as soon as libogg fills one.
        while (vorbis_analysis_blockout(&dsp, &block) == 1) {
            vorbis_analysis(&block, nullptr);
            vorbis_bitrate_addblock(&block);
            while (vorbis_bitrate_flushpacket(&dsp, &packet) == 1) {
                ogg_stream_packetin(&stream, &packet);
                takePages(out, false);
            }
        }
    }

    // Hands `frames` interleaved frames to the analysis in pieces of `chunk` frames.
    void analyse(const uint8_t* samples, size_t frames, std::vector<uint8_t>& out) {
        const auto ch = static_cast<size_t>(info.channels);
        while (frames > 0) {
            const size_t n = std::min(frames, chunk);
            // The analysis buffer is planar, one float array per channel; memcpy copies each
            // 4-byte value, so input at any alignment can be read.
            float** buffer = vorbis_analysis_buffer(&dsp, static_cast<int>(n));
            for (size_t i = 0; i < n; ++i)
                for (size_t c = 0; c < ch; ++c)
                    std::memcpy(&buffer[c][i], samples + (i * ch + source(c)) * 4, 4);
            vorbis_analysis_wrote(&dsp, static_cast<int>(n));
            drain(out);
            samples += n * ch * 4;
            frames -= n;
        }
    }

    // The input channel of Vorbis channel `c`.
    size_t source(size_t c) const { return order.empty() ? c : static_cast<size_t>(order[c]); }

    vorbis_info info{};
    vorbis_comment comment{};
    std::vector<int32_t> order;  // see VorbisEncParams
    vorbis_dsp_state dsp{};
    vorbis_block block{};
    ogg_stream_state stream{};
    bool dspReady = false, blockReady = false, streamReady = false;
    size_t chunk = 1024;
    std::vector<uint8_t> headers;  // pages of the three header packets, sent first
    std::vector<uint8_t> partial;  // values of an incomplete frame
};

void VorbisEncoderDeleter::operator()(VorbisEncoder* encoder) const { delete encoder; }

int32_t vbEncOpen(const VorbisEncParams& params, int32_t samplesPerCall, VorbisEncHandle& handle) {
    handle.reset();
    if (params.channels < 1 || params.sampleRate < 1 || samplesPerCall < 1) return 1;
    auto encoder = VorbisEncHandle(new VorbisEncoder);
    encoder->chunk = static_cast<size_t>(samplesPerCall);
    // There must be one order entry per channel, each between 0 and channels-1; otherwise the open
    // fails.
    if (!params.order.empty()) {
        if (params.order.size() != static_cast<size_t>(params.channels)) return 1;
        for (int32_t c : params.order)
            if (c < 0 || c >= params.channels) return 1;
        encoder->order = params.order;
    }
    // Quality mode. libvorbis enforces hard bitrate bounds only by switching to its
    // bitrate-managed mode, which changes the quality mode's sound and speed; the bounds
    // in the parameters are not applied.
    if (vorbis_encode_init_vbr(&encoder->info, params.channels, params.sampleRate,
                               std::clamp(params.quality, 0.0f, 1.0f)) != 0)
        return 1;
    if (vorbis_analysis_init(&encoder->dsp, &encoder->info) != 0) return 1;
    encoder->dspReady = true;
    if (vorbis_block_init(&encoder->dsp, &encoder->block) != 0) return 1;
    encoder->blockReady = true;
    // The stream serial number is taken from random_device, so each output gets its own random
    // serial.
    std::random_device random;
    if (ogg_stream_init(&encoder->stream, static_cast<int>(random())) != 0) return 1;
    encoder->streamReady = true;

    ogg_packet id, comments, setup;
    if (vorbis_analysis_headerout(&encoder->dsp, &encoder->comment, &id, &comments, &setup) != 0)
        return 1;
    ogg_stream_packetin(&encoder->stream, &id);
    ogg_stream_packetin(&encoder->stream, &comments);
    ogg_stream_packetin(&encoder->stream, &setup);
    // Audio must begin on a page of its own.
    encoder->takePages(encoder->headers, true);
    handle = std::move(encoder);
    return 0;
}

int32_t vbEncWriteFloat(VorbisEncoder& encoder, int32_t count, const uint8_t* samples,
                        std::vector<uint8_t>& output) {
    output.clear();
    if (count < 0) return 1;
    // Output was just cleared, so the swap moves the header pages out and leaves headers empty;
    // later calls find nothing to send here.
    if (!encoder.headers.empty()) output.swap(encoder.headers);
    const auto ch = static_cast<size_t>(encoder.info.channels);
    auto values = static_cast<size_t>(count);
    if (!encoder.partial.empty()) {
        // Complete the frame left over from the last call first.
        const size_t missing = std::min(values, ch - encoder.partial.size() / 4);
        encoder.partial.insert(encoder.partial.end(), samples, samples + missing * 4);
        samples += missing * 4;
        values -= missing;
        if (encoder.partial.size() == ch * 4) {
            encoder.analyse(encoder.partial.data(), 1, output);
            encoder.partial.clear();
        }
    }
    const size_t frames = values / ch;
    encoder.analyse(samples, frames, output);
    // Values beyond the last whole frame, at most ch-1 of them, wait for the next call.
    encoder.partial.insert(encoder.partial.end(), samples + frames * ch * 4, samples + values * 4);
    return 0;
}

int32_t vbEncClose(VorbisEncHandle& handle, std::vector<uint8_t>& output) {
    output.clear();
    if (!handle) return 1;
    // Header pages still unsent, when no data was ever written, come out here first.
    output.swap(handle->headers);
    // Writing 0 frames tells the analysis that the input has ended, so the drain below yields the
    // last blocks and the final flush emits the end page.
    vorbis_analysis_wrote(&handle->dsp, 0);
    handle->drain(output);
    handle->takePages(output, true);
    // After this the handle is null, so a second close returns 1.
    handle.reset();
    return 0;
}

}  // namespace sonomorph
