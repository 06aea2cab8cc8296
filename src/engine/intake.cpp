/*
 * Turns dropped paths into list entries. addfile sends playlists to their parsers, and CUE sheets
 * to addcue, as well as FLAC files with an embedded sheet when splitting is allowed. Any other
 * path goes to the manager's describeSource, and each path it refuses gets a recorded reason.
 * Playlist entries are resolved against the playlist's folder and fed back into addfile, guarded
 * by the stack of playlists being expanded. CThread walks folders off the main thread and hands
 * each supported file to addfile through runOnMain.
 */
#include "engine/intake.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>

#include "engine/frontend.h"
#include "engine/output.h"
#include "formats/cue/cue_album.h"
#include "formats/reader_table.h"

namespace sonomorph {

namespace {

// Only A to Z are folded, so the bytes of UTF-8 names pass unchanged and comparisons with
// lowercase ASCII keys stay exact.
std::string lowerAscii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);  // saved as UTF-8 with a mark
    return text;
}

// Lines without their "\n" or "\r\n" ending, otherwise as they stand.
std::vector<std::string> splitLines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string line(text.substr(start, end - start));
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        // A last line without a newline is kept, while text that ends in "\n" adds no empty last
        // line, because the loop stops at the end.
        start = end + 1;
    }
    return lines;
}

bool isFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool isFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string fullPath(const std::string& f) {
    std::error_code ec;
    auto p = std::filesystem::absolute(f, ec);
    return ec ? f : p.string();
}

// Identity of a playlist for the loop guard: its real path, so that "../x/self.m3u"
// and links are recognised as the playlist being expanded.
std::string playlistIdentity(const std::string& f) {
    std::error_code ec;
    auto p = std::filesystem::weakly_canonical(f, ec);
    // weakly_canonical also handles a path whose tail does not exist; the absolute path stands in
    // only when it fails.
    return ec ? fullPath(f) : p.string();
}

// Resolves one playlist entry. Windows-made entries use "\" as separator and may name
// a drive ("X:\..."), which here means the file system root. The entry as written is
// tried as well, since "\" may be part of a POSIX name. `rootThenFolder` also tries a
// root-relative entry below the playlist's folder.
std::string resolveEntry(const std::string& entry, const std::string& playlist,
                         bool rootThenFolder) {
    const std::string folder = folderof(fullPath(playlist));
    auto resolve = [&](const std::string& e) -> std::vector<std::string> {
        // A drive letter is dropped and the rest is taken from the root: "D:/Music/a.mp3" becomes
        // "/Music/a.mp3" and "D:a.mp3" becomes "/a.mp3".
        if (e.size() >= 2 && e[1] == ':') {
            std::string rest = e.substr(2);
            if (rest.empty() || rest.front() != '/') rest.insert(rest.begin(), '/');
            return {rest};
        }
        if (e.front() == '/') {
            // For a .pls the root path is tried first, then the same path under the playlist's
            // folder with its leading "/" removed.
            if (rootThenFolder) return {e, folder + e.substr(1)};
            return {e};
        }
        return {folder + e};
    };
    std::string converted = entry;
    for (char& c : converted)
        if (c == '\\') c = '/';
    std::vector<std::string> candidates = resolve(converted);
    // The raw entry is tried as well only when backslashes were converted, after the converted
    // candidates; the first one that is a regular file wins.
    if (converted != entry)
        for (auto& c : resolve(entry)) candidates.push_back(std::move(c));
    for (const auto& c : candidates)
        if (isFile(c)) return c;
    return {};
}

// Integer value as an INI reader takes it: decimal, optional sign, blanks around.
std::optional<long long> parseInteger(const std::string& text) {
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    // The text must be an optional sign and digits with nothing after them, so "3a" is rejected;
    // strtoll itself skips leading blanks.
    if (end == text.c_str() || *end != '\0') return std::nullopt;
    return v;
}

std::string trimBlanks(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    const auto last = s.find_last_not_of(" \t\r");
    return s.substr(first, last - first + 1);
}

}  // namespace

// %.2d pads to at least two digits and hours are not capped: 3725 seconds gives 01:02:05 and
// 360000 gives 100:00:00.
std::string formatduration(int32_t seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2d:%.2d:%.2d", seconds / 3600, (seconds % 3600) / 60,
                  seconds % 60);
    return text;
}

std::string entryname(const std::string& path) {
    std::string name = filenameof(path);
    // Only the last dot ends the name: "a.b.flac" gives "a.b", and a name with no dot is kept
    // whole.
    const auto dot = name.find_last_of('.');
    if (dot != std::string::npos) name.resize(dot);
    return name;
}

