/*
 * Measures an AMR file by decoding it whole through FFmpeg. The file is opened as one of the AMR
 * formats, its best audio stream gets a decoder, and each decoded frame's sample count is added to
 * the result alongside the channels and rate.
 */
#include "formats/amr/amr_decoder.h"

#include "media/ffmpeg.h"

namespace sonomorph {

DecodedLength decodeAMRLength(const std::string& path) {
    DecodedLength result;
    av::InputPtr input;
    if (av::openFile(path, "amr,amrnb,amrwb", input) < 0 ||
        avformat_find_stream_info(input.get(), nullptr) < 0) {
        // Opening or probing failures share one message with a missing stream or decoder, so
        // callers only learn that the file could not be read back.
        result.failure = "Verify: the output cannot be read back";
        return result;
    }
    const int stream = av_find_best_stream(input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    av::CodecPtr codec;
    if (stream < 0 || av::openDecoder(*input->streams[stream], codec) != av::OpenResult::Ok) {
        result.failure = "Verify: the output cannot be read back";
        return result;
    }
    result.channels = codec->ch_layout.nb_channels;
    result.rate = codec->sample_rate;
    av::FramePtr frame(av_frame_alloc());
    // A damaged frame is refused rather than concealed.
    av::FrameDecoder frames(codec.get(), av::FrameDecoder::Damage::Fail);
    // Frames are counted until the demuxer ends; a failed frame stops the loop with a failure but
    // keeps the count reached so far, so callers must check the failure before trusting the frame
    // count.
    for (;;) {
        const av::DecodeStatus status = frames.next(input.get(), stream, frame.get());
        if (status == av::DecodeStatus::End) break;
        if (status == av::DecodeStatus::Failed) {
            result.failure = "Verify: the output cannot be decoded";
            break;
        }
        result.frames += static_cast<uint64_t>(frame->nb_samples);
        av_frame_unref(frame.get());
    }
    return result;
}

}  // namespace sonomorph
