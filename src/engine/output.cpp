#include "engine/output.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <system_error>

#include "engine/frontend.h"
#include "engine/name_pattern.h"
#include "formats/cue/cue_album.h"
#include "formats/output_table.h"
#include "formats/reader_table.h"
#include "tags/tag_frame.h"

namespace sonomorph {

namespace {

// Prefix of `path` up to and including its j-th "/" (j >= 1); a path with fewer
// separators gives its whole text less its last character, which never matches a
// prefix that ends in "/".
std::string levelPrefix(const std::string& path, std::size_t j) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] == '/' && ++seen == j) return path.substr(0, i + 1);
    }
    return path.empty() ? std::string() : path.substr(0, path.size() - 1);
}

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Position of the first occurrence of `needle` in `haystack`, comparing ASCII letters
// without regard to case.
std::size_t findNoCase(const std::string& haystack, const std::string& needle) {
    if (needle.empty() || needle.size() > haystack.size()) return std::string::npos;
    for (std::size_t i = 0; i + needle.size() <= haystack.size(); ++i) {
        std::size_t k = 0;
        while (k < needle.size() && lowerAscii(haystack[i + k]) == lowerAscii(needle[k])) ++k;
        if (k == needle.size()) return i;
    }
    return std::string::npos;
}

std::string joinPath(const std::string& folder, const std::string& name) {
    if (!folder.empty() && folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

bool fileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

constexpr std::string_view kTempMark = "~sonomorph~";

const std::string& hostname() {
    static const std::string name = [] {
        char buffer[256] = {};
        if (::gethostname(buffer, sizeof buffer - 1) != 0) return std::string("localhost");
        std::string host(buffer);
        // The separator and the folder separator never appear in a host's part.
        std::replace(host.begin(), host.end(), '~', '_');
        std::replace(host.begin(), host.end(), '/', '_');
        return host.empty() ? std::string("localhost") : host;
    }();
    return name;
}

}  // namespace

std::string folderof(std::string_view path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

std::string filenameof(std::string_view path) {
    const auto slash = path.find_last_of('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string getbasepath(const std::vector<std::string>& filenames) {
    if (filenames.empty()) return {};
    const std::string& first = filenames.front();
    std::size_t levels = 0;
    for (std::size_t i = 0; i + 1 < first.size(); ++i)
        if (first[i] == '/') ++levels;

    std::string base;
    for (std::size_t j = 1; j <= levels; ++j) {
        const std::string p = levelPrefix(first, j);
        for (std::size_t k = 1; k < filenames.size(); ++k)
            if (levelPrefix(filenames[k], j) != p) return base;
        base = p;
    }
    return base;
}

std::string plannedoutput(const std::string& source, const TConfig& config,
                          const std::string& basepath, const OutputFormatClass& writer,
                          const TagFrame* tags) {
    std::string path;
    if (config.samefolder) {
        path = source;
    } else {
        std::string output = config.output;
        bool flat = true;
        if (config.keepfolder) {
            if (output.empty() || output.back() != '/') output += '/';
            const auto at = findNoCase(source, basepath);
            // A source outside the base folder (added after the base was computed) would
            // otherwise keep its own path and be written over: it goes flat instead.
            if (at != std::string::npos) {
                path = source.substr(0, at) + output + source.substr(at + basepath.size());
                flat = false;
            }
        }
        if (flat) path = joinPath(output, filenameof(source));
    }
    std::string named = writerFileName(path, writer.extension);
    if (config.namepattern.empty()) return named;
    // The pattern names the output below the folder it would go to without one; a
    // name's own dots are never taken for an extension here.
    const std::string folder = folderof(named);
    const std::string patterned =
        folder + expandnamepattern(config.namepattern,
                                   namevalues(source, tags ? *tags : TagFrame{}, writer.extension),
                                   config.safenames);
    return insidefolder(folder.empty() ? std::string(".") : folder, patterned) ? patterned : named;
}

TagFrame sourcetags(const TDecManager& manager, const std::string& path,
                    const std::string& cuesheet, int32_t cuetrack) {
    TagFrame tags;
    try {
        std::string refused;
        auto reader = cuesheet.empty() ? manager.openDecoder(path)
                                       : openCueTrack(manager, cuesheet, cuetrack, refused);
        if (reader && reader->isValid()) reader->getTags(tags);
    } catch (...) {
        // A source no reader takes is named from its file name alone.
        tags = TagFrame{};
    }
    return tags;
}

SourceTags entrytags(const TDecManager& manager, const std::vector<TFilesItem>& items) {
    std::map<std::string, TFilesItem> tracks;  // a sheet's tracks by naming source
    for (const auto& item : items)
        if (!item.cuesheet.empty()) tracks.emplace(namingsource(item), item);
    return [&manager, tracks = std::move(tracks)](const std::string& source) {
        const auto it = tracks.find(source);
        if (it == tracks.end()) return sourcetags(manager, source);
        const TFilesItem& track = it->second;
        return sourcetags(manager, track.filename, track.cuesheet, track.cuetrack);
    };
}

namespace {

// Whether `output` is a file other than `source` and not older than it.
bool currentfile(const std::string& source, const std::string& output) {
    struct stat src {
    }, out{};
    if (::stat(source.c_str(), &src) != 0 || ::stat(output.c_str(), &out) != 0) return false;
    // The source itself is never its own up-to-date output.
    if (!S_ISREG(out.st_mode) || (out.st_dev == src.st_dev && out.st_ino == src.st_ino))
        return false;
    // Not older: an output given the source's own times (retaindate) counts as current.
    return out.st_mtim.tv_sec != src.st_mtim.tv_sec ? out.st_mtim.tv_sec > src.st_mtim.tv_sec
                                                    : out.st_mtim.tv_nsec >= src.st_mtim.tv_nsec;
}

}  // namespace

bool uptodate(const std::string& source, const std::string& output) {
    // A stopped conversion leaves a valid, newer and shorter file: not the whole source.
    return currentfile(source, output) && !incomplete(source, output);
}

bool incomplete(const std::string& source, const std::string& output) {
    const auto want = headerDuration(source);
    if (!want) return false;
    const auto have = headerDuration(output);
    if (!have) return false;
    return *have < *want - durationAllowance(source) - durationAllowance(output);
}

void TSourceSet::add(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return;
    const std::pair<uint64_t, uint64_t> id{st.st_dev, st.st_ino};
    const auto at = std::lower_bound(ids_.begin(), ids_.end(), id);
    if (at == ids_.end() || *at != id) ids_.insert(at, id);
}

bool TSourceSet::contains(const std::string& path) const {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    return std::binary_search(ids_.begin(), ids_.end(),
                              std::pair<uint64_t, uint64_t>{st.st_dev, st.st_ino});
}

std::vector<PlannedOutput> planoutputs(const std::vector<std::string>& sources,
                                       const TConfig& config, const std::string& basepath,
                                       const OutputFormatClass& writer,
                                       const std::vector<std::string>& batch,
                                       const SourceTags& tagsOf) {
    TSourceSet all;
    for (const auto& source : batch.empty() ? sources : batch) all.add(source);
    std::vector<PlannedOutput> plan;
    std::map<std::string, std::size_t> first;  // output path -> its first source's row
    for (const auto& source : sources) {
        PlannedOutput row;
        row.source = source;
        if (!config.namepattern.empty() && tagsOf) {
            const TagFrame tags = tagsOf(source);
            row.output = plannedoutput(source, config, basepath, writer, &tags);
        } else {
            row.output = plannedoutput(source, config, basepath, writer);
        }
        row.exists = fileExists(row.output);
        row.issource = all.contains(row.output) && !samefile(source, row.output);
        const auto [it, fresh] = first.emplace(row.output, plan.size());
        if (!fresh) {
            row.collideswith = plan[it->second].source;
            plan[it->second].collided = true;
            row.collided = true;
        }
        // What an earlier source of the batch writes is never this one's current output.
        if (config.skipuptodate && !row.issource && fresh && row.exists) {
            // Each header is read once: incomplete() is half of uptodate().
            row.incomplete = incomplete(source, row.output);
            row.uptodate = !row.incomplete && currentfile(source, row.output);
            row.stale = !row.uptodate;
        }
        plan.push_back(std::move(row));
    }
    return plan;
}

OutputTarget resolveoutput(const std::string& source, TConfig& config, const std::string& basepath,
                           const OutputFormatClass& writer, TFrontEnd& frontend,
                           const BatchPaths& batch, const TagFrame* tags) {
    OutputTarget target;
    // The setting keeps the separator, so it is saved with it.
    if (config.keepfolder && !config.samefolder &&
        (config.output.empty() || config.output.back() != '/'))
        config.output += '/';
    target.path = plannedoutput(source, config, basepath, writer, tags);
    target.folder = folderof(target.path);
    if (!config.namepattern.empty()) {
        // The pattern's folders; the writer's Create reports one that cannot be made.
        std::error_code ec;
        std::filesystem::create_directories(target.folder, ec);
    } else if (config.samefolder) {
        target.folder = folderof(source);
    } else if (!config.keepfolder || findNoCase(source, basepath) == std::string::npos) {
        target.folder = config.output;
    } else {
        std::error_code ec;
        std::filesystem::create_directories(target.folder, ec);  // Create reports it
    }

    const auto isSource = [&](const std::string& path) {
        return batch.source && batch.source(path) && !samefile(path, source);
    };
    const auto occupied = [&](const std::string& path) {
        return isSource(path) || (batch.output && batch.output(path));
    };
    if (isSource(target.path)) {
        // Another source of this batch is never written over, whatever the overwrite mode.
        const std::string planned = target.path;
        target.path = freefilename(planned, occupied);
        target.note = filenameof(planned) + " is a source of this batch; written as " +
                      filenameof(target.path);
        return target;
    }
    const bool exists = fileExists(target.path) || occupied(target.path);
    if (config.askoverwrite && exists && !frontend.askOverwrite(target.path)) {
        auto chosen = frontend.saveDialog(std::string(writer.saveFilter),
                                          std::string(writer.extension), target.folder);
        if (!chosen) {
            // Declining the overwrite and then the new name leaves the existing file alone.
            target.declined = true;
            return target;
        }
        // The writer puts its own extension on whatever name it gets; naming that file
        // here keeps deletion after a failure, tags and times on the file it wrote.
        target.path = writerFileName(*chosen, writer.extension);
        // A name the batch holds is not free, whatever the dialog knew of it.
        if (occupied(target.path)) target.path = freefilename(target.path, occupied);
        target.folder = folderof(target.path);
    }
    return target;
}

void copyfiletimes(const std::string& source, const std::string& output) {
    struct stat st {};
    if (::stat(source.c_str(), &st) != 0) return;
    const timespec times[2] = {st.st_atim, st.st_mtim};
    (void)::utimensat(AT_FDCWD, output.c_str(), times, 0);
}

bool samefile(const std::string& a, const std::string& b) {
    if (a == b) return true;
    struct stat sa {
    }, sb{};
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::string freefilename(const std::string& path, const PathTest& taken) {
    const auto fileExists = [&](const std::string& p) {
        return ::sonomorph::fileExists(p) || (taken && taken(p));
    };
    if (!fileExists(path)) return path;
    const std::string folder = folderof(path);
    const std::string name = filenameof(path);
    const auto dot = name.find_last_of('.');
    const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
    const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);
    for (int n = 2;; ++n) {
        std::string candidate = folder + stem + " (" + std::to_string(n) + ")" + ext;
        if (!fileExists(candidate)) return candidate;
    }
}

std::string outputnamefault(const std::string& path) {
    const std::string name = filenameof(path);
    long limit = ::pathconf(folderof(path).c_str(), _PC_NAME_MAX);
    if (limit <= 0) limit = NAME_MAX;
    if (name.size() > static_cast<size_t>(limit) || path.size() >= PATH_MAX)
        return "The output name is too long (" + std::to_string(name.size()) + " bytes)";
    return {};
}

std::string temporaryoutput(const std::string& output) {
    static std::atomic<unsigned> counter{0};
    const std::string name = filenameof(output);
    const auto dot = name.find_last_of('.');
    const std::string ext = dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot);
    const std::string owner = std::string(kTempMark) + hostname() + "~" +
                              std::to_string(::getpid()) + "~" + std::to_string(++counter) + ext;
    // A long final name must not make its temporary one longer than a file system takes
    // (255 bytes): the name part is cut, on a character boundary; the owner part is whole.
    constexpr std::size_t kNameMax = 255;
    std::size_t keep = kNameMax > owner.size() + 1 ? kNameMax - owner.size() - 1 : 0;
    if (keep < name.size()) {
        while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
    }
    return folderof(output) + "." + name.substr(0, std::min(keep, name.size())) + owner;
}

bool temporaryowner(const std::string& name, std::string& host, long& pid) {
    if (name.size() < 2 || name[0] != '.') return false;
    const auto mark = name.rfind(kTempMark);
    if (mark == std::string::npos) return false;
    const std::string rest = name.substr(mark + kTempMark.size());  // HOST~PID~N.EXT
    const auto first = rest.find('~');
    if (first == std::string::npos || first == 0) return false;
    const auto second = rest.find('~', first + 1);
    if (second == std::string::npos || second == first + 1) return false;
    const std::string digits = rest.substr(first + 1, second - first - 1);
    if (digits.size() > 9 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    host = rest.substr(0, first);
    pid = std::stol(digits);
    return pid > 0;
}

int removestaletemporaries(const std::string& folder) {
    const std::string dirpath = folder.empty() ? std::string(".") : folder;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(dirpath.c_str()), &::closedir);
    if (!dir) return 0;
    int removed = 0;
    const std::string base = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    while (const dirent* entry = ::readdir(dir.get())) {
        std::string host;
        long owner = 0;
        if (!temporaryowner(entry->d_name, host, owner) || host != hostname()) continue;
        // A process of another host, or one that still runs, may still be writing it.
        const auto pid = static_cast<pid_t>(owner);
        if (pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
        const std::string path = base + entry->d_name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::unlink(path.c_str()) == 0)
            ++removed;
    }
    return removed;
}

TOutputFile::TOutputFile(std::string output)
    : output_(std::move(output)), temporary_(temporaryoutput(output_)), registration_(temporary_) {}

TOutputFile::~TOutputFile() {
    if (!committed_) ::unlink(temporary_.c_str());
}

std::string TOutputFile::commit() {
    if (::rename(temporary_.c_str(), output_.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary_.c_str());
        return "The output could not be given its name: " + std::string(std::strerror(error));
    }
    committed_ = true;
    return {};
}

}  // namespace sonomorph
