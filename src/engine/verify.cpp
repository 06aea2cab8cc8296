#include "engine/verify.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <future>
#include <limits>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "engine/frontend.h"
#include "formats/output_table.h"
#include "formats/reader.h"
#include "formats/reader_table.h"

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

// What a decoder outside the reader table told of an output: its length only.
Decoded decodedoutside(const DecodedLength& length) {
    Decoded result;
    result.channels = length.channels;
    result.rate = length.rate;
    result.frames = length.frames;
    result.failure = length.failure;
    return result;
}

// Reads `reader` into `pcm` to its end, or until `limit` bytes are taken; empty when it
// got there, else why not.
std::string readinto(TDecoder& reader, TPcmChecksum& pcm,
                     uint64_t limit = std::numeric_limits<uint64_t>::max()) {
    try {
        const uint8_t* block = nullptr;
        int32_t size = 0;
        uint64_t taken = 0;
        while (taken < limit && reader.readBlock(block, size) == 0) {
            if (size < 0 || (size > 0 && !block))
                return "Verify: the reader delivered a broken block";
            const uint64_t n = std::min(static_cast<uint64_t>(size), limit - taken);
            pcm.update(block, static_cast<size_t>(n));
            taken += n;
        }
    } catch (const std::exception& e) {
        return std::string("Verify: the output cannot be decoded: ") + e.what();
    } catch (...) {
        return "Verify: the output cannot be decoded";
    }
    return {};
}

std::unique_ptr<TDecoder> openreader(const TDecManager& manager, TFrontEnd& frontend,
                                     const std::string& path) {
    std::unique_ptr<TDecoder> reader;
    frontend.runOnMain([&] { reader = manager.openDecoder(path); });
    if (reader && !reader->isValid()) reader.reset();
    return reader;
}

// Where an output of `frames` is cut in two, at a chunk boundary of the checksum; 0 when
// it is too short to be worth it.
uint64_t halfway(uint64_t frames) {
    return frames / TPcmChecksum::kChunkFrames / 2 * TPcmChecksum::kChunkFrames;
}

// A second reader of an output, standing at frame `from`; none where the output cannot
// be read that way (the caller then reads it whole with the first).
std::unique_ptr<TDecoder> openlaterhalf(const TDecManager& manager, TFrontEnd& frontend,
                                        const OutputFormatClass& type, const std::string& path,
                                        int32_t channels, int32_t sampletype, uint64_t from) {
    auto reader = openreader(manager, frontend, path);
    if (!reader || reader->getChannels() != channels || reader->getSampleType() != sampletype ||
        !type.startReaderAt(*reader, from))
        return nullptr;
    return reader;
}

// Decodes an output through the reader the decoder manager picks for it. An output whose
// reader can start anywhere is decoded in two halves side by side, the later one
// by a second reader on a thread of its own: its decoder runs on one core only, and it
// is most of the cost.
Decoded decodewithreader(const TDecManager& manager, TFrontEnd& frontend, const std::string& path,
                         const WrittenPcm& written) {
    Decoded result;
    std::unique_ptr<TDecoder> reader = openreader(manager, frontend, path);
    if (!reader) {
        result.failure = "Verify: the output cannot be read back";
        return result;
    }
    result.channels = reader->getChannels();
    result.rate = reader->getSampleRate();
    const int32_t type = reader->getSampleType();
    TPcmChecksum& pcm = result.pcm.emplace(type, result.channels);

    const OutputFormatClass* outputtype = outputFormatAt(written.codec);
    const uint64_t split = outputtype && outputtype->startReaderAt ? halfway(written.frames) : 0;
    std::unique_ptr<TDecoder> second;
    if (split > 0)
        second = openlaterhalf(manager, frontend, *outputtype, path, result.channels, type, split);
    TPcmChecksum later(type, result.channels);
    std::future<std::string> laterread;
    if (second) {
        try {
            laterread = std::async(std::launch::async, [&] { return readinto(*second, later); });
        } catch (const std::system_error&) {
            second.reset();  // no thread to be had: one reader does it all
        }
    }
    if (!second) {
        result.failure = readinto(*reader, pcm);
        result.frames = pcm.frames();
        return result;
    }
    const uint64_t frameBytes =
        static_cast<uint64_t>(widthOf(type)) * static_cast<uint64_t>(result.channels);
    result.failure = readinto(*reader, pcm, split * frameBytes);
    const std::string laterfailure = laterread.get();
    if (result.failure.empty()) result.failure = laterfailure;
    // An output that ends before the cut has no later half; its length tells.
    if (pcm.frames() == split) pcm.append(later);
    result.frames = pcm.frames();
    return result;
}

}  // namespace

