#include "engine/conversion.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "engine/frontend.h"
#include "engine/negotiate.h"
#include "engine/output.h"
#include "engine/tag_transfer.h"
#include "engine/writer_thread.h"
#include "formats/channel_layout.h"
#include "formats/cue/cue_album.h"
#include "formats/pictures.h"
#include "formats/reader_table.h"

namespace sonomorph {

namespace {

void removeFile(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) ::unlink(path.c_str());
}

// The writers' texts say what failed, not why: a full disk or a name the file system
// refuses is named after them. `err` is errno as the failing call left it.
std::string writerfailure(const char* what, int err, const std::string& output) {
    std::string text = what;
    struct statvfs fs {};
    if (err == ENOSPC || err == EDQUOT ||
        (::statvfs(folderof(output).c_str(), &fs) == 0 && fs.f_bavail == 0))
        return text + ": disk full";
    if (err == ENAMETOOLONG) return text + ": the output name is too long";
    return text;
}

std::string seconds(int64_t frames, int32_t rate) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(frames) / rate);
    return text;
}

}  // namespace

std::string sourcedamage(int64_t delivered, int64_t stated, int64_t block, int32_t rate,
                         const std::string& readerdamage) {
    std::string reason;
    if (stated >= 0 && rate > 0 && delivered + std::max(block, kShortfallSlack) < stated)
        reason = "ended at " + seconds(delivered, rate) + " of " + seconds(stated, rate);
    if (!readerdamage.empty()) reason += (reason.empty() ? "" : "; ") + readerdamage;
    return reason;
}

// --- Hand-off --------------------------------------------------------------------------

THandOff::THandOff()
    : staging_(std::make_unique_for_overwrite<uint8_t[]>(kBufferSize)),
      handoff_(std::make_unique_for_overwrite<uint8_t[]>(kBufferSize)),
      thread_(std::make_unique<WThread>([this] { write(); }, dataready_, writeridle_)) {
    thread_->start();
}

THandOff::~THandOff() { thread_->stop(); }

void THandOff::begin() {
    failed_ = false;
    failure_.clear();
    gathered_ = 0;
}

uint8_t* THandOff::room(Twriter& writer, int32_t size) {
    if (size > space()) flush(writer);
    return staging_.get() + gathered_;
}

void THandOff::commit(Twriter& writer, int32_t size) {
    gathered_ += std::max<int32_t>(size, 0);
    if (gathered_ >= kBatchSize) flush(writer);
}

void THandOff::flush(Twriter& writer) {
    const int32_t size = std::exchange(gathered_, 0);
    if (size <= 0 || failed_) return;
    writeridle_.wait();
    // The previous batch may have failed meanwhile; a failed writer gets nothing more.
    if (failed_) return;
    // The writer thread is done with its buffer: it becomes the next staging buffer.
    staging_.swap(handoff_);
    handoffsize_ = size;
    writer_ = &writer;
    writeridle_.reset();
    dataready_.set();
}

void THandOff::idle() { writeridle_.wait(); }

// On the writer thread. Linux runs with floating-point exceptions masked, so encoders
// may divide by zero on silent input without trapping.
void THandOff::write() noexcept {
    try {
        errno = 0;
        writer_->write(handoff_.get(), handoffsize_);
    } catch (const std::exception& e) {
        failure_ = writerfailure(e.what(), errno, writer_->getFileName());
        failed_ = true;
    } catch (...) {
        failure_ = "Unknown error";
        failed_ = true;
    }
}

// --- Conversion ------------------------------------------------------------------------

TConversion::TConversion(Context context, const TConfig& config, const OutputFormatClass& writer,
                         std::string source, std::string output)
    : context_(context),
      config_(config),
      writerclass_(writer),
      sourcepath_(std::move(source)),
      outputpath_(std::move(output)) {
    context_.handoff.begin();
}

TConversion::~TConversion() {
    // The writer thread may still be writing the last block handed to it.
    if (writer_) context_.handoff.idle();
    converter_.reset();
    writer_.reset();  // completes what it can; a failed output is removed below
    if (outputmade_ && !completed_) removeFile(outputpath_);
    decoder_.reset();
}

void TConversion::fail(const std::string& reason) { throw ConversionFailed(reason); }

