#include "engine/output.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <system_error>

#include "encoders/maker.h"
#include "engine/frontend.h"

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
                          const std::string& basepath, const WriterClass& writer) {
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
    return writerFileName(path, writer.extension);
}

bool uptodate(const std::string& source, const std::string& output) {
    struct stat src {
    }, out{};
    if (::stat(source.c_str(), &src) != 0 || ::stat(output.c_str(), &out) != 0) return false;
    // The source itself is never its own up-to-date output.
    if (!S_ISREG(out.st_mode) || (out.st_dev == src.st_dev && out.st_ino == src.st_ino))
        return false;
    // Not older: an output given the source's own times (retaindate) counts as current.
    if (out.st_mtim.tv_sec != src.st_mtim.tv_sec) return out.st_mtim.tv_sec > src.st_mtim.tv_sec;
    return out.st_mtim.tv_nsec >= src.st_mtim.tv_nsec;
}

std::vector<PlannedOutput> planoutputs(const std::vector<std::string>& sources,
                                       const TConfig& config, const std::string& basepath,
                                       const WriterClass& writer) {
    std::vector<PlannedOutput> plan;
    std::map<std::string, std::size_t> first;  // output path -> its first source's row
    for (const auto& source : sources) {
        PlannedOutput row;
        row.source = source;
        row.output = plannedoutput(source, config, basepath, writer);
        row.exists = fileExists(row.output);
        row.uptodate = config.skipuptodate && uptodate(source, row.output);
        row.stale = config.skipuptodate && row.exists && !row.uptodate;
        const auto [it, fresh] = first.emplace(row.output, plan.size());
        if (!fresh) {
            row.collideswith = plan[it->second].source;
            plan[it->second].collided = true;
            row.collided = true;
        }
        plan.push_back(std::move(row));
    }
    return plan;
}

OutputTarget resolveoutput(const std::string& source, TConfig& config, const std::string& basepath,
                           const WriterClass& writer, TFrontEnd& frontend) {
    OutputTarget target;
    // The setting keeps the separator, so it is saved with it.
    if (config.keepfolder && !config.samefolder &&
        (config.output.empty() || config.output.back() != '/'))
        config.output += '/';
    target.path = plannedoutput(source, config, basepath, writer);
    target.folder = folderof(target.path);
    if (config.samefolder) {
        target.folder = folderof(source);
    } else if (!config.keepfolder || findNoCase(source, basepath) == std::string::npos) {
        target.folder = config.output;
    } else {
        std::error_code ec;
        std::filesystem::create_directories(target.folder, ec);  // Create reports it
    }

    if (config.askoverwrite && fileExists(target.path) && !frontend.askOverwrite(target.path)) {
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

std::string freefilename(const std::string& path) {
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

}  // namespace sonomorph
