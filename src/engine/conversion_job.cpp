#include "engine/conversion_job.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <exception>
#include <filesystem>
#include <optional>
#include <unordered_set>

#include "engine/frontend.h"
#include "engine/negotiate.h"
#include "engine/output.h"
#include "engine/tag_transfer.h"
#include "formats/reader_table.h"
#include "platform/rounding.h"
#include "platform/state.h"

namespace sonomorph {

namespace {

bool isFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string skippednote(uint32_t skipped) {
    if (skipped == 0) return {};
    if (skipped == 1) return "1 picture larger than the limit was left out";
    return std::to_string(skipped) + " pictures larger than the limit were left out";
}

std::string albumKeyOf(const TFilesItem& item) {
    // The tracks of one sheet are one album even beside other files in their folder; the
    // prefix keeps a sheet apart from a folder of the same name.
    if (!item.cuesheet.empty()) return "cue:" + TPathClaims::key(item.cuesheet);
    return TPathClaims::key(folderof(item.filename));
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

}  // namespace

/// Threads that run tasks in the order posted. finish() runs what is left and joins.
class TTaskPool {
  public:
    explicit TTaskPool(int threads) {
        for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
    }
    ~TTaskPool() { finish(); }
    TTaskPool(const TTaskPool&) = delete;
    TTaskPool& operator=(const TTaskPool&) = delete;

    void post(std::function<void()> task) {
        {
            std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
        }
        posted_.notify_one();
    }

    void finish() {
        {
            std::lock_guard lock(mutex_);
            closing_ = true;
        }
        posted_.notify_all();
        for (auto& t : threads_)
            if (t.joinable()) t.join();
    }

  private:
    void work() {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock lock(mutex_);
                posted_.wait(lock, [this] { return closing_ || !tasks_.empty(); });
                if (tasks_.empty()) return;
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task();
        }
    }

