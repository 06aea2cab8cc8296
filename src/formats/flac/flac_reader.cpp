#include "formats/flac/flac_reader.h"

#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/rounding.h"
#include "tags/bytes.h"

namespace sonomorph {

namespace {

constexpr uint32_t kMaxFrameSamples = 65535;  // the largest FLAC block size
constexpr uint32_t kMaxChannels = 8;

// A layout the reader delivers; any other stream is refused.
bool deliverable(uint32_t channels, uint32_t sourceBits) {
    return channels >= 1 && channels <= kMaxChannels && sourceBits >= 4 && sourceBits <= 32;
}

// Halves to even.
std::string formatNameOf(const TFLACfile& analyser) {
    return "FLAC : " + std::to_string(roundhalfeven(analyser.ratio())) + "% ratio";
}

int32_t deliveredBits(uint32_t sourceBits) {
    if (sourceBits <= 8) return 8;
    if (sourceBits <= 16) return 16;
    if (sourceBits <= 24) return 24;
    return 32;
}

// Little-endian samples of the delivered width; 8-bit ones unsigned, silence 128.
template <int Bytes>
inline void put(uint8_t* o, int32_t v) {
    if constexpr (Bytes == 1) {
        *o = static_cast<uint8_t>(v ^ 0x80);
    } else if constexpr (Bytes == 4) {
        putLe32(o, static_cast<uint32_t>(v));
    } else {
        for (int b = 0; b < Bytes; ++b) o[b] = static_cast<uint8_t>(v >> (8 * b));
    }
}

// Interleaves a frame's channels straight into the delivered bytes, shifted up to the
// delivered depth; stereo, by far the most common, has its own loop.
template <int Bytes>
void interleave(const FLAC__int32* const in[], uint32_t n, uint32_t channels, int32_t shift,
                uint8_t* out) {
    const int32_t scale = int32_t{1} << shift;
    if (channels == 2) {
        const FLAC__int32* left = in[0];
        const FLAC__int32* right = in[1];
        for (uint32_t i = 0; i < n; ++i, out += 2 * Bytes) {
            put<Bytes>(out, left[i] * scale);
            put<Bytes>(out + Bytes, right[i] * scale);
        }
        return;
    }
    for (uint32_t i = 0; i < n; ++i)
        for (uint32_t j = 0; j < channels; ++j, out += Bytes) put<Bytes>(out, in[j][i] * scale);
}

// libFLAC reads through stdio in pieces of a few KiB; a larger buffer saves most of the
// system calls of reading a whole file.
constexpr size_t kReadBuffer = size_t{1} << 18;

std::FILE* openForDecoding(const std::string& fileName) {
    std::FILE* file = std::fopen(fileName.c_str(), "rb");
    if (file) std::setvbuf(file, nullptr, _IOFBF, kReadBuffer);
    return file;
}

}  // namespace

struct TFLACReader::Stream {
    Stream() = default;
    ~Stream() {
        if (handle) {
            FLAC__stream_decoder_finish(handle);
            FLAC__stream_decoder_delete(handle);
        }
        if (mended) std::fclose(mended);
    }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    FLAC__StreamDecoder* const handle = FLAC__stream_decoder_new();
    std::FILE* mended = nullptr;  // the file, for a mended stream
    std::string mendedHead;       // what comes before its audio
    size_t mendedHeadRead = 0;
};

TFLACReader::~TFLACReader() = default;

struct TFLACReader::Callbacks {
    static FLAC__StreamDecoderReadStatus read(const FLAC__StreamDecoder*, FLAC__byte buffer[],
                                              size_t* bytes, void* client) noexcept {
        auto& stream = *static_cast<TFLACReader*>(client)->decoder_;
        size_t done = 0;
        if (stream.mendedHeadRead < stream.mendedHead.size()) {
            done = std::min(*bytes, stream.mendedHead.size() - stream.mendedHeadRead);
            std::memcpy(buffer, stream.mendedHead.data() + stream.mendedHeadRead, done);
            stream.mendedHeadRead += done;
        }
        if (done < *bytes) done += std::fread(buffer + done, 1, *bytes - done, stream.mended);
        *bytes = done;
        if (done > 0) return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
        return std::ferror(stream.mended) ? FLAC__STREAM_DECODER_READ_STATUS_ABORT
                                          : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    }

