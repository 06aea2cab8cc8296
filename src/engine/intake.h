#pragma once
// File intake: one file or one playlist into the conversion list, and the folder scan
// that feeds it.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/filelist.h"

namespace sonomorph {

class TDecManager;
class TFrontEnd;

/// "hh:mm:ss" of whole seconds; the hour field grows past two digits when needed.
std::string formatduration(int32_t seconds);

/// The entry name of a path: file name without folder and without its extension.
std::string entryname(const std::string& path);

/// The entries of a ".m3u" playlist's text in order: every line (without its line end)
/// that is not blank, not a "#" comment and not an "http://" address.
std::vector<std::string> m3uentries(std::string_view text);

/// The entries of a ".pls" playlist's text: the values of "File0" up to "File" +
/// NumberOfEntries of its [playlist] section, in number order; addresses left out.
std::vector<std::string> plsentries(std::string_view text);

/// addfile and the playlist expansion. Used on the front end's main thread only.
class TIntake {
  public:
    TIntake(TFileList& list, const TDecManager& manager) : list_(list), manager_(manager) {}

    /// Adds one file, or every listed file of a ".m3u" or ".pls" playlist (nested
    /// playlists included, each expanded once per call), or one entry per track of a
    /// ".cue" sheet (and of a FLAC file with an embedded sheet while splitcue is set).
    /// A sheet's audio file is never also listed whole: its whole entry gives way to the
    /// tracks, and it is not added whole while tracks of it are listed. A sheet whose file
    /// cannot be read gives one failed entry saying why. Returns the number of entries
    /// added; reports nothing.
    int addfile(const std::string& f);

    /// Asked whether a FLAC file with an embedded CUE sheet is added as its tracks (the
    /// splitcue setting); without it, it is.
    void setsplitcue(std::function<bool()> split) { splitcue_ = std::move(split); }

    /// Takes one command-line or dropped item: a playlist (when `playlists` is set) or a
    /// supported file goes to addfile, an existing folder is appended to `folders`.
    /// Returns the number of entries added, or -1 when the item was neither.
    int additem(const std::string& item, std::vector<std::string>& folders, bool playlists);

    /// Why the last file addfile took gave no reader, where its reader said (a protected
    /// file, a broken header); empty otherwise.
    const std::string& refusal() const { return refusal_; }

    /// A source named, listed or met in a folder that could not be taken, and why.
    struct Refused {
        std::string path;
        std::string reason;
    };
    /// Every source refused since the last call, each once, in the order met; the list
    /// is emptied.
    std::vector<Refused> takeRefused();
    /// Notes a refused source (a folder scan's or an item the caller could not take).
    void refuse(const std::string& path, std::string reason);

  private:
    int addm3u(const std::string& f);
    int addpls(const std::string& f);
    int addcue(const std::string& sheet);

    TFileList& list_;
    const TDecManager& manager_;
    std::vector<std::string> expanding_;  // real paths of the playlists being expanded
    std::string refusal_;
    std::function<bool()> splitcue_;
    std::vector<Refused> refused_;
};

/// Why `path` gives no reader: `refusal` when the reader said, else a reason found from
/// the file itself (missing, unreadable, empty, not audio the reader knows).
std::string refusalreason(const std::string& path, const std::string& refusal);

/// Walks folder `d` (depth first into subfolders when `recurse`), handing each file
/// that `manager` supports to `add`. Stops as soon as `cancelled` is set. A failing
/// `add` shows "Could not add file: " with the path and the walk goes on. A folder
/// reached twice (through links) is walked once.
void scanfolder(const std::string& d, bool recurse, const std::atomic<bool>& cancelled,
                const TDecManager& manager, const std::function<void(const std::string&)>& add,
                TFrontEnd& frontend);

/// True when `d` itself holds no file `manager` supports but a subfolder (at any depth)
/// does: a folder that adds nothing without its subfolders, as an Artist/Album tree.
bool audioonlybelow(const std::string& d, const TDecManager& manager);

/// The folder-scan thread: scans `folders` in order and adds each supported file on the
/// front end's main thread through `intake`. `onterminate` runs on the main thread when
/// the scan has ended (also after a cancel).
class CThread {
  public:
    CThread(std::vector<std::string> folders, bool recurse, const TDecManager& manager,
            TIntake& intake, TFrontEnd& frontend, const std::atomic<bool>& scancancelled,
            std::function<void()> onterminate);
    ~CThread();
    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;

    void start();
    /// Waits until the thread has ended.
    void waitFor();

  private:
    void execute();

    std::vector<std::string> folders_;
    bool recurse_;
    const TDecManager& manager_;
    TIntake& intake_;
    TFrontEnd& frontend_;
    const std::atomic<bool>& scancancelled_;
    std::function<void()> onterminate_;
    std::thread thread_;
};

}  // namespace sonomorph
