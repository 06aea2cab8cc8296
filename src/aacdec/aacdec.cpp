// sonomorph-aacdec: decodes one file (AAC in ADTS, ADIF or MP4, Apple Lossless and other
// audio FFmpeg reads) to raw interleaved little-endian PCM on standard output.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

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

namespace {

// Printed to standard output for -h and --help, and to standard error whenever the arguments are
// refused or no -w FILE was given.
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

// Settings from the command line. A channels or rate of 0 means the first decoded frame's own
// value is used, and bits is only the starting width, since --keep-width replaces it.
struct Options {
    std::string input;
    int bits = 16;
    bool keepWidth = false;
    int channels = 0;
    int rate = 0;
};

// Deleters that let unique_ptr release each FFmpeg object on every early return from decode(). The
// FFmpeg free calls take a pointer to the pointer, so each is handed the deleter's local copy.
struct FormatCloser {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecFreer {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketFreer {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameFreer {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct SwrFreer {
    void operator()(SwrContext* s) const { swr_free(&s); }
};

// Returns 1 so that callers can write return fail(...) and hand back the documented exit status
// for open and decode failures.
int fail(const std::string& message) {
    std::fprintf(stderr, "sonomorph-aacdec: %s\n", message.c_str());
    return 1;
}

// write() may take fewer bytes than asked, so the loop goes on from where it stopped. EINTR is
// retried, while a zero return or any other error gives false and the caller stops decoding.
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

// Accepts only a whole decimal number from 1 to 1,000,000: "16" passes, while "16x", "0", "-2" and
// "" fail. On failure value keeps its old contents.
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
    // Holds the converter without owning it; decode() keeps it alive in its own unique_ptr for as
    // long as this object exists.
    Output(SwrContext* swr, int channels, int bits, int inRate, int outRate)
        : swr_(swr), channels_(channels), bits_(bits), inRate_(inRate), outRate_(outRate) {}

    // Asks the converter how many output samples inSamples can yield, including any it still
    // holds, and sizes the buffer for that many frames. Width is 4 for both 24 and 32 bits,
    // because 24-bit output is produced as S32 and packed afterwards.
    bool put(const uint8_t** in, int inSamples) {
        const int room = swr_get_out_samples(swr_, inSamples);
        if (room < 0) return false;
        const int width = bits_ == 16 ? 2 : 4;
        buffer_.resize(static_cast<size_t>(room) * channels_ * width + 64);
        uint8_t* out = buffer_.data();
        const int n = swr_convert(swr_, &out, room, in, inSamples);
        if (n < 0) return false;
        size_t bytes = static_cast<size_t>(n) * channels_ * width;
        if (bits_ == 24) {
            // The top three bytes of each 32-bit sample.
            const size_t count = static_cast<size_t>(n) * channels_;
            // Packing in place works because each destination [3i,3i+3) lies at or before its
            // source [4i+1,4i+4) and before every later source. For example, sample 1 moves bytes
            // 5..7 to 3..5, while sample 2 is still read from 9..11.
            for (size_t i = 0; i < count; ++i)
                std::memmove(&buffer_[i * 3], &buffer_[i * 4 + 1], 3);
            bytes = count * 3;
        }
        return writeAll(buffer_.data(), bytes);
    }
    // A null input with zero samples drains the samples the converter still holds back. When the
    // two rates are equal this call is skipped.
    bool flush() { return inRate_ == outRate_ || put(nullptr, 0); }

