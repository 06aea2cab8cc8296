// sonomorph-cli convert: the conversion job over files, folders and playlists.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cli/cli_frontend.h"
#include "cli/commands.h"
#include "cli/dry_run.h"
#include "cli/escape.h"
#include "cli/help_table.h"
#include "engine/conversion_job.h"
#include "engine/intake.h"
#include "engine/name_pattern.h"
#include "engine/shard.h"
#include "formats/output_table.h"
#include "formats/reader_table.h"
#include "platform/config.h"
#include "platform/state.h"
#include "platform/temp_files.h"

namespace sonomorph::cli {

namespace {

// The output format index a -f name stands for (ASCII case ignored); -1 for none.
int32_t formatIndexOf(std::string_view name) {
    std::string lower(name);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    const auto names = outputFormatNames();
    const auto it = std::find(names.begin(), names.end(), lower);
    if (it != names.end()) return static_cast<int32_t>(it - names.begin());
    for (const auto& alias : outputFormatAliases())
        if (alias.name == lower) return alias.codec;
    return -1;
}

struct ConvertOptions {
    std::vector<std::string> sources;
    bool quiet = false;
    std::optional<OverwriteMode> overwrite;
    bool outputGiven = false;
    bool dryRun = false;
    std::optional<TShard> shard;
};

// The flags Ctrl-C sets; reached without any call, as a signal handler must.
std::atomic<bool>* gStopped = nullptr;
std::atomic<bool>* gScanCancelled = nullptr;
volatile sig_atomic_t gInterrupts = 0;

constexpr std::array<int, 3> kStopSignals{SIGINT, SIGTERM, SIGHUP};

// Ctrl-C, SIGTERM and SIGHUP stop after the current block and keep what was written; a
// second one ends the program at once, leaving none of its temporary files behind.
void onInterrupt(int sig) {
    gInterrupts = gInterrupts + 1;
    if (gInterrupts >= 2) {
        removealltemporaries();
        ::signal(sig, SIG_DFL);
        ::raise(sig);
        return;
    }
    gStopped->store(true);
    gScanCancelled->store(true);
    static constexpr char kNote[] =
        "\nsonomorph-cli: stopping; press Ctrl-C again to quit at once\n";
    (void)!::write(STDERR_FILENO, kNote, sizeof kNote - 1);
}

void installInterruptHandler(ProcessState& st) {
    gStopped = &st.stopped;
    gScanCancelled = &st.scancancelled;
    struct sigaction action {};
    action.sa_handler = &onInterrupt;
    // A question on the terminal keeps waiting for its answer after the first Ctrl-C.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    // One signal at a time: the second one's clean-up never interrupts the first's note.
    for (const int signal : kStopSignals) sigaddset(&action.sa_mask, signal);
    for (const int signal : kStopSignals) ::sigaction(signal, &action, nullptr);
}

void warn(const std::string& text) { std::fprintf(stderr, "sonomorph-cli: %s\n", text.c_str()); }

// Applies the options to `config`; a usage error text, or empty.
std::string parseOptions(const Args& args, TConfig& config, ConvertOptions& options) {
    bool sameFolder = false, keepStructure = false, optionsDone = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= args.size()) return false;
            out = args[++i];
            return true;
        };
        std::string v;
        if (optionsDone || a.empty() || a[0] != '-' || a == "-") {
            options.sources.push_back(a);
        } else if (a == "--") {
            optionsDone = true;
        } else if (a == "-f" || a == "--format") {
            if (!value(v)) return "missing format after " + a;
            const int32_t codec = formatIndexOf(v);
            if (codec < 0) {
                std::string known;
                for (const auto name : outputFormatNames())
                    known += (known.empty() ? "" : "|") + std::string(name);
                return "unknown format '" + v + "' (" + known + ")";
            }
            config.codec = codec;
        } else if (a == "-o" || a == "--output") {
            if (!value(v) || v.empty()) return "missing folder after " + a;
            config.output = v;
            options.outputGiven = true;
        } else if (a == "--same-folder") {
            sameFolder = true;
        } else if (a == "--keep-structure") {
            keepStructure = true;
        } else if (a == "-r" || a == "--recurse") {
            config.recurse = true;
        } else if (a == "--set") {
            if (!value(v)) return "missing NAME=VALUE after --set";
            const auto eq = v.find('=');
            if (eq == std::string::npos) return "--set needs NAME=VALUE, not '" + v + "'";
            if (!setConfigValue(config, v.substr(0, eq), v.substr(eq + 1)))
                return "invalid setting '" + v + "'";
        } else if (a == "--no-tags") {
            config.tags = false;
        } else if (a == "--retain-date") {
            config.retaindate = true;
        } else if (a == "--overwrite") {
            if (!value(v)) return "missing mode after --overwrite";
            if (v == "replace")
                options.overwrite = OverwriteMode::Replace;
            else if (v == "rename")
                options.overwrite = OverwriteMode::Rename;
            else if (v == "ask")
                options.overwrite = OverwriteMode::Ask;
            else
                return "unknown overwrite mode '" + v + "'";
        } else if (a == "--verify") {
            config.verify = true;
        } else if (a == "--skip-up-to-date") {
            config.skipuptodate = true;
        } else if (a == "--dry-run") {
            options.dryRun = true;
        } else if (a == "-j" || a == "--jobs") {
            // The setting's own check: a whole number from 0 (one per core) up.
            if (!value(v)) return "missing number after " + a;
            if (!setConfigValue(config, "jobs", v)) return "invalid number of jobs '" + v + "'";
        } else if (a == "--replaygain") {
            if (!value(v)) return "missing 0, 1 or 2 after --replaygain";
            if (v.size() != 1 || !setConfigValue(config, "replaygain", v))
                return "--replaygain takes 0 (off), 1 (track) or 2 (track and album), not '" + v +
                       "'";
        } else if (a == "--normalize") {
            config.normalize = true;
        } else if (a == "--name") {
            // Empty: names as the source's, overriding a stored pattern.
            if (!value(v)) return "missing pattern after --name";
            config.namepattern = v;
        } else if (a == "--shard") {
            if (!value(v)) return "missing K/N after --shard";
            std::string why;
            options.shard = parseshard(v, why);
            if (!options.shard) return why;
        } else if (a == "-q" || a == "--quiet") {
            options.quiet = true;
        } else {
            return "unknown option '" + a + "'";
        }
    }
    if (sameFolder && keepStructure) return "--same-folder and --keep-structure exclude each other";
    // The two modes exclude each other as their check boxes do.
    if (sameFolder) {
        config.samefolder = true;
        config.keepfolder = false;
    }
    if (keepStructure) {
        config.keepfolder = true;
        config.samefolder = false;
    }
    if (config.samefolder) config.keepfolder = false;
    // The stored pattern too: a bad one would otherwise name every output oddly.
    if (const std::string why = namepatternerror(config.namepattern); !why.empty())
        return "the naming pattern '" + config.namepattern + "' cannot be used: " + why;
    if (options.sources.empty()) return "no source given";
    return {};
}