int TIntake::addfile(const std::string& f) {
    refusal_.clear();
    if (list_.contains(f)) return 0;
    const std::string ext = fileExtension(f);
    if (ext == ".pls" || ext == ".m3u") {
        const std::string identity = playlistIdentity(f);
        // A playlist that is already open further up the chain, such as one that lists itself,
        // adds nothing, which stops endless recursion.
        for (const auto& open : expanding_)
            if (open == identity) return 0;
        expanding_.push_back(identity);
        // The guard pops the identity when the expansion returns or throws, so expanding_ holds
        // exactly the open chain.
        struct Pop {
            std::vector<std::string>& v;
            ~Pop() { v.pop_back(); }
        } pop{expanding_};
        return ext == ".pls" ? addpls(f) : addm3u(f);
    }

    // hasEmbeddedCueSheet runs last, only for .flac, and only when splitcue_ is unset or returns
    // true.
    if (ext == kCueExtension ||
        (ext == ".flac" && (!splitcue_ || splitcue_()) && hasEmbeddedCueSheet(f)))
        return addcue(f);

    // The reader itself is opened when the entry is converted.
    auto facts = manager_.describeSource(f, &refusal_);
    if (!facts) {
        // When refusal_ is empty, refusalreason derives a reason from the file itself.
        refuse(f, refusalreason(f, refusal_));
        return 0;
    }
    TFilesItem item;
    item.name = entryname(f);
    item.filename = f;
    item.format = std::move(facts->formatName);
    item.duration = formatduration(facts->duration);
    item.channels = facts->channels;
    item.status = "Ready";
    item.checked = true;
    list_.append(std::move(item));
    return 1;
}

std::vector<std::string> m3uentries(std::string_view text) {
    std::vector<std::string> entries;
    for (auto& line : splitLines(text)) {
        if (line.empty() || line.front() == '#') continue;
        if (lowerAscii(line).find("http://") != std::string::npos) continue;
        entries.push_back(std::move(line));
    }
    return entries;
}