  private:
    // Rates are kept only so flush() can tell whether resampling is taking place.
    SwrContext* swr_;
    int channels_, bits_, inRate_, outRate_;
    std::vector<uint8_t> buffer_;
};

// Returns the process exit status. It opens the file, picks the best audio stream and its decoder,
// feeds that stream's packets to the decoder, drains frames after each packet, and then drains and
// flushes once more at the end of the file.
int decode(const Options& options) {
    AVFormatContext* rawFormat = nullptr;
    if (avformat_open_input(&rawFormat, options.input.c_str(), nullptr, nullptr) < 0)
        return fail("cannot open " + options.input);
    std::unique_ptr<AVFormatContext, FormatCloser> format(rawFormat);
    if (avformat_find_stream_info(format.get(), nullptr) < 0)
        return fail("cannot read the streams of " + options.input);
    const AVCodec* codec = nullptr;
    // The decoder for the chosen stream is written into codec, which is then used to build the
    // decoder context.
    const int stream = av_find_best_stream(format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (stream < 0 || !codec) return fail("no decodable audio in " + options.input);
    std::unique_ptr<AVCodecContext, CodecFreer> decoder(avcodec_alloc_context3(codec));
    if (!decoder ||
        avcodec_parameters_to_context(decoder.get(), format->streams[stream]->codecpar) < 0 ||
        avcodec_open2(decoder.get(), codec, nullptr) < 0)
        return fail("cannot start the decoder");

    std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameFreer> frame(av_frame_alloc());
    std::unique_ptr<SwrContext, SwrFreer> swr;
    std::unique_ptr<Output> output;
    int bits = options.bits;
    // MP4 states the exact length (the edit list or the track duration); the decoder gives
    // whole frames, so the encoder's padding after the last sample is cut off here.
    const AVStream* st = format->streams[stream];
    // A samplesLeft of -1 means no cap. For example, a track duration of 10000 in a 1/1000 time
    // base at 44100 Hz rescales to a cap of 441000 samples.
    const std::string_view container = format->iformat->name;
    int64_t samplesLeft = -1;
    if (container.find("mp4") != std::string_view::npos && st->duration > 0 &&
        decoder->sample_rate > 0)
        samplesLeft =
            av_rescale_q(st->duration, st->time_base, AVRational{1, decoder->sample_rate});

    // Pulls every frame the decoder has ready. EAGAIN (more input needed) and EOF both return 0 so
    // that reading can go on. The converter is built from the first frame, since that is where the
    // real layout, sample format and rate are first known.
    auto drain = [&]() -> int {
        for (;;) {
            const int rc = avcodec_receive_frame(decoder.get(), frame.get());
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return 0;
            if (rc < 0) return fail("decoding failed");
            if (!output) {
                const int inChannels = frame->ch_layout.nb_channels;
                const int outChannels = options.channels > 0 ? options.channels : inChannels;
                const int outRate = options.rate > 0 ? options.rate : frame->sample_rate;
                if (options.keepWidth) {
                    const int raw = decoder->bits_per_raw_sample;
                    // Only with --keep-width: a raw width of 20 or 24 gives 24, 32 gives 32, and
                    // 16 or an unknown 0 gives 16.
                    bits = raw > 24 ? 32 : raw > 16 ? 24 : 16;
                }
                // Also catches a stream of more than 8 channels when -c was not given.
                if (outChannels < 1 || outChannels > 8) return fail("unsupported channel count");
                AVChannelLayout outLayout;
                av_channel_layout_default(&outLayout, outChannels);
                AVChannelLayout inLayout;
                // A layout with unspecified order gets the default layout for its channel count,
                // so the converter always receives an ordered input layout.
                if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
                    av_channel_layout_default(&inLayout, inChannels);
                else
                    av_channel_layout_copy(&inLayout, &frame->ch_layout);
                SwrContext* raw = nullptr;
                const int set = swr_alloc_set_opts2(
                    &raw, &outLayout, bits == 16 ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_S32, outRate,
                    &inLayout, static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0,
                    nullptr);
                av_channel_layout_uninit(&inLayout);
                av_channel_layout_uninit(&outLayout);
                // Stored before the check so that a context allocated by a setup that later fails
                // is still freed.
                swr.reset(raw);
                if (set < 0 || swr_init(swr.get()) < 0) return fail("cannot convert the samples");
                output = std::make_unique<Output>(swr.get(), outChannels, bits, frame->sample_rate,
                                                  outRate);
            }
            // The cap trims the last frames. With samplesLeft 100 and a 1024-sample frame, count
            // becomes 100 and samplesLeft becomes 0, and every later frame gives a count of 0 and
            // is not written.
            int count = frame->nb_samples;
            if (samplesLeft >= 0) {
                count = static_cast<int>(std::min<int64_t>(count, samplesLeft));
                samplesLeft -= count;
            }
            const bool ok =
                count == 0 || output->put(const_cast<const uint8_t**>(frame->extended_data), count);
            // Releases the frame's buffers so that the next receive can reuse the same frame.
            av_frame_unref(frame.get());
            if (!ok) return fail("cannot write the output");
        }
    };

    int rc = 0;
    // Packets of other streams are released and skipped. A send error other than EAGAIN ends
    // decoding with status 1.
    while ((rc = av_read_frame(format.get(), packet.get())) >= 0) {
        if (packet->stream_index == stream) {
            const int sent = avcodec_send_packet(decoder.get(), packet.get());
            av_packet_unref(packet.get());
            if (sent < 0 && sent != AVERROR(EAGAIN)) return fail("decoding failed");
            if (drain() != 0) return 1;
        } else {
            av_packet_unref(packet.get());
        }
    }
    // av_read_frame ends a normal read with AVERROR_EOF; any other negative code means the input
    // could not be read.
    if (rc != AVERROR_EOF) return fail("reading " + options.input + " failed");
    // A null packet puts the decoder into draining mode, so the drain below receives the frames it
    // still buffers.
    avcodec_send_packet(decoder.get(), nullptr);
    if (drain() != 0) return 1;
    // When no frame was ever decoded there is no output object, so nothing is written and the
    // status is 0.
    if (output && !output->flush()) return fail("cannot write the output");
    return 0;
}

}  // namespace

// Options that need a value match only when a next argument exists; otherwise they fall through to
// the usage error with status 2. A repeated -w keeps the last file. -c accepts only 1 or 2, since
// parseNumber already refuses values of 0 and below.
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
    // Keeps FFmpeg's warnings off standard error, so only errors and this program's own messages
    // appear there.
    av_log_set_level(AV_LOG_ERROR);
    return decode(options);
}
