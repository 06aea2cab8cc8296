#include "engine/decoder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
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

// The one place that writes an entry's status.
void deco::showstatus(EntryStatus status, const std::string& reason) {
    frontend_.runOnMain([&] {
        const std::string text(statustext(status));
        if (status == EntryStatus::Processing)
            list_.setStatus(current_, text);
        else
            list_.setStatusUnchecked(current_, text, reason);
        frontend_.entryChanged(current_, outputpath_);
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
        handoff_ = std::make_unique<THandOff>();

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
            // An error no conversion expects leaves the entry "Processing..." and is shown.
            showerrors(frontend_, [&] { convertentry(ordinal); });
        }

        frontend_.progress(0, 0);
        frontend_.flashTaskbar();
        frontend_.runOnMain([this] { config_ = st_.config; });
        handoff_.reset();
        if (config_.openfolder) frontend_.openFolder(config_.output);
    }
    current_.reset();
    st_.busy = false;
    frontend_.jobEnded();
}

void deco::convertentry(int ordinal) {
    showstatus(EntryStatus::Processing);
    // The settings are edited on the main thread; the job works on a copy taken there
    // and gives back the one change naming makes.
    frontend_.runOnMain([this] { config_ = st_.config; });
    const WriterClass* writer = parts_.writers(config_.codec);
    if (!writer) {
        // No writer for the chosen format: like a writer that cannot start.
        showstatus(EntryStatus::Failed, "This output format is not available");
        return;
    }
    if (config_.skipuptodate) {
        // A mirror run leaves alone what an earlier run already converted.
        const std::string planned = plannedoutput(sourcepath_, config_, st_.basepath, *writer);
        if (uptodate(sourcepath_, planned)) {
            outputpath_ = planned;
            showstatus(EntryStatus::Skipped);
            return;
        }
        // An older output is this mirror's own earlier one: it is replaced, not asked about.
        config_.askoverwrite = false;
    }
    const std::string output = config_.output;
    const OutputTarget target =
        resolveoutput(sourcepath_, config_, st_.basepath, *writer, frontend_);
    if (config_.output != output)
        frontend_.runOnMain([this] { st_.config.output = config_.output; });
    outputpath_ = target.path;
    if (target.declined) {
        showstatus(EntryStatus::Canceled);
        return;
    }
    std::string reason;
    const EntryStatus status = convertfile(*writer, ordinal, reason);
    showstatus(status, reason);
}

EntryStatus deco::convertfile(const WriterClass& writer, int ordinal, std::string& reason) {
    TagFrame tags;
    bool failed = false;
    try {
        TConversion conversion({frontend_, manager_, *handoff_, st_.stopped}, config_, writer,
                               sourcepath_, outputpath_);
        conversion.open();
        // The process-wide record shows the layout of the file being converted; the
        // conversion and its writer work on their own copy.
        frontend_.runOnMain([&] { st_.OutputFormat = conversion.format(); });
        conversion.convert([&](int percent) {
            const int overall =
                std::min(roundhalfeven(((ordinal - 1) + percent / 100.0) * share_), 100);
            frontend_.progress(percent, overall);
        });
        tags = conversion.tags();
        reason = conversion.notice();
    } catch (const ConversionFailed& e) {
        failed = true;
        reason = e.what();
    }
    if (st_.stopped) return EntryStatus::Canceled;
    if (failed) return EntryStatus::Failed;
    if (config_.tags && parts_.transfertags) parts_.transfertags(tags, outputpath_);
    if (config_.retaindate) copyfiletimes(sourcepath_, outputpath_);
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