std::vector<std::string> plsentries(std::string_view text) {
    std::optional<long long> count;
    std::map<long long, std::string> files;  // FileN values in number order, first wins
    bool inPlaylist = false;
    for (const auto& raw : splitLines(text)) {
        const std::string line = trimBlanks(raw);
        if (line.empty() || line.front() == ';') continue;
        if (line.front() == '[') {
            const auto close = line.find(']');
            // A section header switches the parser into or out of [playlist], compared without
            // case; a "[" without a "]" leaves it outside.
            inPlaylist = close != std::string::npos &&
                         lowerAscii(trimBlanks(line.substr(1, close - 1))) == "playlist";
            continue;
        }
        if (!inPlaylist) continue;
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = lowerAscii(trimBlanks(line.substr(0, eq)));
        std::string value = trimBlanks(line.substr(eq + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        if (key == "numberofentries") {
            // Only the first NumberOfEntries counts, and a value that is not a number makes it 0.
            if (!count) count = parseInteger(value).value_or(0);
        } else if (key.rfind("file", 0) == 0) {
            // The key is already lowercase, so "File3" and "FILE3" both give "3", while "File03"
            // fails the round trip below.
            const std::string digits = key.substr(4);
            const auto n = parseInteger(digits);
            // "File" followed by the number as written in decimal, no sign or zeros.
            if (n && *n >= 0 && std::to_string(*n) == digits) files.emplace(*n, value);
        }
    }
    // Only the keys present are visited, so a huge count costs nothing.
    std::vector<std::string> entries;
    const long long n = count.value_or(0);
    for (const auto& [number, value] : files) {
        // Entries are taken in number order up to the count: with NumberOfEntries=2, File0, File1
        // and File2 are used and File3 is not; without a count only File0 can pass.
        if (number > n) break;
        if (value.empty() || value.find("://") != std::string::npos) continue;
        entries.push_back(value);
    }
    return entries;
}

int TIntake::addm3u(const std::string& f) {
    int added = 0;
    for (const auto& entry : m3uentries(readText(f))) {
        const std::string path = resolveEntry(entry, f, false);
        // A resolved entry goes back through addfile, which deals with nested playlists, sheets
        // and duplicates; an unresolved one is refused under its text as written.
        if (!path.empty())
            added += addfile(path);
        else
            refuse(entry, "listed in " + filenameof(f) + " but not found");
    }
    return added;
}

int TIntake::addpls(const std::string& f) {
    int added = 0;
    for (const auto& entry : plsentries(readText(f))) {
        const std::string path = resolveEntry(entry, f, true);
        if (!path.empty())
            added += addfile(path);
        else
            refuse(entry, "listed in " + filenameof(f) + " but not found");
    }
    return added;
}

int TIntake::addcue(const std::string& sheet) {
    const CueAlbum album = loadCueAlbum(manager_, sheet);
    // The list is read afresh for each track, so a track added earlier in this call counts as
    // listed for a later duplicate number.
    const auto listed = [&](int32_t number) {
        for (const auto& e : list_.entries()) {
            const TFilesItem item = list_.get(e);
            if (item.cuesheet == sheet && item.cuetrack == number) return true;
        }
        return false;
    };
    // Tracks of the same audio file listed through another sheet (its embedded one):
    // the file is split once.
    const auto splitElsewhere = [&](const std::string& audio) {
        for (const auto& e : list_.entries()) {
            const TFilesItem item = list_.get(e);
            if (!item.cuesheet.empty() && item.cuesheet != sheet && item.filename == audio)
                return true;
        }
        return false;
    };
    // A sheet that fails to load becomes one Failed! entry with track 0 and the sheet as its file,
    // added only once.
    if (!album.failure.empty()) {
        if (listed(0)) return 0;
        TFilesItem item;
        item.name = entryname(sheet);
        item.filename = sheet;
        item.status = "Failed!";
        item.note = album.failure;
        item.cuesheet = sheet;
        list_.append(std::move(item));
        return 1;
    }
    int added = 0;
    for (const auto& track : album.tracks) {
        // A track already listed from this sheet, or whose audio file another sheet already
        // splits, is passed over without being counted.
        if (listed(track.number) || (!track.audio.empty() && splitElsewhere(track.audio))) continue;
        // The whole file gives way to its tracks.
        std::vector<TFileEntry> whole;
        for (const auto& e : list_.entries()) {
            const TFilesItem item = list_.get(e);
            if (item.cuesheet.empty() && !track.audio.empty() && item.filename == track.audio)
                whole.push_back(e);
        }
        // Whole-file entries of the same audio are removed first, so this sheet does not leave the
        // file listed both whole and as tracks.
        list_.remove(whole);
        TFilesItem item;
        item.cuesheet = sheet;
        item.cuetrack = track.number;
        // An embedded sheet block names no titles: the album file's name stands in.
        item.filename = track.audio.empty() ? sheet : track.audio;
        item.name = cueTrackName(
            track.number, track.tags.title.empty() ? entryname(item.filename) : track.tags.title);
        item.format = track.format;
        item.duration = formatduration(track.seconds());
        item.channels = track.channels;
        // A track that cannot be read stays checked: converting it says why once more.
        item.status = track.failure.empty() ? "Ready" : "Failed!";
        item.note = track.failure.empty() ? track.note : track.failure;
        list_.append(std::move(item));
        ++added;
    }
    return added;
}

int TIntake::additem(const std::string& item, std::vector<std::string>& folders, bool playlists) {
    const std::string ext = fileExtension(item);
    // Playlists count only when `playlists` is true; any name the manager supports goes to
    // addfile.
    if ((playlists && (ext == ".m3u" || ext == ".pls")) || manager_.isSupported(item))
        return addfile(item);
    if (isFolder(item)) {
        folders.push_back(item);
        return 0;
    }
    // Returns the added count, 0 for a folder queued in `folders` for a scan, and -1 for a path
    // that is neither.
    return -1;
}

// Hands over the refusals gathered so far and leaves the store empty for the next batch.
std::vector<TIntake::Refused> TIntake::takeRefused() { return std::exchange(refused_, {}); }

void TIntake::refuse(const std::string& path, std::string reason) {
    // One reason per path: a later refusal of the same path keeps the first reason.
    for (const auto& r : refused_)
        if (r.path == path) return;
    refused_.push_back({path, std::move(reason)});
}

std::string refusalreason(const std::string& path, const std::string& refusal) {
    if (!refusal.empty()) return refusal;
    struct stat st {};
    // errno is read straight after the failed stat; only ENOENT is told apart, and any other
    // failure reads "cannot be read".
    if (::stat(path.c_str(), &st) != 0) return errno == ENOENT ? "no such file" : "cannot be read";
    // The checks go from type to size to read permission, and the first problem found is the one
    // reported.
    if (S_ISDIR(st.st_mode)) return "a folder";
    if (!S_ISREG(st.st_mode)) return "not a regular file";
    if (st.st_size == 0) return "empty file (0 bytes)";
    if (::access(path.c_str(), R_OK) != 0) return "no permission to read it";
    return "not an audio file this program reads";
}

namespace {

// Device and inode identify a folder however it was reached, so a link back to a scanned folder is
// not scanned again.
struct FolderId {
    dev_t dev;
    ino_t ino;
    auto operator<=>(const FolderId&) const = default;
};

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

void scanInto(std::string d, bool recurse, const std::atomic<bool>& cancelled,
              const TDecManager& manager, const std::function<void(const std::string&)>& add,
              TFrontEnd& frontend, std::set<FolderId>& seen) {
    if (cancelled) return;
    if (d.empty() || d.back() != '/') d += '/';
    struct stat st {};
    // A folder that cannot be stat'ed or was already seen ends this branch, which is what stops
    // loops through links.
    if (::stat(d.c_str(), &st) != 0 || !seen.insert({st.st_dev, st.st_ino}).second) return;
    // The folder's names in byte order, not the file system's own: an album's tracks are
    // listed as their numbered names go.
    std::vector<std::string> names;
    {
        std::unique_ptr<DIR, DirCloser> dir(::opendir(d.c_str()));
        if (!dir) return;
        while (const dirent* e = ::readdir(dir.get())) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
    }
    // Byte order puts "10.flac" before "2.flac", but "02.flac" before "10.flac".
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        if (cancelled) break;
        const std::string path = d + name;
        struct stat est {};
        // stat follows links, so a link to a folder is entered and a linked file is added under
        // its link path.
        if (::stat(path.c_str(), &est) != 0) continue;
        if (S_ISDIR(est.st_mode)) {
            if (recurse) scanInto(path, recurse, cancelled, manager, add, frontend, seen);
        } else if (manager.isSupported(name)) {
            if (!S_ISREG(est.st_mode)) {
                // A FIFO or device would block its reader: said, and passed over.
                frontend.messageBox("Warning!", path + ": not a regular file",
                                    MessageIcon::Warning);
                continue;
            }
            // A throw from `add` ends only this file, with a message, and the scan goes on.
            try {
                add(path);
            } catch (...) {
                frontend.messageBox("Error!", "Could not add file: " + path, MessageIcon::Error);
            }
        }
    }
}

}  // namespace

void scanfolder(const std::string& d, bool recurse, const std::atomic<bool>& cancelled,
                const TDecManager& manager, const std::function<void(const std::string&)>& add,
                TFrontEnd& frontend) {
    std::set<FolderId> seen;
    scanInto(d, recurse, cancelled, manager, add, frontend, seen);
}

bool audioonlybelow(const std::string& d, const TDecManager& manager) {
    namespace fs = std::filesystem;
    auto audio = [&manager](const fs::directory_entry& e) {
        std::error_code ec;
        return e.is_regular_file(ec) && manager.isSupported(e.path().filename().string());
    };
    std::error_code ec;
    // First pass: an audio file directly in `d` answers false at once, and an error ends the loop
    // quietly.
    for (fs::directory_iterator it(d, ec), end; !ec && it != end; it.increment(ec))
        if (audio(*it)) return false;
    // Links to folders are not followed, so a loop cannot hold the walk.
    fs::recursive_directory_iterator it(d, fs::directory_options::skip_permission_denied, ec);
    // depth() > 0 limits the second pass to subfolders, so true means there is audio below `d` but
    // none in it.
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it.depth() > 0 && audio(*it)) return true;
    return false;
}

