#include "engine/decoder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <unordered_set>

#include "decoders/Manager.h"
#include "engine/audiodsp.h"
#include "engine/frontend.h"
#include "engine/negotiate.h"
#include "engine/output.h"
#include "engine/tagtransfer.h"
#include "engine/wthread.h"
#include "platform/rounding.h"
#include "platform/state.h"

namespace sonomorph {

namespace {

bool isFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void removeFile(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) ::unlink(path.c_str());
}

}  // namespace

const WriterClass* defaultwriter(int32_t codec) {
    const auto& table = writerTable();
    if (codec < 0 || codec >= static_cast<int32_t>(table.size())) return nullptr;
    return &table[static_cast<std::size_t>(codec)];
}

void defaulttagtransfer(const TagFrame& tags, const std::string& outputPath) {
    transfertags(outputPath, tags);
}

deco::deco(TFileList& list, const TDecManager& manager, TFrontEnd& frontend, ProcessState& st,
           JobParts parts)
    : list_(list), manager_(manager), frontend_(frontend), st_(st), parts_(std::move(parts)) {}

deco::~deco() { WaitFor(); }

void deco::Start() {
    thread_ = std::thread([this] { Execute(); });
}

void deco::WaitFor() {
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void deco::showstatus() {
    frontend_.runOnMain([this] {
        if (statustext_ == kStatusProcessing)
            list_.setStatus(current_, statustext_);
        else
            list_.setStatusUnchecked(current_, statustext_);
        frontend_.entryChanged(current_, outputpath_);
    });
}

void deco::writeblock() {
    // Linux runs with floating-point exceptions masked, so encoders may divide by zero
    // on silent input without trapping.
    try {
        writer_->Write(handoff_.data(), handoffsize_);
    } catch (...) {
        failed_ = true;
    }
}

void deco::Execute() {
    const auto entries = list_.entries();
    checkedcount_ = 0;
    for (const auto& e : entries)
        if (list_.isChecked(e)) ++checkedcount_;

    if (checkedcount_ == 0) {
        frontend_.messageBox("Warning!", "Please select at least one file from conversion list.",
                             MessageIcon::Warning);
    } else {
        share_ = 100.0 / checkedcount_;
        dataready_.Reset();
        writeridle_.Reset();
        st_.stopped = false;
        staging_.assign(kBufferSize, 0);
        handoff_.assign(kBufferSize, 0);
        wthread_ = std::make_unique<WThread>([this] { writeblock(); }, dataready_, writeridle_);
        wthread_->Start();

        int ordinal = 0;
        std::unordered_set<TFileEntry> visited;
        while (!st_.stopped) {
            TFileEntry entry = list_.nextUnvisited(visited);
            if (!entry) break;
            visited.insert(entry);
            if (!list_.isChecked(entry)) continue;
            ++ordinal;
            current_ = entry;
            sourcepath_ = list_.get(entry).filename;
            outputpath_.clear();
            statustext_ = kStatusProcessing;
            showerrors(frontend_, [&] {
                showstatus();
                // The settings are edited on the main thread; the job works on a copy
                // taken there and gives back the one change naming makes.
                frontend_.runOnMain([this] { config_ = st_.config; });
                const WriterClass* writer = parts_.writers(config_.codec);
                if (!writer) {
                    // No writer for the chosen format: like a writer that cannot start.
                    statustext_ = kStatusFailed;
                    showstatus();
                    return;
                }
                const std::string output = config_.output;
                const OutputTarget target =
                    resolveoutput(sourcepath_, config_, st_.basepath, *writer, frontend_);
                if (config_.output != output)
                    frontend_.runOnMain([this] { st_.config.output = config_.output; });
                outputpath_ = target.path;
                outputfolder_ = target.folder;
                if (target.declined) {
                    statustext_ = kStatusCanceled;
                    showstatus();
                } else {
                    convertfile(sourcepath_, ordinal);
                }
            });
        }

        frontend_.progress(0, 0);
        frontend_.flashTaskbar();
        frontend_.runOnMain([this] { config_ = st_.config; });
        wthread_->Stop();
        wthread_.reset();
        if (config_.openfolder) frontend_.openFolder(config_.output);
        staging_ = {};
        handoff_ = {};
    }
    current_.reset();
    st_.busy = false;
    frontend_.jobEnded();
}

void deco::convertfile(const std::string& source, int ordinal) {
    converting_ = true;
    writeridle_.Set();
    failed_ = false;
    outputpartial_ = false;
    writernotice_.clear();
    try {
        decoderpath_ = source;
        frontend_.runOnMain([this] { decoder_ = manager_.OpenDecoder(decoderpath_); });
        if (!decoder_) {
            failed_ = true;
        } else {
            const int32_t channels = decoder_->IsValid() ? decoder_->GetChannels() : 0;
            if (channels < 1 || channels > 2) {
                failed_ = true;
            } else {
                convertblocks(ordinal);
            }
            decoder_.reset();
        }

        if (st_.stopped) {
            statustext_ = kStatusCanceled;
        } else if (failed_) {
            statustext_ = kStatusFailed;
        } else {
            statustext_ = kStatusDone;
            if (!writernotice_.empty()) statustext_ += " (" + writernotice_ + ")";
            if (config_.tags && parts_.transfertags) parts_.transfertags(tags_, outputpath_);
            if (config_.retaindate) copyfiletimes(source, outputpath_);
        }
    } catch (...) {
        releaseafterror();
        throw;
    }
    showstatus();
}

void deco::convertblocks(int ordinal) {
    TagFrame fresh;
    decoder_->GetTags(fresh);
    tags_ = fresh;

    const uint16_t tag = decoder_->GetFormatTag();
    const int32_t rate = decoder_->GetSampleRate();
    const int32_t channels = decoder_->GetChannels();
    const int32_t bits = decoder_->GetBitsPerSample();
    const int32_t type = decoder_->GetSampleType();
    outputformat_ = negotiateformat(config_, tag, rate, channels, bits);
    const WaveFormatEx& out = outputformat_;
    // The process-wide record shows the layout of the file being converted; the job and
    // its writer work on their own copy.
    frontend_.runOnMain([this] { st_.OutputFormat = outputformat_; });

    converting_ = needsconverter(out, rate, channels, type);
    if (converting_) {
        try {
            converter_ = std::make_unique<TSampleConverter>(
                rate, static_cast<int32_t>(out.nSamplesPerSec), channels,
                static_cast<int32_t>(out.nChannels), type, sampletypeof(out), 1);
        } catch (const ConversionError&) {
            // A converter that cannot be made fails at the first block, with its message.
            converter_.reset();
        }
    }

    // The output must never be the file being read: in the same-folder mode with the
    // source's own format, or a name picked in the save dialog.
    if (samefile(outputpath_, sourcepath_)) {
        failed_ = true;
    } else {
        try {
            const WriterClass* writer = parts_.writers(config_.codec);
            if (!writer) throw WriterError("This output format is not available");
            writer_ = writer->Create(outputpath_, config_, outputformat_);
            outputpartial_ = true;
        } catch (...) {
            failed_ = true;
        }
    }

    int32_t status = 1;
    const uint8_t* block = nullptr;
    int32_t size = 0;
    if (!failed_) {
        try {
            status = decoder_->ReadBlock(block, size);
        } catch (...) {
            failed_ = true;
        }
        if (status != 0) failed_ = true;
    }

    int lastpercent = 0;
    while (status == 0 && !st_.stopped && !failed_) {
        if (size < 0 || (size > 0 && !block)) {
            failed_ = true;
            break;
        }
        if (size > 0) pump(block, size);

        const int percent = decoder_->GetProgress();
        if (percent > lastpercent) {
            const int overall =
                std::min(roundhalfeven(((ordinal - 1) + percent / 100.0) * share_), 100);
            frontend_.progress(percent, overall);
            lastpercent = percent;
        }
        if (failed_) break;  // no block is read for a file that has already failed
        try {
            status = decoder_->ReadBlock(block, size);
        } catch (...) {
            failed_ = true;
        }
    }

    finishfile();
}

void deco::pump(const uint8_t* block, int32_t size) {
    std::size_t offset = 0;
    const std::size_t total = static_cast<std::size_t>(size);
    if (!converting_) {
        // Pieces of whole frames, each fitting the hand-off buffer.
        const std::size_t frame = std::max<std::size_t>(outputformat_.nBlockAlign, 1);
        const std::size_t piece = kBufferSize - kBufferSize % frame;
        while (offset < total && !failed_) {
            const std::size_t n = std::min(piece, total - offset);
            std::memcpy(staging_.data(), block + offset, n);
            handoffblock(static_cast<int32_t>(n));
            offset += n;
        }
        return;
    }
    if (!converter_) {
        converterfailed();
        return;
    }
    while (offset < total && !failed_) {
        std::size_t n = 0;
        try {
            const std::size_t fits = converter_->maxInputBytes(kBufferSize);
            if (fits == 0) throw ConversionError("converter output does not fit");
            const std::size_t chunk = std::min(fits, total - offset);
            n = converter_->process(block + offset, chunk, staging_.data(), kBufferSize);
            offset += chunk;
        } catch (...) {
            converterfailed();
            return;
        }
        handoffblock(static_cast<int32_t>(n));
    }
}

void deco::handoffblock(int32_t size) {
    if (size <= 0 || failed_) return;
    writeridle_.Wait();
    // The previous block may have failed meanwhile; a failed writer gets nothing more.
    if (failed_) return;
    std::memcpy(handoff_.data(), staging_.data(), static_cast<std::size_t>(size));
    handoffsize_ = size;
    writeridle_.Reset();
    dataready_.Set();
}

void deco::converterfailed() {
    frontend_.messageBox("Error!",
                         "Sorry, conversion between " + std::to_string(decoder_->GetSampleRate()) +
                             "Hz and " + std::to_string(outputformat_.nSamplesPerSec) +
                             "Hz is not possible",
                         MessageIcon::Error);
    failed_ = true;
}

void deco::finishfile() {
    if (!writer_) {
        converter_.reset();
        return;
    }
    // No Write of the hand-off thread may overlap the job's own calls into the writer.
    writeridle_.Wait();
    if (!failed_ && converter_) {
        for (;;) {
            const std::size_t n = converter_->flush(staging_.data(), kBufferSize);
            if (n == 0) break;
            writer_->Write(staging_.data(), static_cast<int32_t>(n));
        }
    }
    converter_.reset();
    writer_->Finish();
    writernotice_ = writer_->Notice();
    writer_.reset();
    outputpartial_ = false;
    if (failed_) removeFile(outputpath_);
}

void deco::releaseafterror() noexcept {
    // The hand-off thread may still be writing the last block handed to it.
    if (writer_) writeridle_.Wait();
    converter_.reset();
    writer_.reset();  // completes what it can; the file is removed below
    if (outputpartial_) removeFile(outputpath_);
    outputpartial_ = false;
    decoder_.reset();
}

std::unique_ptr<deco> Convert(TFileList& list, const TDecManager& manager, TFrontEnd& frontend,
                              ProcessState& st, bool keepfolders, JobParts parts) {
    if (st.busy) {
        frontend.messageBox("Operation in progress", "Conversion already started",
                            MessageIcon::Warning);
        return nullptr;
    }
    if (!isFolder(st.config.output) && !st.config.samefolder) {
        frontend.messageBox("Error!",
                            "Output folder does not exists! Please select another folder.",
                            MessageIcon::Error);
        return nullptr;
    }
    if (list.empty()) {
        frontend.messageBox("Warning!",
                            "Conversion list is empty. Please add files before start conversion.",
                            MessageIcon::Warning);
        return nullptr;
    }
    if (keepfolders) {
        std::vector<std::string> names;
        for (const auto& e : list.entries()) names.push_back(list.get(e).filename);
        st.basepath = getbasepath(names);
        if (st.basepath.empty()) st.config.keepfolder = false;
    }
    st.busy = true;
    auto job = std::make_unique<deco>(list, manager, frontend, st, std::move(parts));
    job->Start();
    return job;
}

}  // namespace sonomorph
