/*
 * Parses a VOC file's block chain once, when it is opened, and records the file offset and length
 * of each run of sound data that shares one format. libsndfile then reads a byte image built from
 * it: a fresh header with one extended (type 9) block header, the recorded segments fetched with
 * pread, and one zero terminator byte. io() gives libsndfile callbacks whose user data is the
 * view, so the view must be opened first and must outlive the handle. position_ is the only state
 * that seek, read and tell share.
 */
#include "formats/snd/voc_view.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace sonomorph {

namespace {

constexpr char kMagic[] = "Creative Voice File\x1a";
constexpr size_t kMagicBytes = sizeof kMagic - 1;
// Caps the number of blocks examined at 1048576, so a file made of many tiny blocks cannot keep
// the parse loop going indefinitely.
constexpr int kMaxBlocks = 1 << 20;

// Codes of the extended sound block (type 9).
constexpr uint16_t kCodecUnsigned8 = 0;
constexpr uint16_t kCodecSigned16 = 4;
constexpr uint16_t kCodecALaw = 6;
constexpr uint16_t kCodecULaw = 7;

// Two sound blocks are joined into one stream only when all four fields match under the defaulted
// equality.
struct Format {
    uint32_t rate = 0;
    uint8_t bits = 0;
    uint8_t channels = 0;
    uint16_t codec = 0;
    bool operator==(const Format&) const = default;
};

// Loops because pread may return fewer bytes than asked. Both an error and end of file (n == 0)
// give false, so a short file fails rather than spinning.
bool preadAll(int fd, int64_t at, void* out, size_t bytes) {
    auto* p = static_cast<uint8_t*>(out);
    while (bytes > 0) {
        const ssize_t n = ::pread(fd, p, bytes, at);
        if (n <= 0) return false;
        p += n;
        at += n;
        bytes -= static_cast<size_t>(n);
    }
    return true;
}

// Writes the low `bytes` bytes, least significant first; for example v = 26 with bytes = 2 gives
// 0x1A, 0x00.
void putLe(std::string& out, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}

// These are plain functions that libsndfile calls through SF_VIRTUAL_IO, each casting the user
// data back to the view.
sf_count_t ioLength(void* view) noexcept { return static_cast<VocView*>(view)->size(); }
sf_count_t ioSeek(sf_count_t offset, int whence, void* view) noexcept {
    return static_cast<VocView*>(view)->seek(offset, whence);
}
sf_count_t ioRead(void* out, sf_count_t count, void* view) noexcept {
    return static_cast<VocView*>(view)->read(out, count);
}
// The view is read-only, so every write reports 0 bytes.
sf_count_t ioWrite(const void*, sf_count_t, void*) noexcept { return 0; }
sf_count_t ioTell(void* view) noexcept { return static_cast<VocView*>(view)->tell(); }

}  // namespace

VocView::~VocView() {
    if (fd_ >= 0) ::close(fd_);
}

SF_VIRTUAL_IO& VocView::io() {
    // One table is shared by all views; each view's own state reaches the callbacks only through
    // the user data.
    static SF_VIRTUAL_IO callbacks{&ioLength, &ioSeek, &ioRead, &ioWrite, &ioTell};
    return callbacks;
}