    static FLAC__bool eof(const FLAC__StreamDecoder*, void* client) noexcept {
        const auto& stream = *static_cast<TFLACReader*>(client)->decoder_;
        return stream.mendedHeadRead >= stream.mendedHead.size() && std::feof(stream.mended);
    }

    static void streamInfo(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata,
                           void* client) noexcept {
        if (metadata->type != FLAC__METADATA_TYPE_STREAMINFO) return;
        auto* self = static_cast<TFLACReader*>(client);
        const auto& info = metadata->data.stream_info;
        self->sourceBits_ = info.bits_per_sample;
        self->totalSamples_ = info.total_samples;
        self->channels_ = static_cast<int32_t>(info.channels);
        self->sampleRate_ = static_cast<int32_t>(info.sample_rate);
        // Exact for any rate and for counts past 32 bits (36 bits times 10^7 fits 64 bits).
        self->duration100ns_ =
            info.sample_rate == 0
                ? 0
                : static_cast<int64_t>(info.total_samples * 10'000'000u / info.sample_rate);
    }

    static FLAC__StreamDecoderWriteStatus write(const FLAC__StreamDecoder*,
                                                const FLAC__Frame* frame,
                                                const FLAC__int32* const buffer[],
                                                void* client) noexcept {
        auto* self = static_cast<TFLACReader*>(client);
        const uint32_t n = frame->header.blocksize;
        const auto ch = static_cast<uint32_t>(self->channels_);
        // The delivered layout never changes: a frame of another shape ends the stream.
        if (frame->header.channels != ch || frame->header.bits_per_sample != self->sourceBits_ ||
            size_t{n} * ch * static_cast<size_t>(self->bytesPerSample_) > self->buffer_.size())
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        uint8_t* out = self->buffer_.data();
        switch (self->bytesPerSample_) {
            case 1:
                interleave<1>(buffer, n, ch, self->shift_, out);
                break;
            case 2:
                interleave<2>(buffer, n, ch, self->shift_, out);
                break;
            case 3:
                interleave<3>(buffer, n, ch, self->shift_, out);
                break;
            default:
                interleave<4>(buffer, n, ch, self->shift_, out);
                break;
        }
        self->frameSamples_ = n;
        self->errors_ += std::exchange(self->pending_, 0);
        const uint64_t first = frame->header.number_type == FLAC__FRAME_NUMBER_TYPE_SAMPLE_NUMBER
                                   ? frame->header.number.sample_number
                                   : uint64_t{frame->header.number.frame_number} * n;
        if (self->totalSamples_ > 0)
            self->frameProgress_ =
                static_cast<int32_t>(std::min<uint64_t>(first * 100 / self->totalSamples_, 100));
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }

    // libFLAC goes on with the next frame it finds; the error marks the source damaged.
    static void error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus,
                      void* client) noexcept {
        ++static_cast<TFLACReader*>(client)->pending_;
    }
};