// Where the outputs go when the run names no folder or a folder yet to be made; false
// when the folder given cannot be created.
bool prepareOutputFolder(TConfig& config, const ConvertOptions& options) {
    if (options.outputGiven) {
        // Unused in the same-folder mode; a dry run creates nothing.
        if (config.samefolder || options.dryRun) return true;
        std::error_code ec;
        std::filesystem::create_directories(config.output, ec);
        if (ec) {
            warn("cannot create the output folder " + config.output + ": " + ec.message());
            return false;
        }
        return true;
    }
    if (config.samefolder || !config.output.empty()) return true;
    // No folder was ever chosen (nor does the user have a music folder): like flac or
    // lame, write each output beside its source.
    config.samefolder = true;
    config.keepfolder = false;
    if (!options.quiet)
        warn("no output folder is set (-o DIR); each output is written beside its source");
    return true;
}

std::string absolutePath(const std::string& path) {
    std::error_code ec;
    const auto p = std::filesystem::absolute(path, ec);
    return ec ? path : p.lexically_normal().string();
}

}  // namespace

int convertCommand(const Args& args) {
    ProcessState& st = state();
    TConfig config;
    loadconfig(config);
    ConvertOptions options;
    if (const std::string error = parseOptions(args, config, options); !error.empty())
        return usageError("convert: " + error +
                          "\nusage: " + commandSynopsis(*findCliCommand("convert")));
    clampConfig(config);
    if (!prepareOutputFolder(config, options)) return 1;
    // The Windows Media codecs and formats, as the desktop program lists them at start.
    try {
        outputFormatTable()[kFormatWMA].codecFormats->codecs(config);
    } catch (const WriterError&) {
        warn("WMA Codecs Enumeration Error");
    }
    // This run's settings only: nothing here is saved.
    st.config = config;

    CliFrontEnd::Options feOptions;
    feOptions.quiet = options.quiet;
    // Only on a terminal: a bar redrawn in place is noise in a pipe or a log.
    feOptions.progressBar = !options.quiet && ::isatty(STDOUT_FILENO) && ::isatty(STDERR_FILENO);
    if (options.overwrite) {
        feOptions.overwrite = *options.overwrite;
    } else if (!config.askoverwrite) {
        feOptions.overwrite = OverwriteMode::Replace;
    } else {
        feOptions.overwrite = ::isatty(STDIN_FILENO) ? OverwriteMode::Ask : OverwriteMode::Rename;
    }
    // The engine asks only when config.askoverwrite is set; an explicit mode always
    // decides, so the question is always put to the front end.
    st.config.askoverwrite = true;
    feOptions.verify = config.verify;
    CliFrontEnd frontend(feOptions);

    st.stopped = false;
    st.scancancelled = false;
    installInterruptHandler(st);

    TDecManager manager;
    manager.registerReaders();
    manager.setCDDrive(config.cddrive);
    TFileList list;
    TIntake intake(list, manager);
    intake.setsplitcue([&config] { return config.splitcue; });
    std::vector<std::string> folders;
    // The folder each source met in a scan was found under: what a shard goes by.
    std::unordered_map<std::string, std::string> foundUnder;
    // Every source named, listed or met that could not be taken is reported once, and
    // fails the run as a failed conversion would.
    int refused = 0;
    auto reportRefused = [&](const std::string& named, const std::string& path) {
        for (const auto& r : intake.takeRefused()) {
            warn((r.path == path ? named : escapeName(r.path)) + ": cannot be read: " + r.reason);
            ++refused;
        }
    };
    for (const auto& source : options.sources) {
        const std::string path = absolutePath(source);
        struct stat sb {};
        if (::stat(path.c_str(), &sb) != 0) {
            warn(source + ": no such file or folder");
            ++refused;
            continue;
        }
        if (!S_ISREG(sb.st_mode) && !S_ISDIR(sb.st_mode)) {
            warn(source + ": not a regular file");
            ++refused;
            continue;
        }
        const int added = intake.additem(path, folders, true);
        const std::string ext = fileExtension(path);
        reportRefused(source, path);
        if (added < 0) {
            warn(source + ": not a supported file");
            ++refused;
        } else if (added == 0 && S_ISREG(sb.st_mode) && (ext == ".m3u" || ext == ".pls")) {
            warn(source + ": the playlist names no file that can be added");
        }
    }
    std::vector<std::string> skippedFolders;  // folders with audio only below, without -r
    for (const auto& folder : folders) {
        scanfolder(
            folder, config.recurse, st.scancancelled, manager,
            [&](const std::string& file) {
                if (options.shard) foundUnder.emplace(file, folder);
                intake.addfile(file);
            },
            frontend);
        reportRefused({}, {});
        if (!config.recurse && audioonlybelow(folder, manager)) skippedFolders.push_back(folder);
    }
    for (const auto& folder : skippedFolders)
        warn(escapeName(folder) + ": its audio files are in subfolders; add -r to scan them");
    const bool emptyForSubfolders = list.empty() && !skippedFolders.empty();
    // Another machine converts the rest; this one has nothing to do when none is its.
    bool emptyShard = false;
    if (options.shard && !list.empty() && !st.scancancelled) {
        const int total = list.countChecked();
        emptyShard = keepshard(list, *options.shard, foundUnder) == 0;
        if (emptyShard && !options.quiet)
            warn("shard " + std::to_string(options.shard->index) + "/" +
                 std::to_string(options.shard->count) + " holds none of the " +
                 std::to_string(total) + " sources");
    }

    int exitCode = 1;
    if (emptyShard) {
        exitCode = 0;
    } else if (emptyForSubfolders) {
        warn(options.dryRun ? "nothing to list: the folders hold audio files only in subfolders; "
                              "add -r (--recurse) to scan them"
                            : "Conversion list is empty. Please add files before start "
                              "conversion. The folders hold audio files only in subfolders: "
                              "add -r (--recurse) to scan them.");
    } else if (options.dryRun) {
        if (list.empty() && !st.scancancelled)
            warn("nothing to list: no source could be added to the conversion list");
        if (!st.scancancelled) exitCode = dryrun(list, config, feOptions.overwrite, manager);
    } else if (!st.scancancelled) {
        JobParts parts;
        const int checked = list.countChecked();
        frontend.setTotal(checked);
        auto job = convert(list, manager, frontend, st, config.keepfolder, parts);
        if (job) {
            frontend.waitForJob();
            job->waitFor();
            int done = 0;
            for (const auto& e : list.entries()) {
                const std::string status = list.get(e).status;
                if (status == kStatusDone || status == kStatusSkipped) ++done;
            }
            // A source whose output another source's replaced was not converted either.
            if (checked > 0 && done == checked && job->lostsources() == 0) exitCode = 0;
        }
    }
    if (exitCode == 0 && refused > 0) exitCode = 1;
    for (const int signal : kStopSignals) ::signal(signal, SIG_DFL);
    return exitCode;
}

}  // namespace sonomorph::cli