void TConversion::open() {
    // A FIFO or device would block the reader: refused before anything opens it.
    if (const std::string why = nonregularreason(sourcepath_); !why.empty())
        fail("The file cannot be read: " + why);
    std::string refused;
    if (!cuesheet_.empty()) {
        context_.frontend.runOnMain([&] {
            decoder_ = openCueTrack(context_.manager, cuesheet_, cuetrack_, refused, &cuenote_);
        });
        if (!decoder_) fail(refused);
    }
    if (!decoder_)
        context_.frontend.runOnMain(
            [&] { decoder_ = context_.manager.openDecoder(sourcepath_, &refused); });
    if (!decoder_ && !refused.empty()) fail("The file cannot be read: " + refused);
    if (decoder_) refused = decoder_->getRefusal();
    if (!refused.empty()) fail(refused);
    // No channels at all: the decoder could not open what the reader's analyser accepted.
    if (!decoder_ || !decoder_->isValid() || decoder_->getChannels() < 1) {
        const std::string why = decoder_ ? decoder_->getDamage() : std::string();
        fail(why.empty() ? std::string("The file cannot be read")
                         : "The file cannot be read: " + why);
    }
    const int32_t channels = decoder_->getChannels();
    if (channels > kMaxSurroundChannels)
        fail(filenameof(sourcepath_) + " has " + std::to_string(channels) + " channels; at most " +
             std::to_string(kMaxSurroundChannels) + " can be converted");
    // Surround sources are mixed down to stereo when the setting asks for it, also for an
    // output that could keep them; otherwise only an output that holds them takes them.
    const bool mix = config_.downmix && channels > 2;
    if (!mix)
        if (std::string why = surroundRefusal(writerclass_, filenameof(sourcepath_), channels);
            !why.empty())
            fail(why);
    const uint32_t mask = namedChannelMask(decoder_->getChannelMask(), channels);

    decoder_->getTags(tags_);
    // Without it only the six common values travel, as they always have.
    if (!config_.tagsall) tags_.fields.clear();
    if (config_.coverart && outputtakestags(config_, outputpath_)) {
        TPictureList pictures;
        pictures.limit = static_cast<uint64_t>(std::max(config_.coverartlimit, 0));
        readPictures(sourcepath_, pictures);
        tags_.pictures = std::move(pictures.pictures);
        skippedpictures_ = pictures.skipped + fitpictures(outputpath_, tags_.pictures);
    }
    const int32_t rate = decoder_->getSampleRate();
    const int32_t type = decoder_->getSampleType();
    format_ = negotiateformat(config_, decoder_->getFormatTag(), rate, mix ? 2 : channels,
                              decoder_->getBitsPerSample(), codecFormatFacts(config_.codec));
    // Channels kept as they are keep their speakers; a mix is the usual stereo or mono.
    if (static_cast<int32_t>(format_.nChannels) == channels) format_.channelMask = mask;
    // A type outside the codes (no converter can take it) counts by its bit depth.
    const int32_t width = sampleBytes(type);
    framebytes_ = std::max(channels, 1) *
                  (width > 0 ? width : std::max((decoder_->getBitsPerSample() + 7) / 8, 1));
    sourcechannels_ = channels;
    sourcemask_ = mask;
    converting_ = needsconverter(format_, rate, channels, type);
    makeconverter();
}

void TConversion::makeconverter() {
    converter_.reset();
    if (!converting_) return;
    try {
        converter_.emplace(decoder_->getSampleRate(), static_cast<int32_t>(format_.nSamplesPerSec),
                           sourcechannels_, static_cast<int32_t>(format_.nChannels),
                           decoder_->getSampleType(), sampletypeof(format_), 1, sourcemask_);
    } catch (const ConversionError&) {
        // A converter that cannot be made fails at the first block, with its message.
    }
}

std::string TConversion::impossible() const {
    return "Sorry, conversion between " + std::to_string(decoder_->getSampleRate()) + "Hz and " +
           std::to_string(format_.nSamplesPerSec) + "Hz is not possible";
}

void TConversion::pausepoint() {
    if (context_.pause) context_.pause->wait(context_.stopped);
}

int32_t TConversion::read(const uint8_t*& block, int32_t& size) {
    try {
        return decoder_->readBlock(block, size);
    } catch (const std::exception& e) {
        fail(e.what());
    } catch (...) {
        fail("Unknown error");
    }
}