    std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<std::function<void()>> tasks_;
    bool closing_ = false;
    std::vector<std::thread> threads_;
};

// --- Job -------------------------------------------------------------------------------

TConversionJob::TConversionJob(TFileList& list, const TDecManager& manager, TFrontEnd& frontend,
                               ProcessState& st, JobParts parts)
    : list_(list), manager_(manager), frontend_(frontend), st_(st), parts_(std::move(parts)) {}

TConversionJob::~TConversionJob() { waitFor(); }

void TConversionJob::start() {
    thread_ = std::thread([this] { execute(); });
}

void TConversionJob::waitFor() {
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

int TConversionJob::lanecount(int32_t jobs) {
    if (jobs > 0) return jobs;
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

// The one place that writes an entry's status.
void TConversionJob::showstatus(const TEntryRun& run, EntryStatus status,
                                const std::string& reason) {
    frontend_.runOnMain([&] {
        const std::string text(statustext(status));
        if (status == EntryStatus::Processing)
            list_.setStatus(run.entry, text);
        else
            list_.setStatusUnchecked(run.entry, text, reason);
        frontend_.entryChanged(run.entry, run.outputpath);
    });
}

void TConversionJob::execute() {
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
        // Every entry's source, checked or not, is kept from being written over.
        for (const auto& e : entries) sources_.add(list_.get(e).filename);
        // An album's values are written once its last checked entry has ended.
        for (const auto& e : entries)
            if (list_.isChecked(e)) ++albums_[albumKeyOf(list_.get(e))].expected;
        int32_t jobs = 1;
        frontend_.runOnMain([&] { jobs = st_.config.jobs; });
        lanes_ = std::min(lanecount(jobs), checkedcount_);

        // Each lane owns its buffers and writer thread for the whole job.
        std::vector<std::unique_ptr<THandOff>> handoffs;
        for (int i = 0; i < lanes_; ++i) handoffs.push_back(std::make_unique<THandOff>());
        // A finished output's check is one more task beside the conversions.
        verifier_ = std::make_unique<TTaskPool>(lanes_);
        std::vector<std::thread> others;
        for (int i = 1; i < lanes_; ++i)
            others.emplace_back([this, &handoffs, i] { runlane(*handoffs[i]); });
        runlane(*handoffs[0]);
        for (auto& t : others) t.join();
        verifier_->finish();
        // Entries removed or unchecked while the job ran never end: their albums are
        // complete now. A stopped job leaves the albums as they are.
        if (!st_.stopped)
            for (auto& album : albums_)
                showerrors(frontend_, [&] { writealbum(album.second.tracks); });
        albums_.clear();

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

void TConversionJob::runlane(THandOff& handoff) {
    TEntryRun run;
    while (takeentry(run)) {
        // An error no conversion expects leaves the entry "Processing..." and is shown.
        bool handedon = false;
        showerrors(frontend_, [&] { handedon = convertentry(run, handoff); });
        // Its conversion is over: the job's percentage counts it whole.
        finished(run);
        if (!handedon) showerrors(frontend_, [&] { albumtrackended(run); });
        run = TEntryRun{};
    }
}

bool TConversionJob::takeentry(TEntryRun& run) {
    // A paused job takes nothing new; each lane waits here on its own.
    pause_.wait(st_.stopped);
    std::lock_guard lock(walkmutex_);
    while (!st_.stopped) {
        TFileEntry entry = list_.nextUnvisited(visited_, walk_);
        if (!entry) return false;
        visited_.insert(entry);
        if (!list_.isChecked(entry)) continue;
        run.entry = entry;
        run.ordinal = ++ordinal_;
        const TFilesItem item = list_.get(entry);
        run.sourcepath = item.filename;
        run.namesource = namingsource(item);
        run.cuesheet = item.cuesheet;
        run.cuetrack = item.cuetrack;
        run.album = albumKeyOf(item);
        std::lock_guard progress(progressmutex_);
        running_.push_back(&run);
        return true;
    }
    return false;
}

void TConversionJob::progress(TEntryRun& run, int percent) {
    std::lock_guard lock(progressmutex_);
    run.percent = percent;
    frontend_.entryProgress(run.entry, percent);
    // With one entry at a time this is ((ordinal - 1) + percent / 100) x share.
    double done = finished_;
    int lowest = 100;
    for (const TEntryRun* r : running_) {
        done += r->percent / 100.0;
        lowest = std::min(lowest, r->percent);
    }
    frontend_.progress(lowest, std::min(roundhalfeven(done * share_), 100));
}

void TConversionJob::finished(TEntryRun& run) {
    std::lock_guard lock(progressmutex_);
    ++finished_;
    std::erase(running_, &run);
}

bool TConversionJob::convertentry(TEntryRun& run, THandOff& handoff) {
    showstatus(run, EntryStatus::Processing);
    // The settings are edited on the main thread; the entry works on a copy taken there
    // and gives back the one change naming makes.
    frontend_.runOnMain([&] { run.config = st_.config; });
    const OutputFormatClass* writer = parts_.writers(run.config.codec);
    if (!writer) {
        // No writer for the chosen format: like a writer that cannot start.
        showstatus(run, EntryStatus::Failed, "This output format is not available");
        return false;
    }
    // A name from tags needs them before the output can be named; read outside the lock.
    std::optional<TagFrame> nametags;
    if (!run.config.namepattern.empty())
        frontend_.runOnMain(
            [&] { nametags = sourcetags(manager_, run.sourcepath, run.cuesheet, run.cuetrack); });
    const TagFrame* tags = nametags ? &*nametags : nullptr;
    std::unique_lock resolving(resolvemutex_);
    const std::string planned =
        plannedoutput(run.namesource, run.config, st_.basepath, *writer, tags);
    // Another entry of this job writes, or has written, the same output: it is never this
    // entry's up-to-date output, and the collision follows the overwrite mode.
    std::optional<TBatchOutput> earlier;
    if (auto it = outputs_.find(TPathClaims::key(planned)); it != outputs_.end())
        earlier = it->second;
    const bool sibling = sources_.contains(planned) && !samefile(planned, run.sourcepath);
    // What a killed run left in an output folder goes before anything there is judged or
    // written.
    const auto sweep = [this](const std::string& folder) {
        if (swept_.insert(folder).second) removestaletemporaries(folder);
    };
    sweep(folderof(planned));
    if (run.config.skipuptodate && !earlier && !sibling) {
        // A mirror run leaves alone what an earlier run already converted.
        if (uptodate(run.sourcepath, planned)) {
            run.outputpath = planned;
            outputs_[TPathClaims::key(planned)] = {run.entry, run.sourcepath};
            resolving.unlock();
            showstatus(run, EntryStatus::Skipped);
            return false;
        }
        // An older or shorter output is this mirror's own earlier one: it is replaced,
        // not asked about.
        run.config.askoverwrite = false;
    }

    const std::string output = run.config.output;
    BatchPaths batch;
    batch.source = [this](const std::string& path) { return sources_.contains(path); };
    batch.output = [this](const std::string& path) {
        return outputs_.contains(TPathClaims::key(path));
    };
    const OutputTarget target =
        resolveoutput(run.namesource, run.config, st_.basepath, *writer, frontend_, batch, tags);
    if (run.config.output != output)
        frontend_.runOnMain([&] { st_.config.output = run.config.output; });
    run.outputpath = target.path;
    run.note = target.note;
    if (earlier) {
        const std::string name = filenameof(planned);
        if (target.declined) {
            run.note = name + " is the output of " + earlier->source + "; not converted";
            ++lost_;
        } else if (TPathClaims::key(target.path) == TPathClaims::key(planned)) {
            run.note = name + " is also the output of " + earlier->source + "; replaced";
            run.replaces = earlier->entry;
        } else {
            run.note = name + " is the output of " + earlier->source + "; written as " +
                       filenameof(target.path);
        }
    }
    if (target.declined) {
        resolving.unlock();
        showstatus(run, EntryStatus::Canceled, run.note);
        return false;
    }
    outputs_[TPathClaims::key(run.outputpath)] = {run.entry, run.sourcepath};
    sweep(folderof(run.outputpath));
    // An entry running beside this one may still write this output or read it as its
    // source: this one waits for it. Later entries find the name in outputs_.
    auto claim = std::make_unique<TClaim>(claims_, run.sourcepath, run.outputpath);
    resolving.unlock();
    if (st_.stopped) {
        // Stopped while waiting for the other entry: nothing of this one is written.
        showstatus(run, EntryStatus::Canceled, run.note);
        return false;
    }

    std::string reason;
    TConverted converted;
    if (const auto ended = convertfile(run, *writer, handoff, reason, converted)) {
        converted.output.reset();  // what a failed entry wrote goes before it is shown
        concludeentry(run, *ended, std::move(reason));
        return false;
    }
    if (!converted.unverified) {
        const EntryStatus status = completefile(run, *writer, converted, reason);
        converted.output.reset();
        concludeentry(run, status, std::move(reason));
        return false;
    }
    // The output is checked on the verify pool while this lane converts the next entry;
    // the entry keeps its claim until it has ended.
    struct TChecking {
        TEntryRun run;
        std::unique_ptr<TClaim> claim;
        TConverted converted;
        std::string reason;
    };
    auto checking = std::make_shared<TChecking>(
        TChecking{std::move(run), std::move(claim), std::move(converted), std::move(reason)});
    verifier_->post([this, checking, writer] {
        TEntryRun& entry = checking->run;
        showerrors(frontend_, [&] {
            const EntryStatus status =
                completefile(entry, *writer, checking->converted, checking->reason);
            checking->converted.output.reset();
            concludeentry(entry, status, std::move(checking->reason));
        });
        showerrors(frontend_, [&] { albumtrackended(entry); });
    });
    return true;
}

void TConversionJob::concludeentry(TEntryRun& run, EntryStatus status, std::string reason) {
    if (!run.note.empty()) reason = reason.empty() ? run.note : run.note + "; " + reason;
    if (run.replaces && run.committed) {
        // The earlier entry's output is gone: its source counts as not converted.
        ++lost_;
        frontend_.runOnMain([&] {
            const auto& item = list_.get(run.replaces);
            const std::string note = "its output was replaced by that of " + run.sourcepath;
            list_.setStatusUnchecked(run.replaces, item.status,
                                     item.note.empty() ? note : item.note + "; " + note);
        });
    }
    showstatus(run, status, reason);
}

std::optional<EntryStatus> TConversionJob::convertfile(TEntryRun& run,
                                                       const OutputFormatClass& writer,
                                                       THandOff& handoff, std::string& reason,
                                                       TConverted& converted) {
    // The output must never be the file being read: in the same-folder mode with the
    // source's own format, or a name picked in the save dialog.
    if (samefile(run.outputpath, run.sourcepath)) {
        reason = "The output would replace the source";
        return EntryStatus::Failed;
    }
    // Said before any writer tries, each of which would fail in its own words; the
    // temporary name is kept short enough, the final one must fit as it is.
    if (reason = outputnamefault(run.outputpath); !reason.empty()) return EntryStatus::Failed;
    // Written under a temporary name until it is whole: a killed run leaves nothing
    // under the final name, and a failed one leaves what was there.
    converted.output = std::make_unique<TOutputFile>(run.outputpath);
    try {
        TConversion conversion({frontend_, manager_, handoff, st_.stopped, &pause_}, run.config,
                               writer, run.sourcepath, converted.output->path());
        if (!run.cuesheet.empty()) conversion.setcuetrack(run.cuesheet, run.cuetrack);
        conversion.deferverify();
        conversion.open();
        conversion.convert([&](int percent) { progress(run, percent); });
        converted.tags = conversion.tags();
        converted.skippedpictures = conversion.skippedpictures();
        reason = conversion.notice();
        converted.damage = conversion.damage();
        converted.loudness = conversion.takeLoudness();
        converted.unverified = conversion.unverified();
    } catch (const ConversionFailed& e) {
        reason = e.what();
        return st_.stopped ? EntryStatus::Canceled : EntryStatus::Failed;
    }
    return std::nullopt;
}

EntryStatus TConversionJob::completefile(TEntryRun& run, const OutputFormatClass& writer,
                                         TConverted& converted, std::string& reason) {
    TOutputFile& output = *converted.output;
    // A stopped file is kept unchecked, as it is short by choice.
    if (converted.unverified && !st_.stopped) {
        std::string fault = verifyoutput(manager_, frontend_, output.path(), *converted.unverified);
        if (!fault.empty()) {
            // An output that does not hold what it was given goes.
            reason = std::move(fault);
            return st_.stopped ? EntryStatus::Canceled : EntryStatus::Failed;
        }
    }
    TagFrame& tags = converted.tags;
    std::unique_ptr<TLoudnessMeter>& loudness = converted.loudness;
    const std::string& damage = converted.damage;
    if (st_.stopped) {
        // The stopped file is complete as far as it goes and kept.
        if (std::string error = output.commit(); !error.empty()) {
            reason = std::move(error);
            return EntryStatus::Failed;
        }
        run.committed = true;
        return EntryStatus::Canceled;
    }
    if (parts_.transfertags && outputtakestags(run.config, output.path())) {
        // The measured values replace any the source had.
        if (loudness)
            setLoudnessFields(tags.fields, GainScope::Track, writer.r128Gains, loudness->loudness(),
                              loudness->peak());
        try {
            parts_.transfertags(tags, output.path());
        } catch (...) {
            // The audio is whole: an error of the tags alone keeps it, under its name.
            (void)output.commit();
            throw;
        }
        if (const std::string note = skippednote(converted.skippedpictures); !note.empty())
            reason = reason.empty() ? note : reason + "; " + note;
    } else {
        loudness.reset();  // no tags: no album values either
    }
    if (run.config.retaindate) copyfiletimes(run.sourcepath, output.path());
    if (std::string error = output.commit(); !error.empty()) {
        reason = std::move(error);
        return EntryStatus::Failed;
    }
    run.committed = true;
    if (loudness && run.config.replaygain >= 2) {
        run.loudness = std::move(loudness);
        run.tags = std::move(tags);
        run.r128 = writer.r128Gains;
    }
    // The output holds all that could be read and gets the tags as any other; the
    // reason comes first in the note.
    if (!damage.empty()) {
        reason = reason.empty() ? damage : damage + "; " + reason;
        return EntryStatus::Damaged;
    }
    return EntryStatus::Done;
}

void TConversionJob::albumtrackended(TEntryRun& run) {
    std::vector<TEntryRun> tracks;
    const std::string key = run.album;  // the run may move into its album
    {
        std::lock_guard lock(albummutex_);
        TAlbum& album = albums_[key];
        ++album.ended;
        if (run.loudness) album.tracks.push_back(std::move(run));
        // An entry added while the job ran was not counted: its album ends with it.
        if (album.ended < album.expected) return;
        tracks = std::move(album.tracks);
        albums_.erase(key);
    }
    if (!st_.stopped) writealbum(tracks);
}

void TConversionJob::writealbum(std::vector<TEntryRun>& tracks) {
    if (tracks.empty()) return;
    std::vector<const TLoudnessMeter*> meters;
    double peak = 0;
    for (const TEntryRun& track : tracks) {
        meters.push_back(track.loudness.get());
        peak = std::max(peak, track.loudness->peak());
    }
    const double loudness = TLoudnessMeter::loudness(meters);
    // The outputs are whole and under their final names: the tag writers' safe rewrite
    // replaces their tags, the track values kept.
    for (TEntryRun& track : tracks) {
        setLoudnessFields(track.tags.fields, GainScope::Album, track.r128, loudness, peak);
        parts_.transfertags(track.tags, track.outputpath);
    }
    tracks.clear();
}

std::unique_ptr<TConversionJob> convert(TFileList& list, const TDecManager& manager,
                                        TFrontEnd& frontend, ProcessState& st, bool keepfolders,
                                        JobParts parts) {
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
    auto job = std::make_unique<TConversionJob>(list, manager, frontend, st, std::move(parts));
    job->start();
    return job;
}

}  // namespace sonomorph
