// sonomorph-aacdec: decodes one file (AAC in ADTS, ADIF or MP4, Apple Lossless and other
// audio FFmpeg reads) to raw interleaved little-endian PCM on standard output.

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "media/ffmpeg.h"

namespace av = sonomorph::av;

namespace {

// Printed to standard output for -h and --help, and to standard error for usage errors or a
// missing -w FILE.
constexpr const char* kHelp =
    "Usage: sonomorph-aacdec [OPTIONS] -w FILE\n"
    "Decodes the audio of FILE (AAC in ADTS, ADIF or MP4/M4A, Apple Lossless in MP4) and\n"
    "writes it to standard output as raw interleaved little-endian signed PCM, 16-bit by\n"
    "default, in the stream's own channel count and rate unless told otherwise.\n"
    "\n"
    "  -w FILE        decode FILE to standard output\n"
    "  -b, --bits N   sample width: 16 (default), 24 (packed in 3 bytes) or 32\n"
    "  -k, --keep-width\n"
    "                 keep the width of lossless audio: Apple Lossless of 20 or 24 bits\n"
    "                 comes out as 24-bit, of 32 bits as 32-bit, anything else as 16-bit\n"
    "  -c, --channels N  output N channels (1 or 2): mono is copied to both sides,\n"
    "                 stereo is mixed down\n"
    "  -r, --rate N   output at N Hz (resampled when the stream's rate differs)\n"
    "  -h, --help     show this text\n"
    "  --version      show the version\n"
    "\n"
    "Exit status: 0 when the whole file was decoded; 1 when it could not be opened or\n"
    "decoding failed (the output then ends where it failed); 2 for a usage error.\n";

// A channels or rate of 0 means the value comes from the first decoded frame; --keep-width can
// replace bits.
struct Options {
    std::string input;
    int bits = 16;
    bool keepWidth = false;
    int channels = 0;
    int rate = 0;
};

// Returns 1, the exit status for open and decode failures, so that callers can return fail(...).
int fail(const std::string& message) {
    std::fprintf(stderr, "sonomorph-aacdec: %s\n", message.c_str());
    return 1;
}

// Repeats short writes until every byte is out and retries after EINTR; a zero return or another
// error gives false.
bool writeAll(const uint8_t* data, size_t count) {
    while (count > 0) {
        const ssize_t n = ::write(STDOUT_FILENO, data, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

// Only a whole decimal number from 1 to 1,000,000 passes; "24k", "0" and "" fail and leave value
// as it was.
bool parseNumber(const char* text, int& value) {
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v <= 0 || v > 1'000'000) return false;
    value = static_cast<int>(v);
    return true;
}

// Converts decoded frames to the output layout and writes them.
class Output {
  public:
    // frameBytes_ is the size of one output frame of all channels: 2 bytes per channel at 16 bits,
    // and 4 bytes otherwise, because 24-bit output is made as S32 and packed later.
    Output(av::SwrPtr swr, int channels, int bits) : swr_(std::move(swr)), bits_(bits) {
        frameBytes_ = static_cast<size_t>(channels) * (bits == 16 ? 2 : 4);
    }

    /// Null input drains what the converter holds.
    bool put(const uint8_t* const* in, int samples) {
        // Cleared first, so the buffer holds only this call's converted samples, which
        // appendResampled adds to the end.
        buffer_.clear();
        const int n = av::appendResampled(swr_.get(), in, samples, frameBytes_, buffer_);
        if (n < 0) return false;
        // Each 4-byte sample is cut to its top three bytes. Every destination lies before its own
        // and all later sources, so packing in place does not overwrite unread data.
        if (bits_ == 24) {
            // The top three bytes of each 32-bit sample.
            const size_t count = buffer_.size() / 4;
            for (size_t i = 0; i < count; ++i)
                std::memmove(&buffer_[i * 3], &buffer_[i * 4 + 1], 3);
            buffer_.resize(count * 3);
        }
        return writeAll(buffer_.data(), buffer_.size());
    }

  private:
    av::SwrPtr swr_;
    int bits_;
    size_t frameBytes_;
    std::vector<uint8_t> buffer_;
};

// Returns the exit status. The first frame sets up the converter, frames are trimmed to the MP4
// length, and at the end the converter is drained with a null input.
int decode(const Options& options) {
    av::InputPtr format;
    // Local files only, and only the containers of AAC and Apple Lossless.
    if (av::openFile(options.input, "mov,aac", format) < 0)
        return fail("cannot open " + options.input);
    if (avformat_find_stream_info(format.get(), nullptr) < 0)
        return fail("cannot read the streams of " + options.input);
    // No decoder is requested here; openDecoder sets one up from the stream's parameters.
    const int stream = av_find_best_stream(format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (stream < 0) return fail("no audio in " + options.input);
    const AVStream& st = *format->streams[stream];
    av::CodecPtr decoder;
    if (av::openDecoder(st, decoder) != av::OpenResult::Ok) return fail("cannot start the decoder");

    // MP4 states the exact length (the edit list or the track duration); the decoder gives
    // whole frames, so the encoder's padding after the last sample is cut off here.
    const std::string_view container = format->iformat->name;
    // A value of -1 means no cap. For example, a duration of 10000 in a 1/1000 time base at 48000
    // Hz gives 480000 samples.
    int64_t samplesLeft = -1;
    if (container.find("mp4") != std::string_view::npos && st.duration > 0 &&
        decoder->sample_rate > 0)
        samplesLeft = av_rescale_q(st.duration, st.time_base, AVRational{1, decoder->sample_rate});

    av::FramePtr frame(av_frame_alloc());
    av::FrameDecoder frames(decoder.get(), av::FrameDecoder::Damage::Fail);
    std::unique_ptr<Output> output;
    int inChannels = 0, inRate = 0, inFormat = -1;
    for (;;) {
        // Each call yields either one frame, End, or Failed. On failure readFailed() tells a read
        // error apart from a decode error so that the message names the right one.
        const av::DecodeStatus status = frames.next(format.get(), stream, frame.get());
        if (status == av::DecodeStatus::End) break;
        if (status == av::DecodeStatus::Failed)
            return fail(frames.readFailed() ? "reading " + options.input + " failed"
                                            : "decoding failed");
        // The converter is built for the first frame's channel count, rate and sample format, so a
        // later frame that differs in any of them ends decoding rather than being converted
        // wrongly.
        if (output && (frame->ch_layout.nb_channels != inChannels || frame->sample_rate != inRate ||
                       frame->format != inFormat))
            return fail("the stream changes its layout");
        if (!output) {
            inChannels = frame->ch_layout.nb_channels;
            inRate = frame->sample_rate;
            inFormat = frame->format;
            const int outChannels = options.channels > 0 ? options.channels : inChannels;
            const int outRate = options.rate > 0 ? options.rate : inRate;
            int bits = options.bits;
            if (options.keepWidth) {
                const int raw = decoder->bits_per_raw_sample;
                // A raw width of 20 or 24 gives 24, a width of 32 gives 32, and 16 or an unknown 0
                // gives 16.
                bits = raw > 24 ? 32 : raw > 16 ? 24 : 16;
            }
            // Also rejects a stream of more than 8 channels when -c was not given.
            if (outChannels < 1 || outChannels > 8) return fail("unsupported channel count");
            av::ChannelLayout outLayout, inLayout;
            outLayout.assignDefault(outChannels);
            inLayout.assignOrdered(frame->ch_layout, inChannels);
            av::SwrPtr swr = av::makeResampler(
                *outLayout.get(), bits == 16 ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_S32, outRate,
                *inLayout.get(), static_cast<AVSampleFormat>(inFormat), inRate);
            if (!swr) return fail("cannot convert the samples");
            output = std::make_unique<Output>(std::move(swr), outChannels, bits);
        }
        // With 300 samples left and a frame of 1024, count is 300; after that every frame's count
        // is 0 and the frame is dropped.
        int count = frame->nb_samples;
        if (samplesLeft >= 0) {
            count = static_cast<int>(std::min<int64_t>(count, samplesLeft));
            samplesLeft -= count;
        }
        const bool ok = count == 0 || output->put(frame->extended_data, count);
        // Released before the next call to next(), which fills the same frame again.
        av_frame_unref(frame.get());
        if (!ok) return fail("cannot write the output");
    }
    // The final null input drains whatever the converter still holds, whatever the two rates are.
    // When no frame was decoded there is no output object and nothing is written.
    if (output && !output->put(nullptr, 0)) return fail("cannot write the output");
    return 0;
}

}  // namespace

// Value options match only when a next argument exists; an unknown or incomplete option prints the
// help text to standard error and exits with 2. A repeated -w keeps the last file.
int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "-h" || a == "--help") {
            std::fputs(kHelp, stdout);
            return 0;
        } else if (a == "--version") {
            std::printf("sonomorph-aacdec %s\n", SONOMORPH_VERSION);
            return 0;
        } else if (a == "-w" && hasValue) {
            options.input = argv[++i];
        } else if ((a == "-b" || a == "--bits") && hasValue) {
            if (!parseNumber(argv[++i], options.bits) ||
                (options.bits != 16 && options.bits != 24 && options.bits != 32)) {
                std::fputs("sonomorph-aacdec: -b takes 16, 24 or 32\n", stderr);
                return 2;
            }
        } else if (a == "-k" || a == "--keep-width") {
            options.keepWidth = true;
        } else if ((a == "-c" || a == "--channels") && hasValue) {
            if (!parseNumber(argv[++i], options.channels) || options.channels > 2) {
                std::fputs("sonomorph-aacdec: -c takes 1 or 2\n", stderr);
                return 2;
            }
        } else if ((a == "-r" || a == "--rate") && hasValue) {
            if (!parseNumber(argv[++i], options.rate)) {
                std::fputs("sonomorph-aacdec: -r takes a rate in Hz\n", stderr);
                return 2;
            }
        } else {
            std::fputs(kHelp, stderr);
            return 2;
        }
    }
    if (options.input.empty()) {
        std::fputs(kHelp, stderr);
        return 2;
    }
    // Only FFmpeg errors reach standard error, next to this program's own messages.
    av_log_set_level(AV_LOG_ERROR);
    return decode(options);
}