void TConversion::prescan(const std::function<void(int percent)>& progress) {
    TLoudnessMeter meter(static_cast<int32_t>(format_.nSamplesPerSec), format_.nChannels,
                         format_.channelMask, sampletypeof(format_));
    std::vector<uint8_t> out(converting_ ? static_cast<size_t>(THandOff::kBufferSize) : 0);
    const auto convertinto = [&](const uint8_t* data, size_t size) {
        size_t offset = 0;
        try {
            if (!converter_) throw ConversionError(impossible());
            while (offset < size) {
                const size_t most = converter_->maxInputBytes(out.size());
                if (most == 0) throw ConversionError(impossible());
                const size_t chunk = std::min(most, size - offset);
                meter.add(out.data(),
                          converter_->process(data + offset, chunk, out.data(), out.size()));
                offset += chunk;
            }
        } catch (const ConversionError&) {
            fail(impossible());
        }
    };
    const uint8_t* block = nullptr;
    int32_t size = 0;
    int32_t status = read(block, size);
    if (status != 0) fail("The file holds no audio");
    int lastpercent = 0;
    while (status == 0 && !context_.stopped) {
        if (size < 0 || (size > 0 && !block)) fail("The reader delivered a broken block");
        if (converting_)
            convertinto(block, static_cast<size_t>(size));
        else
            meter.add(block, static_cast<size_t>(size));
        // The measuring pass is the file's first half.
        if (const int percent = decoder_->getProgress() / 2; percent > lastpercent) {
            progress(percent);
            lastpercent = percent;
        }
        pausepoint();
        status = read(block, size);
    }
    if (context_.stopped) fail("Canceled");
    if (converter_)
        while (const size_t n = converter_->flush(out.data(), out.size())) meter.add(out.data(), n);

    // Silence stays silent; otherwise the gain that reaches the reference loudness, no
    // more than keeps the peak at full scale.
    const double loudness = meter.loudness();
    const double peak = meter.peak();
    if (loudness > kSilentLoudness && peak > 0)
        normalgain_ =
            std::min(std::pow(10.0, (kReplayGainReference - loudness) / 20.0), 1.0 / peak);

    // The writing pass reads the source again from its start.
    decoder_.reset();
    std::string refused;
    context_.frontend.runOnMain(
        [&] { decoder_ = context_.manager.openDecoder(sourcepath_, &refused); });
    if (!decoder_ || !decoder_->isValid() || decoder_->getChannels() != sourcechannels_)
        fail("The file cannot be read again for its second pass");
    makeconverter();
}

void TConversion::convert(const std::function<void(int percent)>& progress) {
    // The output must never be the file being read: in the same-folder mode with the
    // source's own format, or a name picked in the save dialog.
    if (samefile(outputpath_, sourcepath_)) fail("The output would replace the source");
    // Normalising needs the loudness before the first sample is written: the source is
    // decoded twice.
    try {
        if (config_.normalize) prescan(progress);
        // Only outputs whose tags will carry them are measured.
        if (config_.replaygain > 0 && writerclass_.writeTags &&
            outputtakestags(config_, outputpath_))
            meter_ = std::make_unique<TLoudnessMeter>(static_cast<int32_t>(format_.nSamplesPerSec),
                                                      format_.nChannels, format_.channelMask,
                                                      sampletypeof(format_));
    } catch (const ConversionFailed&) {
        throw;
    } catch (const std::runtime_error& e) {
        fail(e.what());
    }
    const int base = config_.normalize ? 50 : 0;
    const int scale = config_.normalize ? 2 : 1;
    try {
        errno = 0;
        writer_ = writerclass_.create(outputpath_, config_, format_);
    } catch (const std::exception& e) {
        fail(writerfailure(e.what(), errno, outputpath_));
    }
    outputmade_ = true;
    if (config_.verify) checksum_.emplace(sampletypeof(format_), format_.nChannels);

    const uint8_t* block = nullptr;
    int32_t size = 0;
    int32_t status = read(block, size);
    if (status != 0) fail("The file holds no audio");

    THandOff& handoff = context_.handoff;
    int lastpercent = 0;
    while (status == 0 && !context_.stopped && !handoff.failed()) {
        if (size < 0 || (size > 0 && !block)) fail("The reader delivered a broken block");
        const int64_t frames = size / framebytes_;
        delivered_ += frames;
        largest_ = std::max(largest_, frames);
        if (size > 0) pump(block, size);
        const int percent = base + decoder_->getProgress() / scale;
        if (percent > lastpercent) {
            progress(percent);
            lastpercent = percent;
        }
        if (handoff.failed()) break;  // no block is read for a file that has already failed
        pausepoint();
        status = read(block, size);
    }
    finish();
    // A stopped file is short by choice.
    if (!context_.stopped)
        damage_ = sourcedamage(delivered_, decoder_->getStatedFrames(), largest_,
                               decoder_->getSampleRate(), decoder_->getDamage());
}

