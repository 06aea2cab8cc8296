#include "engine/decoder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <filesystem>
#include <optional>
#include <unordered_set>

#include "decoders/Manager.h"
#include "engine/frontend.h"
#include "engine/negotiate.h"
#include "engine/output.h"
#include "engine/tagtransfer.h"
#include "platform/rounding.h"
#include "platform/state.h"

namespace sonomorph {

namespace {

bool isFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

const WriterClass* defaultwriter(int32_t codec) {
    const auto& table = writerTable();
    if (codec < 0 || codec >= static_cast<int32_t>(table.size())) return nullptr;
    return &table[static_cast<std::size_t>(codec)];
}

std::string skippednote(uint32_t skipped) {
    if (skipped == 0) return {};
    if (skipped == 1) return "1 picture larger than the limit was left out";
    return std::to_string(skipped) + " pictures larger than the limit were left out";
}

void defaulttagtransfer(const TagFrame& tags, const std::string& outputPath) {
    transfertags(outputPath, tags);
}

// --- Path claims -----------------------------------------------------------------------

std::string TPathClaims::key(const std::string& path) {
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(path, ec);
    return ec ? path : absolute.lexically_normal().string();
}

void TPathClaims::claim(const std::string& source, const std::string& output) {
    const std::string from = key(source), to = key(output);
    std::unique_lock lock(mutex_);
    released_.wait(lock, [&] {
        return !writing_.contains(from) && !writing_.contains(to) && !reading_.contains(to);
    });
    reading_.insert(from);
    writing_.insert(to);
}

void TPathClaims::release(const std::string& source, const std::string& output) {
    const std::string from = key(source), to = key(output);
    {
        std::lock_guard lock(mutex_);
        if (auto it = reading_.find(from); it != reading_.end()) reading_.erase(it);
        if (auto it = writing_.find(to); it != writing_.end()) writing_.erase(it);
    }
    released_.notify_all();
}

namespace {

// Holds an entry's claim for as long as it converts.
class TClaim {
  public:
    TClaim(TPathClaims& claims, std::string source, std::string output)
        : claims_(claims), source_(std::move(source)), output_(std::move(output)) {
        claims_.claim(source_, output_);
    }
    ~TClaim() { claims_.release(source_, output_); }
    TClaim(const TClaim&) = delete;
    TClaim& operator=(const TClaim&) = delete;