CThread::CThread(std::vector<std::string> folders, bool recurse, const TDecManager& manager,
                 TIntake& intake, TFrontEnd& frontend, const std::atomic<bool>& scancancelled,
                 std::function<void()> onterminate)
    : folders_(std::move(folders)),
      recurse_(recurse),
      manager_(manager),
      intake_(intake),
      frontend_(frontend),
      scancancelled_(scancancelled),
      onterminate_(std::move(onterminate)) {}

CThread::~CThread() { waitFor(); }

void CThread::start() {
    // The thread runs execute(), and the destructor waits for it through waitFor().
    thread_ = std::thread([this] { execute(); });
}

void CThread::waitFor() {
    if (thread_.joinable()) thread_.join();
}

void CThread::execute() {
    showerrors(frontend_, [this] {
        for (const auto& folder : folders_) {
            scanfolder(
                folder, recurse_, scancancelled_, manager_,
                [this](const std::string& path) {
                    // Each file is added on the main thread while the scan waits, so this thread
                    // never touches the intake itself.
                    frontend_.runOnMain([&] { intake_.addfile(path); });
                },
                frontend_);
        }
    });
    // Runs on the main thread once every folder is done, or once the scan has ended through a
    // cancel or an error.
    if (onterminate_) frontend_.runOnMain(onterminate_);
}

}  // namespace sonomorph