void TConversion::pump(const uint8_t* block, int32_t size) {
    THandOff& handoff = context_.handoff;
    constexpr int32_t kBufferSize = THandOff::kBufferSize;
    int32_t offset = 0;
    if (!converting_) {
        // Pieces of whole frames, each fitting the hand-off buffer.
        const int32_t frame = std::max<int32_t>(format_.nBlockAlign, 1);
        const int32_t piece = kBufferSize - kBufferSize % frame;
        while (offset < size && !handoff.failed()) {
            const int32_t n = std::min(piece, size - offset);
            uint8_t* at = handoff.room(*writer_, n);
            std::memcpy(at, block + offset, static_cast<size_t>(n));
            hand(at, n);
            offset += n;
        }
        return;
    }
    while (offset < size && !handoff.failed()) {
        // Less than a batch is gathered, so most of the buffer is free for the output.
        int32_t made = handoff.space();
        uint8_t* out = handoff.room(*writer_, made);
        try {
            if (!converter_) throw ConversionError(impossible());
            const size_t most = converter_->maxInputBytes(static_cast<size_t>(made));
            // An output buffer too small for one frame is refused, never spun on.
            if (most == 0) throw ConversionError(impossible());
            const auto chunk =
                static_cast<int32_t>(std::min<size_t>(most, static_cast<size_t>(size - offset)));
            made = static_cast<int32_t>(converter_->process(
                block + offset, static_cast<size_t>(chunk), out, static_cast<size_t>(made)));
            offset += chunk;
        } catch (const std::exception&) {
            const std::string text = impossible();
            context_.frontend.messageBox("Error!", text, MessageIcon::Error);
            fail(text);
        }
        hand(out, made);
    }
}

void TConversion::hand(uint8_t* data, int32_t size) {
    if (size > 0) {
        if (normalgain_ != 1.0)
            scalePcm(data, static_cast<size_t>(size), sampletypeof(format_), normalgain_);
        if (meter_) meter_->add(data, static_cast<size_t>(size));
    }
    if (checksum_ && size > 0) checksum_->update(data, static_cast<size_t>(size));
    context_.handoff.commit(*writer_, size);
}

void TConversion::finish() {
    THandOff& handoff = context_.handoff;
    // What is gathered goes to the writer, even after Stop: the shorter file keeps every
    // block read. No Write of the writer thread may overlap the job's own calls.
    handoff.flush(*writer_);
    handoff.idle();
    if (handoff.failed()) fail(handoff.failure());
    // The writer's last calls run here: their failures end the entry like any other.
    try {
        errno = 0;
        if (converter_) {
            for (;;) {
                const auto n = static_cast<int32_t>(converter_->flush(
                    handoff.staging(), static_cast<size_t>(THandOff::kBufferSize)));
                if (n == 0) break;
                if (normalgain_ != 1.0)
                    scalePcm(handoff.staging(), static_cast<size_t>(n), sampletypeof(format_),
                             normalgain_);
                if (meter_) meter_->add(handoff.staging(), static_cast<size_t>(n));
                if (checksum_) checksum_->update(handoff.staging(), static_cast<size_t>(n));
                writer_->write(handoff.staging(), n);
            }
        }
        converter_.reset();
        writer_->finish();
    } catch (const std::exception& e) {
        fail(writerfailure(e.what(), errno, outputpath_));
    }
    completed_ = true;
    notice_ = writer_->notice();
    // A track cut short by its file says so beside what the writer says.
    if (!cuenote_.empty()) notice_ = notice_.empty() ? cuenote_ : cuenote_ + "; " + notice_;
    writer_.reset();
    // A stopped file stays as the shorter output it is.
    if (!checksum_ || context_.stopped) return;
    if (deferverify_)
        unverified_ = WrittenPcm{config_.codec, format_, checksum_->frames(), checksum_->value()};
    else
        verify();
}

void TConversion::verify() {
    const WrittenPcm written{config_.codec, format_, checksum_->frames(), checksum_->value()};
    const std::string reason =
        verifyoutput(context_.manager, context_.frontend, outputpath_, written);
    if (reason.empty()) return;
    completed_ = false;  // an output that does not hold what it was given goes
    fail(reason);
}

}  // namespace sonomorph