  private:
    TPathClaims& claims_;
    std::string source_, output_;
};

// An empty file standing for an output that is not written yet, so that an entry
// resolving the same name meanwhile finds it taken. Removed again unless a writer
// filled it.
class TPlaceholder {
  public:
    explicit TPlaceholder(std::string path) : path_(std::move(path)) {
        const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        made_ = fd >= 0;
        if (made_) ::close(fd);
    }
    ~TPlaceholder() {
        struct stat st {};
        if (made_ && ::lstat(path_.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0)
            ::unlink(path_.c_str());
    }
    TPlaceholder(const TPlaceholder&) = delete;
    TPlaceholder& operator=(const TPlaceholder&) = delete;

  private:
    std::string path_;
    bool made_ = false;
};

}  // namespace

// --- Job -------------------------------------------------------------------------------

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

int deco::lanecount(int32_t jobs) {
    if (jobs > 0) return jobs;
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

// The one place that writes an entry's status.
void deco::showstatus(const TEntryRun& run, EntryStatus status, const std::string& reason) {
    frontend_.runOnMain([&] {
        const std::string text(statustext(status));
        if (status == EntryStatus::Processing)
            list_.setStatus(run.entry, text);
        else
            list_.setStatusUnchecked(run.entry, text, reason);
        frontend_.entryChanged(run.entry, run.outputpath);
    });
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
        st_.stopped = false;
        int32_t jobs = 1;
        frontend_.runOnMain([&] { jobs = st_.config.jobs; });
        lanes_ = std::min(lanecount(jobs), checkedcount_);

        // Each lane owns its buffers and writer thread for the whole job.
        std::vector<std::unique_ptr<THandOff>> handoffs;
        for (int i = 0; i < lanes_; ++i) handoffs.push_back(std::make_unique<THandOff>());
        std::vector<std::thread> others;
        for (int i = 1; i < lanes_; ++i)
            others.emplace_back([this, &handoffs, i] { runlane(*handoffs[i]); });
        runlane(*handoffs[0]);
        for (auto& t : others) t.join();

        frontend_.progress(0, 0);
        frontend_.flashTaskbar();
        TConfig config;
        frontend_.runOnMain([&] { config = st_.config; });
        handoffs.clear();
        if (config.openfolder) frontend_.openFolder(config.output);
    }
    st_.busy = false;
    frontend_.jobEnded();
}

void deco::runlane(THandOff& handoff) {
    TEntryRun run;
    while (takeentry(run)) {
        // An error no conversion expects leaves the entry "Processing..." and is shown.
        showerrors(frontend_, [&] { convertentry(run, handoff); });
        finished(run);
        run = TEntryRun{};
    }
}

bool deco::takeentry(TEntryRun& run) {
    std::lock_guard lock(walkmutex_);
    while (!st_.stopped) {
        TFileEntry entry = list_.nextUnvisited(visited_);
        if (!entry) return false;
        visited_.insert(entry);
        if (!list_.isChecked(entry)) continue;
        run.entry = entry;
        run.ordinal = ++ordinal_;
        run.sourcepath = list_.get(entry).filename;
        std::lock_guard progress(progressmutex_);
        running_.push_back(&run);
        return true;
    }
    return false;
}

void deco::progress(TEntryRun& run, int percent) {
    std::lock_guard lock(progressmutex_);
    run.percent = percent;
    // With one entry at a time this is ((ordinal - 1) + percent / 100) x share.
    double done = finished_;
    int lowest = 100;
    for (const TEntryRun* r : running_) {
        done += r->percent / 100.0;
        lowest = std::min(lowest, r->percent);
    }
    frontend_.progress(lowest, std::min(roundhalfeven(done * share_), 100));
}

void deco::finished(TEntryRun& run) {
    std::lock_guard lock(progressmutex_);
    ++finished_;
    std::erase(running_, &run);
}

void deco::convertentry(TEntryRun& run, THandOff& handoff) {
    showstatus(run, EntryStatus::Processing);
    // The settings are edited on the main thread; the entry works on a copy taken there
    // and gives back the one change naming makes.
    frontend_.runOnMain([&] { run.config = st_.config; });
    const WriterClass* writer = parts_.writers(run.config.codec);
    if (!writer) {
        // No writer for the chosen format: like a writer that cannot start.
        showstatus(run, EntryStatus::Failed, "This output format is not available");
        return;
    }
    if (run.config.skipuptodate) {
        // A mirror run leaves alone what an earlier run already converted.
        const std::string planned =
            plannedoutput(run.sourcepath, run.config, st_.basepath, *writer);
        if (uptodate(run.sourcepath, planned)) {
            run.outputpath = planned;
            showstatus(run, EntryStatus::Skipped);
            return;
        }
        // An older output is this mirror's own earlier one: it is replaced, not asked about.
        run.config.askoverwrite = false;
    }

    std::unique_lock resolving(resolvemutex_);
    const std::string output = run.config.output;
    const OutputTarget target =
        resolveoutput(run.sourcepath, run.config, st_.basepath, *writer, frontend_);
    if (run.config.output != output)
        frontend_.runOnMain([&] { st_.config.output = run.config.output; });
    run.outputpath = target.path;
    if (target.declined) {
        resolving.unlock();
        showstatus(run, EntryStatus::Canceled);
        return;
    }
    // An entry running beside this one may still write this output or read it as its
    // source: this one waits for it, and keeps later entries from picking the name.
    TClaim claim(claims_, run.sourcepath, run.outputpath);
    std::optional<TPlaceholder> placeholder;
    if (lanes_ > 1) placeholder.emplace(run.outputpath);
    resolving.unlock();
    if (st_.stopped) {
        // Stopped while waiting for the other entry: nothing of this one is written.
        placeholder.reset();
        showstatus(run, EntryStatus::Canceled);
        return;
    }

    std::string reason;
    const EntryStatus status = convertfile(run, *writer, handoff, reason);
    placeholder.reset();
    showstatus(run, status, reason);
}

EntryStatus deco::convertfile(TEntryRun& run, const WriterClass& writer, THandOff& handoff,
                              std::string& reason) {
    TagFrame tags;
    uint32_t skippedpictures = 0;
    bool failed = false;
    std::string damage;
    try {
        TConversion conversion({frontend_, manager_, handoff, st_.stopped}, run.config, writer,
                               run.sourcepath, run.outputpath);
        conversion.open();
        // The process-wide record shows the layout of the file being converted; the
        // conversion and its writer work on their own copy.
        frontend_.runOnMain([&] { st_.OutputFormat = conversion.format(); });
        conversion.convert([&](int percent) { progress(run, percent); });
        tags = conversion.tags();
        skippedpictures = conversion.skippedpictures();
        reason = conversion.notice();
        damage = conversion.damage();
    } catch (const ConversionFailed& e) {
        failed = true;
        reason = e.what();
    }
    if (st_.stopped) return EntryStatus::Canceled;
    if (failed) return EntryStatus::Failed;
    if (run.config.tags && parts_.transfertags) {
        parts_.transfertags(tags, run.outputpath);
        if (const std::string note = skippednote(skippedpictures); !note.empty())
            reason = reason.empty() ? note : reason + "; " + note;
    }
    if (run.config.retaindate) copyfiletimes(run.sourcepath, run.outputpath);
    // The output holds all that could be read and gets the tags as any other; the
    // reason comes first in the note.
    if (!damage.empty()) {
        reason = reason.empty() ? damage : damage + "; " + reason;
        return EntryStatus::Damaged;
    }
    return EntryStatus::Done;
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