bool VocView::open(const std::string& fileName) {
    // fd_ stays open for every later pread, and the destructor closes it even when open returns
    // false.
    fd_ = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return false;
    const int64_t fileSize = ::lseek(fd_, 0, SEEK_END);
    uint8_t header[26];
    if (fileSize < 26 || !preadAll(fd_, 0, header, sizeof header) ||
        std::memcmp(header, kMagic, kMagicBytes) != 0)
        return false;

    Format format;
    bool haveFormat = false;
    Format pendingExtended;  // a type 8 block sets the format of the type 1 block after it
    bool extendedPending = false;
    // The file header's 16-bit little-endian offset of the first block; for example bytes 0x1A,
    // 0x00 give 26.
    int64_t at = header[20] | header[21] << 8;
    for (int blocks = 0; blocks < kMaxBlocks && at < fileSize; ++blocks) {
        uint8_t b[16];
        if (!preadAll(fd_, at, b, 1) || b[0] == 0) break;
        if (!preadAll(fd_, at + 1, b + 1, 3)) break;
        // The block's length is a 24-bit little-endian field. end may lie past the file's end; the
        // byte count is clamped further down.
        const int64_t length = b[1] | b[2] << 8 | b[3] << 16;
        const int64_t body = at + 4;
        const int64_t end = body + length;
        Format block;
        int64_t data = 0;       // offset of the samples in this block; 0: none
        bool unusable = false;  // a block this view cannot give as it stands
        switch (b[0]) {
            case 1:  // time constant, packing, samples
                // Packed ADPCM kinds are left to libsndfile.
                if (length < 2 || !preadAll(fd_, body, b, 2) || b[1] != 0) {
                    unusable = true;
                    break;
                }
                if (extendedPending) {
                    block = pendingExtended;
                    extendedPending = false;
                } else {
                    // Rate = 1000000 / (256 - time constant); for example 156 gives 1000000 / 100
                    // = 10000 Hz. A byte is at most 255, so the divisor is at least 1.
                    block = {static_cast<uint32_t>(1000000 / (256 - b[0])), 8, 1, kCodecUnsigned8};
                }
                data = body + 2;
                break;
            case 2:  // more samples of the block before
                // A continuation block with no sound block before it cannot be placed, so the view
                // gives up and the file is opened as it is.
                if (!haveFormat) return false;
                block = format;
                data = body;
                break;
            case 8: {  // time constant (16 bits), packing, mode
                if (length < 4 || !preadAll(fd_, body, b, 4) || b[2] != 0) {
                    unusable = true;
                    break;
                }
                // Mode 1 means stereo; any other value is taken as mono.
                const int channels = b[3] == 1 ? 2 : 1;
                const int constant = b[0] | b[1] << 8;
                // Rate = 256000000 / (channels × (65536 − constant)); for example stereo with
                // constant 59732 gives 256000000 / 11608 = 22053 Hz. The divisor is never zero
                // because the constant is at most 65535.
                pendingExtended = {
                    static_cast<uint32_t>(256000000 / (channels * (65536 - constant))), 8,
                    static_cast<uint8_t>(channels), kCodecUnsigned8};
                extendedPending = true;
                break;
            }
            case 9: {  // rate, bits, channels, codec, reserved, samples
                if (length < 12 || !preadAll(fd_, body, b, 12)) {
                    unusable = true;
                    break;
                }
                // The rate is a 32-bit little-endian value. The top byte is widened to uint32_t
                // before the shift by 24, so it never shifts into the sign bit of an int.
                block = {static_cast<uint32_t>(b[0] | b[1] << 8 | b[2] << 16) |
                             static_cast<uint32_t>(b[3]) << 24,
                         b[4], b[5], static_cast<uint16_t>(b[6] | b[7] << 8)};
                const bool known =
                    (block.codec == kCodecUnsigned8 && block.bits == 8) ||
                    (block.codec == kCodecSigned16 && block.bits == 16) ||
                    ((block.codec == kCodecALaw || block.codec == kCodecULaw) && block.bits == 8);
                if (!known || block.channels < 1 || block.rate == 0) unusable = true;
                data = body + 12;
                break;
            }
            default:  // silence, markers, text, repeats: no samples of their own
                break;
        }
        // After audio, a block that cannot be read ends it, as in sox and FFmpeg: sox
        // states its 16-bit block 8 bytes short, so stray samples follow it as a header.
        if (unusable) {
            if (haveFormat) break;
            return false;
        }
        if (data > 0) {
            // Type 2 blocks inherit the current format, so only a sound block with new parameters
            // ends the stream here.
            if (haveFormat && !(block == format)) break;  // a new format: the audio ends here
            format = block;
            haveFormat = true;
            // A block stating more than the file holds gives only the bytes that are there; for
            // example data at 1000, a stated end of 5000 and a 3000-byte file give 2000 bytes.
            const int64_t bytes = std::max<int64_t>(std::min(end, fileSize) - data, 0);
            if (bytes > 0) segments_.push_back({data, bytes});
            dataBytes_ += bytes;
        }
        at = end;
    }
    if (!haveFormat || dataBytes_ == 0) return false;

    // The built header is 26 bytes, then a 16-byte type 9 block header, so the offset written next
    // points straight at that block.
    head_.assign(kMagic, kMagicBytes);
    putLe(head_, 26, 2);
    putLe(head_, 0x0114, 2);                                   // version 1.20
    putLe(head_, static_cast<uint16_t>(~0x0114 + 0x1234), 2);  // its check value
    head_.push_back(9);
    // The 24-bit length counts the audio plus the 12 parameter bytes; for example 1000 audio bytes
    // give 1012. Longer audio states the cap 0xFFFFFF.
    putLe(head_, static_cast<uint32_t>(std::min<int64_t>(dataBytes_ + 12, 0xFFFFFF)), 3);
    putLe(head_, format.rate, 4);
    head_.push_back(static_cast<char>(format.bits));
    head_.push_back(static_cast<char>(format.channels));
    putLe(head_, format.codec, 2);
    putLe(head_, 0, 4);
    return true;
}

// Offsets are relative to the start, the current position or size(), which includes the terminator
// byte. A target outside 0..size() gives -1 and leaves the position unchanged.
int64_t VocView::seek(int64_t offset, int whence) {
    int64_t to = offset;
    if (whence == SEEK_CUR) to += position_;
    if (whence == SEEK_END) to += size();
    if (to < 0 || to > size()) return -1;
    position_ = to;
    return position_;
}

int64_t VocView::read(void* out, int64_t count) {
    auto* dst = static_cast<uint8_t*>(out);
    int64_t done = 0;
    const auto headBytes = static_cast<int64_t>(head_.size());
    // Each pass copies from one region only (the header, one segment or the terminator), so a
    // single read may take several passes.
    while (done < count && position_ < size()) {
        if (position_ < headBytes) {
            const int64_t n = std::min(count - done, headBytes - position_);
            std::memcpy(dst + done, head_.data() + position_, static_cast<size_t>(n));
            done += n;
            position_ += n;
            continue;
        }
        int64_t inData = position_ - headBytes;
        if (inData >= dataBytes_) {  // the terminator
            dst[done++] = 0;
            ++position_;
            continue;
        }
        // Skips whole earlier segments to find the one holding the position; for example segments
        // of 100 and 50 bytes with inData 120 read the second one from its byte 20.
        for (const auto& s : segments_) {
            if (inData >= s.bytes) {
                inData -= s.bytes;
                continue;
            }
            const int64_t n = std::min(count - done, s.bytes - inData);
            // A failed pread returns the bytes copied so far, with the position just after them.
            if (!preadAll(fd_, s.fileOffset + inData, dst + done, static_cast<size_t>(n)))
                return done;
            done += n;
            position_ += n;
            break;
        }
    }
    return done;
}

}  // namespace sonomorph
