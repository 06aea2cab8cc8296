#include "formats/wav/wave_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "formats/ffmpeg_module.h"
#include "tags/bytes.h"

namespace sonomorph {

namespace {

constexpr uint32_t kRiff = fourcc("RIFF");
constexpr uint32_t kRf64 = fourcc("RF64");
constexpr uint32_t kBw64 = fourcc("BW64");
constexpr uint32_t kWave = fourcc("WAVE");
constexpr uint32_t kDs64 = fourcc("ds64");
constexpr uint32_t kFmt = fourcc("fmt ");
constexpr uint32_t kData = fourcc("data");
constexpr uint32_t kSizeUnknown = 0xFFFFFFFF;
constexpr uint64_t kStreamedSize = 0x7FFF0000;
constexpr uint64_t kFirstSubChunk = 12;
constexpr uint32_t kDs64MinSize = 28;

[[noreturn]] void fail(const char* text) { throw WaveError(text); }

bool passesThrough(uint16_t tag) { return tag == kWaveFormatPCM || tag == kWaveFormatIEEEFloat; }

}  // namespace

// ---- TWaveStream ----

size_t TWaveStream::readData(uint8_t* buffer, size_t count) {
    size_t done = 0;
    while (done < count) {
        const int64_t n = readRaw(buffer + done, count - done);
        if (n < 0) fail(waveerror::kRead);
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return done;
}

size_t TWaveStream::readAt(uint64_t offset, void* buffer, size_t count) {
    if (!seekRaw(offset)) return 0;
    size_t done = 0;
    auto* bytes = static_cast<uint8_t*>(buffer);
    while (done < count) {
        const int64_t n = readRaw(bytes + done, count - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    return done;
}

bool TWaveStream::readChunk(uint64_t offset, Chunk& chunk) {
    uint8_t header[8];
    if (readAt(offset, header, sizeof header) < sizeof header) return false;
    chunk.id = le32(header);
    chunk.size = le32(header + 4);
    chunk.dataOffset = offset + sizeof header;
    return true;
}

// Walks the sub-chunks of the RIFF chunk up to the end of the file (the RIFF size of
// streamed or damaged files is often wrong; the file's end is the real limit).
bool TWaveStream::findChunk(uint32_t id, uint64_t from, Chunk& chunk) {
    uint64_t pos = from;
    while (pos + 8 <= fileSize_) {
        if (!readChunk(pos, chunk)) return false;
        if (chunk.id == id) return true;
        uint64_t size = chunk.size;
        if (rf64_ && chunk.id == kData && size == kSizeUnknown) size = ds64DataSize_;
        // A chunk reaching past the end leaves nothing after it.
        if (size >= fileSize_ - chunk.dataOffset) return false;
        pos = chunk.dataOffset + size + (size & 1);
    }
    return false;
}

void TWaveStream::parse() {
    const int64_t fileSize = sizeRaw();
    if (fileSize < 0) fail(waveerror::kInfo);
    fileSize_ = static_cast<uint64_t>(fileSize);

    Chunk riff;
    if (!readChunk(0, riff)) fail(waveerror::kNoChunk);
    rf64_ = riff.id == kRf64 || riff.id == kBw64;
    if (riff.id != kRiff && !rf64_) fail(waveerror::kNotWave);
    uint8_t form[4];
    if (readAt(8, form, sizeof form) < sizeof form) fail(waveerror::kNoChunk);
    if (le32(form) != kWave) fail(waveerror::kNotWave);

    if (rf64_) {
        // RF64 keeps its real sizes in a "ds64" chunk that must come first.
        Chunk ds64;
        uint8_t sizes[kDs64MinSize];
        if (!readChunk(kFirstSubChunk, ds64) || ds64.id != kDs64 || ds64.size < kDs64MinSize ||
            readAt(ds64.dataOffset, sizes, sizeof sizes) < sizeof sizes) {
            fail(waveerror::kNotWave);
        }
        ds64DataSize_ = le64(sizes + 8);
    }

    Chunk fmt;
    if (!findChunk(kFmt, kFirstSubChunk, fmt)) fail(waveerror::kNoFmt);
    if (fmt.size < 16) fail(waveerror::kFmtSize);
    uint8_t head[16];
    if (readAt(fmt.dataOffset, head, sizeof head) < sizeof head) fail(waveerror::kFmtRead);
    WaveFormatEx& f = format_.head;
    f.wFormatTag = le16(head);
    f.nChannels = le16(head + 2);
    f.nSamplesPerSec = le32(head + 4);
    f.nAvgBytesPerSec = le32(head + 8);
    f.nBlockAlign = le16(head + 12);
    f.wBitsPerSample = le16(head + 14);

    // Integer PCM and float records carry no extra bytes whatever their size says. A
    // 16-byte record of another format is the short form without the size field; the
    // field and the extra bytes are only read inside the chunk.
    uint16_t extraSize = 0;
    if (!passesThrough(f.wFormatTag) && fmt.size > 16) {
        uint8_t field[2];
        if (fmt.size < 18 || readAt(fmt.dataOffset + 16, field, sizeof field) < sizeof field)
            fail(waveerror::kExtraSize);
        extraSize = le16(field);
    }
    if (extraSize > 0) {
        if (18u + extraSize > fmt.size) fail(waveerror::kExtra);
        format_.extra.resize(extraSize);
        if (readAt(fmt.dataOffset + 18, format_.extra.data(), extraSize) < extraSize)
            fail(waveerror::kExtra);
    }
    f.cbSize = extraSize;
    if (fmt.dataOffset + fmt.size > fileSize_) fail(waveerror::kAscend);
    // Sizes are counted in blocks: a zero block cannot describe any data.
    if (f.nBlockAlign == 0) fail(waveerror::kFmtSize);

    if (!seekRaw(kFirstSubChunk)) fail(waveerror::kSeekData);
    Chunk data;
    if (!findChunk(kData, kFirstSubChunk, data)) fail(waveerror::kSeekData);
    dataOffset_ = data.dataOffset;

    // 0 and 0xFFFFFFFF are what streaming writers leave when the size is not known.
    uint64_t declared = data.size;
    if (rf64_ && declared == kSizeUnknown) {
        declared = ds64DataSize_;
    } else if (declared == kSizeUnknown) {
        declared = 0;
    }
    const uint64_t present = fileSize_ - dataOffset_;
    // Writers on a pipe that leave a near-2 GiB size (sox) know no length either.
    statedBytes_ = !rf64_ && declared >= kStreamedSize && declared > present ? 0 : declared;
    if (declared == 0 || declared > present) declared = present;
    dataBytes_ = declared;
    dataSize_ = declared / f.nBlockAlign * f.nBlockAlign;

    if (!seekRaw(dataOffset_)) fail(waveerror::kSeekData);
}

// ---- TFileWaveStream ----

TFileWaveStream::TFileWaveStream(const std::string& fileName) {
    // O_NONBLOCK: a FIFO of that name must not block the open; only regular files pass.
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) fail(waveerror::kOpen);
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        fail(waveerror::kOpen);
    }
    std::FILE* file = ::fdopen(fd, "rb");
    if (!file) {
        ::close(fd);
        fail(waveerror::kOpenStream);
    }
    file_.reset(file);
    parse();
    streaming_ = true;
}

int64_t TFileWaveStream::readRaw(void* buffer, size_t count) {
    // A small file needs no more buffer than its own size.
    const size_t capacity =
        ahead_.empty() ? static_cast<size_t>(std::clamp<uint64_t>(fileSize(), 1, kReadAhead))
                       : ahead_.size();
    if (streaming_ && aheadPos_ == aheadLen_ && count < capacity) {
        ahead_.resize(capacity);
        aheadPos_ = 0;
        aheadLen_ = std::fread(ahead_.data(), 1, ahead_.size(), file_.get());
    }
    if (aheadPos_ < aheadLen_) {
        const size_t n = std::min(count, aheadLen_ - aheadPos_);
        std::memcpy(buffer, ahead_.data() + aheadPos_, n);
        aheadPos_ += n;
        return static_cast<int64_t>(n);
    }
    const size_t n = std::fread(buffer, 1, count, file_.get());
    if (n == 0 && std::ferror(file_.get())) {
        std::clearerr(file_.get());
        return -1;
    }
    return static_cast<int64_t>(n);
}

bool TFileWaveStream::seekRaw(uint64_t offset) {
    if (offset > static_cast<uint64_t>(INT64_MAX)) return false;
    aheadPos_ = aheadLen_ = 0;
    return ::fseeko(file_.get(), static_cast<off_t>(offset), SEEK_SET) == 0;
}

int64_t TFileWaveStream::sizeRaw() {
    aheadPos_ = aheadLen_ = 0;
    if (::fseeko(file_.get(), 0, SEEK_END) != 0) return -1;
    return ::ftello(file_.get());
}

// ---- TPCMWaveReader ----

TPCMWaveReader::TPCMWaveReader(TWaveStream& stream) : stream_(stream) {
    dataSize_ = stream_.dataSize();
    const WaveFormatRecord& source = stream_.format();
    if (passesThrough(source.head.wFormatTag)) {
        pcmFormat_ = source.head;
        pcmFormat_.cbSize = 0;
        // A block wider than one read could never be delivered.
        if (pcmFormat_.nBlockAlign > kDstSize) fail(waveerror::kFmtSize);
        return;
    }

    // Coded wave data is decoded inside the FFmpeg plug-in.
    const FFmpegModule* ffmpeg = ffmpegModule();
    if (!ffmpeg) fail(waveerror::kOpenCodec);
    const auto suggested = ffmpeg->suggestPcmFormat(source);
    if (!suggested) fail(waveerror::kSuggest);
    pcmFormat_ = *suggested;
    codec_ = ffmpeg->waveCodec(source, pcmFormat_);
    if (!codec_) fail(waveerror::kOpenCodec);
    srcSize_ = codec_->sourceSizeFor(kDstSize);
    if (srcSize_ == 0) fail(waveerror::kSourceSize);
    // Bitstreams with their own framing are not cut to the header's block alignment.
    const uint32_t alignment = codec_->sourceAlignment();
    dataSize_ = stream_.dataBytes() / alignment * alignment;
    // No read takes more than the data holds: a header's rates must not size the buffers
    // of a small file.
    if (dataSize_ > 0 && srcSize_ > dataSize_) srcSize_ = static_cast<uint32_t>(dataSize_);
    srcBuffer_.resize(srcSize_);
    if (!codec_->prepare(srcSize_)) fail(waveerror::kPrepare);
}

TPCMWaveReader::~TPCMWaveReader() = default;

int32_t TPCMWaveReader::readPCM(uint8_t* buffer, int32_t& count) {
    if (count <= 0) return 0;
    if (!codec_) {
        uint64_t n = kDstSize / pcmFormat_.nBlockAlign * pcmFormat_.nBlockAlign;
        n = std::min(n, dataSize_ - position_);
        size_t got = stream_.readData(buffer, static_cast<size_t>(n));
        // A file cut while it is read may end inside a frame: that piece is not PCM.
        if (got < n) got -= got % pcmFormat_.nBlockAlign;
        position_ += got;
        count = static_cast<int32_t>(got);
        return static_cast<int32_t>(got);
    }

    count = 0;
    // With a full block of PCM already decoded, hand that out first so the queue stays
    // small whatever the decoder makes of one source piece.
    if (codec_->pending() < static_cast<size_t>(kDstSize)) {
        if (position_ + srcSize_ > dataSize_)
            srcSize_ = static_cast<uint32_t>(dataSize_ - position_);
        const size_t got = srcSize_ > 0 ? stream_.readData(srcBuffer_.data(), srcSize_) : 0;
        position_ += got;
        count = static_cast<int32_t>(got);
        if (!codec_->convert(srcBuffer_.data(), got)) fail(waveerror::kConvert);
    }
    return static_cast<int32_t>(codec_->take(buffer, kDstSize));
}

}  // namespace sonomorph
