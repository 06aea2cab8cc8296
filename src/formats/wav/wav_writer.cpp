/*
 * Writes WAV output. The constructor creates the file and writes a classic RIFF header with zero
 * sizes, write appends PCM after the header with positioned writes, and complete rewrites the
 * header with the final sizes and closes the file. When the RIFF size would exceed riffSizeLimit_,
 * complete moves the data forward by the ds64 chunk size and writes an RF64 header instead. More
 * than two channels or a non-default channel mask need a WAVE_FORMAT_EXTENSIBLE "fmt " chunk 24
 * bytes longer. headerSize_ is fixed at construction, so the data offset stays put until complete.
 */
#include "formats/wav/wav_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "formats/channel_layout.h"

namespace sonomorph {

namespace {

constexpr const char* kCannotCreate = "Can not create output file";
constexpr const char* kCannotWrite = "Can not write to output file";

// RIFF, WAVE, a 16-byte "fmt " and the "data" chunk header; WAVE_FORMAT_EXTENSIBLE's
// "fmt " is 24 bytes longer.
constexpr size_t kHeaderSize = 44;
constexpr size_t kExtensibleBytes = 24;
constexpr uint16_t kWaveFormatExtensible = 0xFFFE;
// RF64 adds a "ds64" chunk (8-byte header and 28 bytes of sizes) before "fmt ".
constexpr size_t kDs64ChunkSize = 36;
constexpr uint32_t kSizeInDs64 = 0xFFFFFFFF;

// Collects header bytes: numbers are written little-endian, and ids as their four characters
// without the terminator.
class HeaderBuilder {
  public:
    void id(const char (&text)[5]) { bytes_.insert(bytes_.end(), text, text + 4); }
    void u16(uint16_t v) {
        for (int i = 0; i < 2; ++i) bytes_.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    void u32(uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    void u64(uint64_t v) {
        u32(static_cast<uint32_t>(v));
        u32(static_cast<uint32_t>(v >> 32));
    }
    void byte(uint8_t b) { bytes_.push_back(b); }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

  private:
    std::vector<uint8_t> bytes_;
};

// More than two channels, or speakers other than the usual ones, need the channel mask
// of WAVE_FORMAT_EXTENSIBLE.
bool isExtensible(const WaveFormatEx& f) {
    // For example stereo with mask 0 or the default stereo mask stays plain, while 6 channels are
    // always extensible.
    return f.nChannels > 2 ||
           (f.channelMask != 0 && f.channelMask != defaultChannelMask(f.nChannels));
}

size_t headerSize(const WaveFormatEx& f) {
    return kHeaderSize + (isExtensible(f) ? kExtensibleBytes : 0);
}

void putFormat(HeaderBuilder& h, const WaveFormatEx& f) {
    const bool extensible = isExtensible(f);
    h.id("fmt ");
    h.u32(extensible ? 16 + kExtensibleBytes : 16);
    h.u16(extensible ? kWaveFormatExtensible : f.wFormatTag);
    h.u16(f.nChannels);
    h.u32(f.nSamplesPerSec);
    h.u32(f.nAvgBytesPerSec);
    // Block align is whole bytes per sample times channels; for example 24-bit stereo gives 6.
    h.u16(static_cast<uint16_t>(f.wBitsPerSample / 8 * f.nChannels));
    h.u16(f.wBitsPerSample);
    if (!extensible) return;
    h.u16(22);                // extra size
    h.u16(f.wBitsPerSample);  // valid bits
    h.u32(effectiveChannelMask(f.channelMask, f.nChannels));
    // KSDATAFORMAT_SUBTYPE_PCM or _IEEE_FLOAT: the format tag in the GUID's first field.
    h.u32(f.wFormatTag);
    for (uint8_t b : {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71})
        h.byte(b);
}

std::vector<uint8_t> classicHeader(const WaveFormatEx& f, uint32_t dataBytes) {
    HeaderBuilder h;
    h.id("RIFF");
    // The RIFF size counts everything after its first 8 bytes; for example 1000 data bytes with
    // the 44-byte header give 1036.
    h.u32(dataBytes + static_cast<uint32_t>(headerSize(f)) - 8);
    h.id("WAVE");
    putFormat(h, f);
    h.id("data");
    h.u32(dataBytes);
    return h.bytes();
}

std::vector<uint8_t> rf64Header(const WaveFormatEx& f, uint64_t dataBytes) {
    const uint16_t blockAlign = static_cast<uint16_t>(f.wBitsPerSample / 8 * f.nChannels);
    HeaderBuilder h;
    h.id("RF64");
    // The real RIFF and data sizes are kept in ds64.
    h.u32(kSizeInDs64);
    h.id("WAVE");
    h.id("ds64");
    h.u32(28);
    // The RF64 header is the classic one plus the 36-byte ds64 chunk, so for example 1000 data
    // bytes with a 44-byte base header give 1072.
    h.u64(dataBytes + headerSize(f) + kDs64ChunkSize - 8);  // RIFF size
    h.u64(dataBytes);
    h.u64(blockAlign != 0 ? dataBytes / blockAlign : 0);  // sample frames
    h.u32(0);                                             // no table of other sizes
    putFormat(h, f);
    h.id("data");
    h.u32(kSizeInDs64);
    return h.bytes();
}

}  // namespace

bool WAVwriter::Descriptor::reset() {
    // An already closed descriptor counts as success, so reset may be called twice.
    if (fd_ < 0) return true;
    const bool ok = ::close(fd_) == 0;
    fd_ = -1;
    return ok;
}

std::unique_ptr<Twriter> WAVwriter::create(const std::string& path, const TConfig&,
                                           const WaveFormatEx& format) {
    return std::make_unique<WAVwriter>(path, format);
}

WAVwriter::WAVwriter(const std::string& path, const WaveFormatEx& format, uint64_t riffSizeLimit)
    : fileName_(writerFileName(path, "wav")),
      format_(format),
      headerSize_(headerSize(format)),
      riffSizeLimit_(riffSizeLimit),
      file_(::open(fileName_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)) {
    // The constructor throws rather than leaving a writer without a file.
    if (file_.get() < 0) throw WriterError(kCannotCreate);
    // An empty but complete file from the start; Complete fills in the sizes.
    const auto header = classicHeader(format_, 0);
    writeAt(0, header.data(), header.size());
}

WAVwriter::~WAVwriter() { finishQuietly(); }

int32_t WAVwriter::write(const uint8_t* data, int32_t size) {
    if (size <= 0) return 0;
    // Data goes right after the header, at headerSize_ plus the bytes written so far.
    writeAt(headerSize_ + dataBytes_, data, static_cast<size_t>(size));
    dataBytes_ += static_cast<uint64_t>(size);
    return size;
}

void WAVwriter::writeAt(uint64_t offset, const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::pwrite(file_.get(), data, size, static_cast<off_t>(offset));
        // Interrupted writes are retried; a zero-byte write throws, since retrying it could loop
        // forever.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw WriterError(kCannotWrite);
        data += n;
        size -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
}

// Makes room for the RF64 header in front of the data, copying from the end backwards
// so that nothing is overwritten before it has moved.
void WAVwriter::moveDataForward(uint64_t by) {
    std::vector<uint8_t> piece(1 << 20);
    uint64_t end = headerSize_ + dataBytes_;
    // Moves at most 1 MiB at a time, last piece first; for example 3 MiB of data moves as the last
    // MiB, then the middle, then the first, each written `by` bytes further on.
    while (end > headerSize_) {
        const uint64_t begin = end - std::min<uint64_t>(piece.size(), end - headerSize_);
        const size_t length = static_cast<size_t>(end - begin);
        size_t got = 0;
        while (got < length) {
            const ssize_t n = ::pread(file_.get(), piece.data() + got, length - got,
                                      static_cast<off_t>(begin + got));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) throw WriterError(kCannotWrite);
            got += static_cast<size_t>(n);
        }
        writeAt(begin + by, piece.data(), length);
        end = begin;
    }
}

void WAVwriter::complete() {
    // The header stays classic while the RIFF size fits the limit: with a limit of 1000 and a
    // 44-byte header, 964 data bytes give exactly 1000 and stay classic, while 965 switch to RF64.
    if (dataBytes_ + headerSize_ - 8 <= riffSizeLimit_) {
        const auto header = classicHeader(format_, static_cast<uint32_t>(dataBytes_));
        writeAt(0, header.data(), header.size());
    } else {
        moveDataForward(kDs64ChunkSize);
        const auto header = rf64Header(format_, dataBytes_);
        writeAt(0, header.data(), header.size());
    }
    // complete throws when the close fails.
    if (!file_.reset()) throw WriterError(kCannotWrite);
}

}  // namespace sonomorph
