#include "engine/verify.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

#include "decoders/Manager.h"
#include "decoders/reader.h"
#include "engine/frontend.h"
#include "ffglue/ffmpeg.h"
#include "platform/config.h"

namespace sonomorph {

namespace {

constexpr uint64_t kPrime1 = 0x9E3779B185EBCA87ull;
constexpr uint64_t kPrime2 = 0xC2B2AE3D27D4EB4Full;

// A round in the manner of XXH64 on a 64-bit word, without multiplying the word first
// (one multiplication per two samples): for a given state every word leads to another
// state, so a single changed word always changes the lane.
inline uint64_t mix(uint64_t hash, uint64_t word) {
    hash += word;
    hash = (hash << 31) | (hash >> 33);
    return hash * kPrime1;
}

int32_t widthOf(int32_t sampleType) {
    switch (sampleType) {
        case kSampleS16:
            return 2;
        case kSampleS24:
            return 3;
        case kSampleS32:
        case kSampleFloat:
            return 4;
        default:
            return 1;
    }
}

// What decoding an output gave: its layout, its samples, and why it stopped early.
struct Decoded {
    int32_t channels = 0;
    int32_t rate = 0;
    std::optional<TPcmChecksum> pcm;  // of the samples in the decoder's own layout
    uint64_t frames = 0;              // where only the length is known
    std::string failure;              // empty when it decoded to its end
};

// The program has no reader of its AMR outputs: they are decoded by FFmpeg's AMR
// decoders through the shared FFmpeg layer, which refuses any damaged frame.
Decoded decodeamr(const std::string& path) {
    Decoded result;
    av::InputPtr input;
    if (av::openFile(path, "amr,amrnb,amrwb", input) < 0 ||
        avformat_find_stream_info(input.get(), nullptr) < 0) {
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
    av::FrameDecoder frames(codec.get(), av::FrameDecoder::Damage::Fail);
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

// Decodes an output through the reader the decoder manager picks for it.
Decoded decodewithreader(const TDecManager& manager, TFrontEnd& frontend, const std::string& path) {
    Decoded result;
    std::unique_ptr<TDecoder> reader;
    frontend.runOnMain([&] { reader = manager.OpenDecoder(path); });
    if (!reader || !reader->IsValid()) {
        result.failure = "Verify: the output cannot be read back";
        return result;
    }
    result.channels = reader->GetChannels();
    result.rate = reader->GetSampleRate();
    TPcmChecksum& pcm = result.pcm.emplace(reader->GetSampleType(), result.channels);
    try {
        const uint8_t* block = nullptr;
        int32_t size = 0;
        while (reader->ReadBlock(block, size) == 0) {
            if (size < 0 || (size > 0 && !block)) {
                result.failure = "Verify: the reader delivered a broken block";
                break;
            }
            pcm.update(block, static_cast<size_t>(size));
        }
    } catch (const std::exception& e) {
        result.failure = std::string("Verify: the output cannot be decoded: ") + e.what();
    } catch (...) {
        result.failure = "Verify: the output cannot be decoded";
    }
    result.frames = pcm.frames();
    return result;
}

}  // namespace

TPcmChecksum::TPcmChecksum(int32_t sampleType, int32_t channels)
    : type_(sampleType), bytes_(widthOf(sampleType)), channels_(channels < 1 ? 1 : channels) {}

void TPcmChecksum::update(const uint8_t* data, size_t size) {
    if (size == 0) return;
    if (partialsize_ > 0) {
        // Complete the sample a block boundary cut.
        const auto missing = static_cast<size_t>(bytes_ - partialsize_);
        const size_t take = std::min(missing, size);
        std::memcpy(partial_ + partialsize_, data, take);
        partialsize_ += static_cast<int32_t>(take);
        data += take;
        size -= take;
        if (partialsize_ < bytes_) return;
        add(partial_, 1);
        partialsize_ = 0;
    }
    const size_t whole = size / static_cast<size_t>(bytes_);
    add(data, whole);
    const size_t rest = size - whole * static_cast<size_t>(bytes_);
    std::memcpy(partial_, data + whole * static_cast<size_t>(bytes_), rest);
    partialsize_ = static_cast<int32_t>(rest);
}

void TPcmChecksum::word(uint64_t w) {
    uint64_t& lane = lanes_[words_ & 3];
    lane = mix(lane, w);
    ++words_;
}

template <typename Load>
void TPcmChecksum::addwith(const uint8_t* p, size_t count, size_t width, Load load) {
    if (count == 0) return;
    samples_ += count;
    size_t i = 0;
    const auto pair = [&](const uint8_t* q) {
        return uint64_t{load(q)} | uint64_t{load(q + width)} << 32;
    };
    if (halfword_) {
        word(pending_ | uint64_t{load(p)} << 32);
        halfword_ = false;
        ++i, p += width;
    }
    for (; (words_ & 3) != 0 && i + 2 <= count; i += 2, p += 2 * width) word(pair(p));
    uint64_t a = lanes_[0], b = lanes_[1], c = lanes_[2], d = lanes_[3];
    const size_t start = i;
    for (; i + 8 <= count; i += 8, p += 8 * width) {
        a = mix(a, pair(p));
        b = mix(b, pair(p + 2 * width));
        c = mix(c, pair(p + 4 * width));
        d = mix(d, pair(p + 6 * width));
    }
    lanes_[0] = a, lanes_[1] = b, lanes_[2] = c, lanes_[3] = d;
    words_ += (i - start) / 2;
    for (; i + 2 <= count; i += 2, p += 2 * width) word(pair(p));
    if (i < count) {
        pending_ = load(p);
        halfword_ = true;
    }
}

void TPcmChecksum::add(const uint8_t* p, size_t count) {
    // Every integer width is scaled to 32 bits; unsigned 8-bit samples flip their sign
    // bit to line up with the signed widths.
    switch (type_) {
        case kSampleS16:
            addwith(p, count, 2,
                    [](const uint8_t* q) { return static_cast<uint32_t>(q[0] | q[1] << 8) << 16; });
            break;
        case kSampleS24:
            addwith(p, count, 3, [](const uint8_t* q) {
                return static_cast<uint32_t>(q[0] | q[1] << 8 | q[2] << 16) << 8;
            });
            break;
        case kSampleS32:
        case kSampleFloat:
            addwith(p, count, 4, [](const uint8_t* q) {
                uint32_t v;
                std::memcpy(&v, q, 4);
                return v;
            });
            break;
        case kSampleU8:
            addwith(p, count, 1,
                    [](const uint8_t* q) { return static_cast<uint32_t>(*q ^ 0x80) << 24; });
            break;
        default:
            addwith(p, count, 1, [](const uint8_t* q) { return static_cast<uint32_t>(*q); });
            break;
    }
}

uint64_t TPcmChecksum::value() const {
    uint64_t lanes[4] = {lanes_[0], lanes_[1], lanes_[2], lanes_[3]};
    // An odd last sample counts as a word of its own; the sample count tells it apart
    // from the same sample followed by a zero.
    if (halfword_) lanes[words_ & 3] = mix(lanes[words_ & 3], pending_);
    uint64_t h = samples_ * kPrime1;
    for (uint64_t lane : lanes) h = mix(h, lane);
    h ^= h >> 33;
    h *= kPrime2;
    h ^= h >> 29;
    return h;
}

bool losslessoutput(int32_t codec) {
    return codec == kFormatWAV || codec == kFormatFLAC || codec == kFormatAPE;
}

int64_t lossytolerance(int32_t codec, int32_t rate) {
    switch (codec) {
        case kFormatMP3:
            // LAME's delay (576 + 529) plus a padded last frame and a spare frame.
            return 1105 + 2 * 1152;
        case kFormatWMA:
            return 2 * 2048 + 1024;
        case kFormatOGG:
            // Granule positions make Vorbis exact; a short block's overlap at most.
            return 2048;
        case kFormatAMR:
            return 2 * (rate / 50);  // 20 ms frames
        case kFormatM4A:
            return 2 * 1024 + 1024;  // priming, padding of the last frame
        default:
            return 0;
    }
}

std::string verifyoutput(const TDecManager& manager, TFrontEnd& frontend, const std::string& output,
                         const WrittenPcm& written) {
    const Decoded decoded = written.codec == kFormatAMR
                                ? decodeamr(output)
                                : decodewithreader(manager, frontend, output);
    if (!decoded.failure.empty()) return decoded.failure;
    if (decoded.channels != written.format.nChannels ||
        decoded.rate != static_cast<int32_t>(written.format.nSamplesPerSec))
        return "Verify: the output reads back as " + std::to_string(decoded.channels) +
               " channels at " + std::to_string(decoded.rate) + " Hz";

    const auto got = static_cast<int64_t>(decoded.frames);
    const auto want = static_cast<int64_t>(written.frames);
    if (losslessoutput(written.codec)) {
        if (got != want)
            return "Verify: the output decodes to " + std::to_string(got) + " frames instead of " +
                   std::to_string(want);
        if (!decoded.pcm || decoded.pcm->value() != written.checksum)
            return "Verify: the output does not decode to the audio it was given";
        return {};
    }
    const int64_t tolerance = lossytolerance(written.codec, decoded.rate);
    if (got < want - tolerance || got > want + tolerance)
        return "Verify: the output decodes to " + std::to_string(got) +
               " frames instead of about " + std::to_string(want);
    return {};
}

}  // namespace sonomorph
