/*
 * Writes APE files from PCM. Compressor collects input into frames of the level's block count;
 * FrameEncoder turns each frame into a CRC and range-coded residuals from predictors and filter
 * stages; spool stores the frame stream word-swapped in an unnamed file while feeding the MD5.
 * finish encodes the last partial frame and pads the stream, then writeFile writes descriptor,
 * header and seek table and copies the spooled frames after them. For 24-bit stereo at the level
 * with wide stereo sums the raw input is kept too, so a divergence between predictions restarts
 * everything at kAgreedLevel.
 */
#include "formats/ape/ape_compress.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <utility>

#include "platform/md5.h"

namespace sonomorph::ape {

namespace {

constexpr uint32_t kDescriptorBytes = 52;
constexpr uint32_t kHeaderBytes = 24;
constexpr uint16_t kFlagCreateWavHeader = 32;

// One entry per level from 1000 to 5000: blocks per frame, the order and shift of each filter
// stage, and whether stereo prediction uses wide sums.
const std::array<LevelSettings, 5> kLevels = {{
    {73728, {}, false},
    {73728, {{16, 11}}, false},
    {73728, {{64, 11}}, false},
    {73728 * 4, {{32, 10}, {256, 13}}, false},
    {73728 * 16, {{16, 11}, {256, 13}, {1280, 15}}, true},
}};

// Little-endian: put16 of 0x1234 appends 0x34 then 0x12, and put32 writes its low half first.
void put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

/// Closes a file descriptor on scope exit.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_ = -1;
};

// Retries after a signal interruption and after short writes until every byte is out; any other
// error gives false with an unknown part already written.
bool writeAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

/// An unnamed file next to the output (same file system, so there is room for what the
/// output will hold), or in the temporary folder when that file system has no such files.
UniqueFd openSpool(const std::string& outputPath) {
    std::filesystem::path folder = std::filesystem::path(outputPath).parent_path();
    // An output path with no folder part means the current folder.
    if (folder.empty()) folder = ".";
    // O_TMPFILE makes a file with no name, opened on a folder, that disappears when its descriptor
    // closes, so nothing is left behind on any exit.
    UniqueFd fd(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (!fd) {
        std::error_code ec;
        const auto tmp = std::filesystem::temp_directory_path(ec);
        if (!ec) fd = UniqueFd(::open(tmp.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    }
    return fd;
}

}  // namespace

const LevelSettings* levelSettings(int level) {
    // Only the five multiples of 1000 from 1000 to 5000 are levels: 3000 gives kLevels[2], while
    // 2500 or 6000 gives null.
    if (level < 1000 || level > 5000 || level % 1000 != 0) return nullptr;
    return &kLevels[static_cast<size_t>(level / 1000 - 1)];
}

// ---------------------------------------------------------------------------------------

FrameEncoder::FrameEncoder(const LevelSettings& settings, int channels, int bitsPerSample)
    : channels_(channels), bytesPerSample_(bitsPerSample / 8), stereo_(settings.wideStereoSums) {
    // Each channel gets its own filter stages, built in the order the level lists them.
    for (auto& perChannel : filters_)
        for (const auto& [order, shift] : settings.filters) perChannel.emplace_back(order, shift);
}

// Run at the start of every frame, so the coding of a frame depends on no earlier frame.
void FrameEncoder::resetState() {
    mono_.reset();
    stereo_.reset();
    for (auto& perChannel : filters_)
        for (auto& f : perChannel) f.reset();
    residualStates_ = {};
}

int32_t FrameEncoder::sample(const uint8_t* at) const {
    switch (bytesPerSample_) {
        case 1:
            // 8-bit PCM is unsigned; subtracting 128 centres it, so 0 becomes -128 and 255 becomes
            // 127.
            return int32_t{at[0]} - 128;
        case 2:
            return static_cast<int16_t>(at[0] | (at[1] << 8));
        default: {
            // The shift left then arithmetic shift right sign-extends 24 bits: 0xFFFFFF becomes -1
            // and 0x7FFFFF stays 8388607.
            const auto u = static_cast<uint32_t>(at[0] | (at[1] << 8) | (at[2] << 16));
            return static_cast<int32_t>(u << 8) >> 8;
        }
    }
}

bool FrameEncoder::encode(const uint8_t* pcm, uint32_t blocks, std::vector<uint8_t>& out) {
    const size_t bytes = size_t{blocks} * static_cast<size_t>(channels_ * bytesPerSample_);
    // The decoder compares the CRC-32 of the PCM it produced with this value shifted down
    // a bit; the top bit would announce frame flags, which we never use.
    const uint32_t crc = static_cast<uint32_t>(crc32_z(0, pcm, bytes)) >> 1;
    // The CRC enters the byte stream most significant byte first.
    out.push_back(static_cast<uint8_t>(crc >> 24));
    out.push_back(static_cast<uint8_t>(crc >> 16));
    out.push_back(static_cast<uint8_t>(crc >> 8));
    out.push_back(static_cast<uint8_t>(crc));

    resetState();
    // The range coder appends its output to the same buffer, after the CRC.
    coder_.start(out);
    // The decoder applies the FIR stages first to last; we undo them last to first.
    auto filter = [](std::vector<NNFilter>& stages, int32_t v) {
        for (auto it = stages.rbegin(); it != stages.rend(); ++it) v = it->compress(v);
        return v;
    };

    const uint8_t* at = pcm;
    if (channels_ == 1) {
        for (uint32_t i = 0; i < blocks; ++i, at += bytesPerSample_) {
            int32_t residual = 0;
            // A false from a predictor ends the frame unfinished; compressFrame then reports
            // invalid input unless a fall back applies.
            if (!mono_.compress(sample(at), residual)) return false;
            encodeResidual(coder_, residualStates_[0], filter(filters_[0], residual));
        }
    } else {
        for (uint32_t i = 0; i < blocks; ++i, at += 2 * bytesPerSample_) {
            const int32_t left = sample(at);
            const int32_t right = sample(at + bytesPerSample_);
            // Stereo is coded as side and mid: left 100 and right 110 give side 10 and mid 105;
            // the division truncates toward zero, so a side of -3 adds -1.
            const int32_t side = right - left;
            const int32_t mid = left + side / 2;
            int32_t sideResidual = 0, midResidual = 0;
            if (!stereo_.compress(side, mid, sideResidual, midResidual)) return false;
            // Side goes through channel 0's filters and residual state, mid through channel 1's.
            encodeResidual(coder_, residualStates_[0], filter(filters_[0], sideResidual));
            encodeResidual(coder_, residualStates_[1], filter(filters_[1], midResidual));
        }
    }
    coder_.finish();
    return true;
}

// ---------------------------------------------------------------------------------------

struct Compressor::Files {
    // The final file, written only once finish reaches writeFile.
    UniqueFd output;
    // Holds the frame stream until the total size and seek table are known.
    UniqueFd spool;
    UniqueFd pcm;  // the input so far, while a fall back to kAgreedLevel may come
    // Fed with the stored frame bytes in file order, then with the header and the seek table.
    Md5 md5;
};

Compressor::Compressor() = default;
Compressor::~Compressor() = default;

int Compressor::start(const std::string& path, const WaveFormatEx& format, int level) {
    // A second start without a finish in between is refused.
    if (started_) return kApeErrorUndefined;
    settings_ = levelSettings(level);
    const int bits = format.wBitsPerSample;
    // The block alignment must match the sample layout: 16-bit stereo needs 4, 24-bit mono 3.
    if (!settings_ || format.wFormatTag != kWaveFormatPCM || format.nChannels < 1 ||
        format.nChannels > 2 || (bits != 8 && bits != 16 && bits != 24) ||
        format.nSamplesPerSec == 0 || format.nBlockAlign != format.nChannels * bits / 8)
        return kApeErrorInvalidInput;

    auto files = std::make_unique<Files>();
    // The output is created and emptied here, though nothing is written to it until finish.
    files->output = UniqueFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!files->output) return kApeErrorIoWrite;
    files->spool = openSpool(path);
    if (!files->spool) return kApeErrorIoWrite;
    // Only stereo above 16 bits can make a prediction sum overflow 32 bits.
    keepPcm_ = settings_->wideStereoSums && format.nChannels == 2 && bits > 16;
    if (keepPcm_) {
        files->pcm = openSpool(path);
        if (!files->pcm) return kApeErrorIoWrite;
    }

    // The files are kept only once all are open; on an early return the local ones close and the
    // compressor stays unstarted.
    files_ = std::move(files);
    format_ = format;
    level_ = level;
    encoder_ = std::make_unique<FrameEncoder>(*settings_, format.nChannels, bits);
    pending_.reserve(size_t{settings_->blocksPerFrame} * format.nBlockAlign);
    started_ = true;
    return kApeSuccess;
}

int Compressor::addData(const uint8_t* data, int64_t bytes) {
    // Negative sizes and null data with a nonzero size are refused; zero bytes with null data does
    // nothing.
    if (!started_ || bytes < 0 || (bytes > 0 && !data)) return kApeErrorBadParameter;
    // The first failure sticks: each later call returns it without using the input.
    if (error_ != kApeSuccess) return error_;
    auto left = static_cast<size_t>(bytes);
    while (left > 0) {
        // Read each time: a fall back to another level changes the frame length.
        const size_t frameBytes = size_t{settings_->blocksPerFrame} * format_.nBlockAlign;
        // Frames of 73728 stereo 16-bit blocks hold 294912 bytes; with 200000 pending and 150000
        // offered, 94912 complete the frame and 55088 start the next.
        const size_t take = std::min(left, frameBytes - pending_.size());
        pending_.insert(pending_.end(), data, data + take);
        data += take;
        left -= take;
        if (pending_.size() == frameBytes) {
            if (const int rc = compressFrame(settings_->blocksPerFrame); rc != kApeSuccess)
                return error_ = rc;
        }
    }
    return kApeSuccess;
}

int Compressor::compressFrame(uint32_t blocks) {
    frame_.clear();
    // The raw frame is saved before encoding, so a fall back can replay all input up to and
    // including this frame.
    if (keepPcm_ && !writeAll(files_->pcm.get(), pending_.data(), pending_.size()))
        return kApeErrorIoWrite;
    const bool encoded = encoder_->encode(pending_.data(), blocks, frame_);
    // Cleared before the fall back check, because fallBack replays the saved input through
    // addData, which fills pending_ afresh.
    pending_.clear();
    // Checked first: a 64-bit prediction far from its 32-bit form can also leave a
    // residual no 32-bit decoder could take.
    if (keepPcm_ && encoder_->conventionsDiffer()) return fallBack();
    if (!encoded) return kApeErrorInvalidInput;
    // Positions are offsets into the frame stream; writeFile adds the length of everything before
    // it.
    framePositions_.push_back(streamBytes_);
    lastFrameBlocks_ = blocks;
    streamBytes_ += frame_.size();
    return spool(frame_.data(), frame_.size());
}

// Starts the file over at kAgreedLevel: state from the discarded frames is cleared, the spool
// emptied and the saved input read back through addData. keepPcm_ goes false first, so the replay
// neither saves the input again nor falls back a second time.
int Compressor::fallBack() {
    keepPcm_ = false;
    // The saved input moves to a local, so it closes when the replay ends.
    UniqueFd pcm = std::move(files_->pcm);
    level_ = kAgreedLevel;
    settings_ = levelSettings(level_);
    encoder_ =
        std::make_unique<FrameEncoder>(*settings_, format_.nChannels, format_.wBitsPerSample);
    framePositions_.clear();
    carry_.clear();
    streamBytes_ = 0;
    lastFrameBlocks_ = 0;
    // The digest restarts with the spool, as the frames written so far are thrown away.
    files_->md5.reset();
    if (::ftruncate(files_->spool.get(), 0) != 0 ||
        ::lseek(files_->spool.get(), 0, SEEK_SET) != 0 || ::lseek(pcm.get(), 0, SEEK_SET) != 0)
        return kApeErrorIoWrite;
    // The input so far, frame by frame at the new level; a partial frame stays pending.
    std::vector<uint8_t> chunk(size_t{1} << 20);
    for (;;) {
        const ssize_t n = ::read(pcm.get(), chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return kApeErrorIoWrite;
        if (n == 0) return kApeSuccess;
        // A replay error is returned to compressFrame; addData has also stored it in error_.
        if (const int rc = addData(chunk.data(), n); rc != kApeSuccess) return rc;
    }
}

// Frames form one byte stream that the file stores as little-endian 32-bit words, so
// every group of four bytes is reversed; a frame may start anywhere inside a word.
int Compressor::spool(const uint8_t* data, size_t size) {
    // With 2 bytes carried and a 7-byte frame, 8 bytes are swapped and written and 1 stays
    // carried.
    carry_.insert(carry_.end(), data, data + size);
    const size_t whole = carry_.size() / 4 * 4;
    for (size_t i = 0; i < whole; i += 4) {
        std::swap(carry_[i], carry_[i + 3]);
        std::swap(carry_[i + 1], carry_[i + 2]);
    }
    // The digest sees the bytes as stored, after the swap.
    files_->md5.update(carry_.data(), whole);
    if (!writeAll(files_->spool.get(), carry_.data(), whole)) return kApeErrorIoWrite;
    carry_.erase(carry_.begin(), carry_.begin() + static_cast<std::ptrdiff_t>(whole));
    return kApeSuccess;
}

int Compressor::finish() {
    if (!started_) return kApeErrorBadParameter;
    // A fall back while coding the last frame leaves another last frame pending.
    while (error_ == kApeSuccess && !pending_.empty())
        error_ = compressFrame(static_cast<uint32_t>(pending_.size() / format_.nBlockAlign));
    // The carry holds 1 to 3 bytes, so 4 minus its size zeros complete the last word.
    if (error_ == kApeSuccess && !carry_.empty()) {
        const uint8_t zeros[3] = {0, 0, 0};
        error_ = spool(zeros, 4 - carry_.size());
    }
    if (error_ == kApeSuccess) error_ = writeFile();
    // The compressor ends unstarted whatever the outcome, and closing the files drops the spool.
    started_ = false;
    files_.reset();
    return error_;
}

int Compressor::writeFile() {
    // The frame data is the stream rounded up to whole words, matching the padding finish wrote:
    // 10 bytes give 12.
    const uint64_t frameDataBytes = (streamBytes_ + 3) / 4 * 4;
    const auto frames = static_cast<uint32_t>(framePositions_.size());
    // Frames start after the 52-byte descriptor, the 24-byte header and four bytes per seek-table
    // entry; 3 frames put the first at 88.
    const uint64_t firstFrame = kDescriptorBytes + kHeaderBytes + uint64_t{frames} * 4;
    // Seek table entries are 32-bit file offsets.
    if (firstFrame + frameDataBytes > std::numeric_limits<uint32_t>::max()) return kApeErrorIoWrite;

    std::vector<uint8_t> header;
    put16(header, static_cast<uint32_t>(level_));
    put16(header, kFlagCreateWavHeader);
    put32(header, settings_->blocksPerFrame);
    // The block count of the last frame, which may be short.
    put32(header, frames > 0 ? lastFrameBlocks_ : 0);
    put32(header, frames);
    put16(header, format_.wBitsPerSample);
    put16(header, format_.nChannels);
    put32(header, format_.nSamplesPerSec);

    std::vector<uint8_t> seekTable;
    for (const uint64_t position : framePositions_)
        put32(seekTable, static_cast<uint32_t>(firstFrame + position));

    // The file's MD5 covers the frame data (already fed while spooling), then the header
    // and the seek table.
    files_->md5.update(header.data(), header.size());
    files_->md5.update(seekTable.data(), seekTable.size());
    const std::array<uint8_t, 16> md5 = files_->md5.finish();

    // The descriptor: magic, version, a zero pad, the sizes of descriptor, header and seek table,
    // the frame data size as low and high halves, then the MD5; 52 bytes in all.
    std::vector<uint8_t> head = {'M', 'A', 'C', ' '};
    put16(head, kFileVersion);
    put16(head, 0);
    put32(head, kDescriptorBytes);
    put32(head, kHeaderBytes);
    put32(head, static_cast<uint32_t>(seekTable.size()));
    put32(head, 0);  // no stored wave header
    put32(head, static_cast<uint32_t>(frameDataBytes));
    put32(head, static_cast<uint32_t>(frameDataBytes >> 32));
    put32(head, 0);  // no terminating data
    head.insert(head.end(), md5.begin(), md5.end());
    head.insert(head.end(), header.begin(), header.end());
    head.insert(head.end(), seekTable.begin(), seekTable.end());

    const int out = files_->output.get();
    if (!writeAll(out, head.data(), head.size())) return kApeErrorIoWrite;
    const int in = files_->spool.get();
    // The spool's file position is at its end after spooling, so it is rewound before copying it
    // after the head.
    if (::lseek(in, 0, SEEK_SET) != 0) return kApeErrorIoWrite;
    std::vector<uint8_t> buffer(1 << 20);
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return kApeErrorIoWrite;
        if (n == 0) break;
        if (!writeAll(out, buffer.data(), static_cast<size_t>(n))) return kApeErrorIoWrite;
    }
    return kApeSuccess;
}

}  // namespace sonomorph::ape

// ---------------------------------------------------------------------------------------

namespace sonomorph {

// Accepts only the version this writer produces; the other arguments are ignored.
int getInterfaceCompatibility(int version, bool, void*) {
    return version == ape::kFileVersion ? 0 : ape::kApeErrorUndefined;
}

APE_COMPRESS_HANDLE c_APECompress_Create(int* errorCode) {
    // With nothrow new, a failed allocation gives a null handle and an error code instead of an
    // exception.
    auto* handle = new (std::nothrow) ape::Compressor();
    if (errorCode) *errorCode = handle ? ape::kApeSuccess : ape::kApeErrorUndefined;
    return handle;
}

void c_APECompress_Destroy(APE_COMPRESS_HANDLE handle) { delete handle; }

int c_APECompress_Start(APE_COMPRESS_HANDLE handle, const char* outputFilename,
                        const WaveFormatEx* inputFormat, int /*maxAudioBytes*/,
                        int compressionLevel, const void* headerData, int headerBytes) {
    if (!handle || !outputFilename || !inputFormat) return ape::kApeErrorBadParameter;
    // Only the mode that creates the wave header on decompression, with no header data, is taken;
    // anything else is a bad parameter.
    if (headerData || headerBytes != kCreateWavHeaderOnDecompression)
        return ape::kApeErrorBadParameter;
    return handle->start(outputFilename, *inputFormat, compressionLevel);
}

int c_APECompress_AddData(APE_COMPRESS_HANDLE handle, const uint8_t* data, int bytes) {
    if (!handle) return ape::kApeErrorBadParameter;
    return handle->addData(data, bytes);
}

int c_APECompress_Finish(APE_COMPRESS_HANDLE handle, const uint8_t* terminatingData,
                         int terminatingBytes, int wavTerminatingBytes) {
    if (!handle) return ape::kApeErrorBadParameter;
    // Terminating data is not written, so any that is passed is refused.
    if (terminatingData || terminatingBytes != 0 || wavTerminatingBytes != 0)
        return ape::kApeErrorBadParameter;
    return handle->finish();
}

}  // namespace sonomorph