TPcmChecksum::TPcmChecksum(int32_t sampleType, int32_t channels)
    : type_(sampleType),
      bytes_(widthOf(sampleType)),
      channels_(channels < 1 ? 1 : channels),
      chunksamples_(kChunkFrames * static_cast<uint64_t>(channels_)) {}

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
    samples_ += count;
    while (count > 0) {
        const auto n = static_cast<size_t>(std::min<uint64_t>(count, chunksamples_ - inchunk_));
        addinchunk(p, n);
        p += n * static_cast<size_t>(bytes_);
        count -= n;
        inchunk_ += n;
        if (inchunk_ == chunksamples_) closechunk();
    }
}

uint64_t TPcmChecksum::chunkdigest() const {
    uint64_t lanes[4] = {lanes_[0], lanes_[1], lanes_[2], lanes_[3]};
    // An odd last sample counts as a word of its own; the sample count tells it apart
    // from the same sample followed by a zero.
    if (halfword_) lanes[words_ & 3] = mix(lanes[words_ & 3], pending_);
    uint64_t h = inchunk_ * kPrime2;
    for (uint64_t lane : lanes) h = mix(h, lane);
    return h;
}

void TPcmChecksum::closechunk() {
    chunks_.push_back(chunkdigest());
    std::copy(std::begin(kLaneSeeds), std::end(kLaneSeeds), lanes_);
    words_ = 0;
    halfword_ = false;  // a chunk holds an even number of samples
    inchunk_ = 0;
}

void TPcmChecksum::addinchunk(const uint8_t* p, size_t count) {
    if (count == 0) return;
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
    uint64_t h = samples_ * kPrime1;
    for (uint64_t chunk : chunks_) h = mix(h, chunk);
    if (inchunk_ > 0) h = mix(h, chunkdigest());
    h ^= h >> 33;
    h *= kPrime2;
    h ^= h >> 29;
    return h;
}

bool TPcmChecksum::append(const TPcmChecksum& later) {
    if (later.type_ != type_ || later.channels_ != channels_ || inchunk_ != 0 || partialsize_ != 0)
        return false;
    chunks_.insert(chunks_.end(), later.chunks_.begin(), later.chunks_.end());
    std::copy(std::begin(later.lanes_), std::end(later.lanes_), lanes_);
    words_ = later.words_;
    pending_ = later.pending_;
    halfword_ = later.halfword_;
    inchunk_ = later.inchunk_;
    std::copy(std::begin(later.partial_), std::end(later.partial_), partial_);
    partialsize_ = later.partialsize_;
    samples_ += later.samples_;
    return true;
}

bool losslessoutput(int32_t codec) {
    const OutputFormatClass* row = outputFormatAt(codec);
    return row && row->lossless;
}

int64_t lossytolerance(int32_t codec, int32_t rate) {
    const OutputFormatClass* row = outputFormatAt(codec);
    return row && row->lossyTolerance ? row->lossyTolerance(rate) : 0;
}

std::string verifyoutput(const TDecManager& manager, TFrontEnd& frontend, const std::string& output,
                         const WrittenPcm& written) {
    const OutputFormatClass* row = outputFormatAt(written.codec);
    const Decoded decoded = row && row->decodeOutside
                                ? decodedoutside(row->decodeOutside(output))
                                : decodewithreader(manager, frontend, output, written);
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