TFLACReader::TFLACReader(const std::string& fileName) : TBasicDecoder(fileName) {
    analyser_.readFromFile(fileName_);
    formatName_ = formatNameOf(analyser_);

    decoder_ = std::make_unique<Stream>();
    if (!decoder_->handle) return;
    FLAC__stream_decoder_set_md5_checking(decoder_->handle, false);
    FLAC__stream_decoder_set_metadata_ignore_all(decoder_->handle);
    FLAC__stream_decoder_set_metadata_respond(decoder_->handle, FLAC__METADATA_TYPE_STREAMINFO);
    // A file whose block lengths are wrong would lead libFLAC astray (or refuse it): the
    // audio the analyser found is decoded behind a clean header instead.
    if (analyser_.repaired) {
        if (!initMended()) return;
    } else {
        // The decoder owns the file from here: FLAC__stream_decoder_finish closes it.
        std::FILE* file = openForDecoding(fileName_);
        if (!file || FLAC__stream_decoder_init_FILE(decoder_->handle, file, &Callbacks::write,
                                                    &Callbacks::streamInfo, &Callbacks::error,
                                                    this) != FLAC__STREAM_DECODER_INIT_STATUS_OK)
            return;
    }
    if (!FLAC__stream_decoder_process_until_end_of_metadata(decoder_->handle)) return;
    // A stream without a length, or with a layout we cannot deliver, is refused.
    if (duration100ns_ == 0 || channels_ < 1 ||
        !deliverable(static_cast<uint32_t>(channels_), sourceBits_))
        return;

    bitsPerSample_ = deliveredBits(sourceBits_);
    shift_ = bitsPerSample_ - static_cast<int32_t>(sourceBits_);
    bytesPerSample_ = bitsPerSample_ / 8;
    sampleType_ = sampleTypeOf(bitsPerSample_);
    duration_ = static_cast<int32_t>(std::min<int64_t>(duration100ns_ / 10'000'000, INT32_MAX));
    buffer_.resize(size_t{kMaxFrameSamples} * static_cast<size_t>(channels_) *
                   static_cast<size_t>(bytesPerSample_));
    valid_ = true;
}

std::optional<TSourceFacts> describeFlac(const std::string& fileName) {
    TFLACfile analyser;
    // A file whose blocks had to be mended is left to the reader, which decodes it
    // behind a clean header.
    if (!analyser.readFromFile(fileName) || !analyser.isValid() || analyser.repaired ||
        !deliverable(analyser.channels, analyser.bitsPerSample))
        return std::nullopt;
    // Whole seconds cut down, as from the decoder's STREAMINFO.
    const uint64_t seconds = analyser.samples / static_cast<uint64_t>(analyser.sampleRate);
    return TSourceFacts{formatNameOf(analyser),
                        static_cast<int32_t>(std::min<uint64_t>(seconds, INT32_MAX)),
                        analyser.channels};
}

bool TFLACReader::initMended() {
    // Mended metadata with nothing behind it is a file without audio: refused.
    if (!analyser_.isValid() || analyser_.audioOffset >= analyser_.fileSize) return false;
    auto& stream = *decoder_;
    stream.mended = openForDecoding(fileName_);
    if (!stream.mended ||
        std::fseek(stream.mended, static_cast<long>(analyser_.audioOffset), SEEK_SET) != 0)
        return false;
    stream.mendedHead = analyser_.header;
    // STREAMINFO is the last block.
    stream.mendedHead[4] = static_cast<char>(stream.mendedHead[4] | 0x80);
    return FLAC__stream_decoder_init_stream(stream.handle, &Callbacks::read, nullptr, nullptr,
                                            nullptr, &Callbacks::eof, &Callbacks::write,
                                            &Callbacks::streamInfo, &Callbacks::error,
                                            this) == FLAC__STREAM_DECODER_INIT_STATUS_OK;
}

bool TFLACReader::seekToFrame(uint64_t frame) {
    if (!valid_ || decoder_->mended) return false;
    frameSamples_ = 0;
    // libFLAC hands the part of the frame from the target on to the write callback.
    seekFrame_ = FLAC__stream_decoder_seek_absolute(decoder_->handle, frame);
    if (!seekFrame_) valid_ = false;
    return seekFrame_;
}

std::string TFLACReader::getDamage() { return decodingerrors(errors_); }

int32_t TFLACReader::readBlock(const uint8_t*& block, int32_t& size) {
    if (seekFrame_) {
        seekFrame_ = false;
    } else {
        frameSamples_ = 0;
        if (valid_) FLAC__stream_decoder_process_single(decoder_->handle);
    }
    const size_t values = size_t{frameSamples_} * static_cast<size_t>(channels_);
    const int32_t produced = static_cast<int32_t>(values) * bytesPerSample_;
    progress_ = frameProgress_;
    block = buffer_.data();
    size = produced;
    return produced == 0 ? 1 : 0;
}

}  // namespace sonomorph
