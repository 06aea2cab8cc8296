#pragma once
// The conversion list. Entries are shared records: the job keeps the entry it works on
// alive, so Delete, Clear or reordering on the main thread never free it under the job.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace sonomorph {

/// One list entry. Read and change it only through TFileList, which guards every field.
struct TFilesItem {
    std::string name;      // file name without folder and extension
    std::string filename;  // full path as added; the entry's identity
    std::string format;    // the reader's format text
    std::string duration;  // "hh:mm:ss"
    std::string status;    // "Ready", then what the job writes
    std::string note;      // why it failed, or what a "Done!" output differs in
    int32_t channels = 0;  // the reader's channel count; 0 when not known
    bool checked = true;
    /// For a track of a CUE sheet album: the sheet (a ".cue", or the file it is embedded
    /// in) and the track's number in it; `filename` is then the audio file read. The
    /// entries of one album share `cuesheet`. Empty for a whole file.
    std::string cuesheet;
    int32_t cuetrack = 0;
};

/// The path an entry's output is named after: its file, or for a track of a sheet the
/// track's name beside that file.
std::string namingsource(const TFilesItem& item);

using TFileEntry = std::shared_ptr<TFilesItem>;

/// Where a walk by TFileList::nextUnvisited stands, so that a long list is not searched
/// from its start for every entry taken.
struct TWalkCursor {
    std::size_t position = 0;  // every entry before it has been visited...
    uint64_t order = 0;        // ...while the list's order is still this one
};

/// Thread-safe list in display order. The GUI model wraps it; the job walks it from its
/// own thread. Entries handed out stay valid (and readable through get()) after they are
/// removed from the list.
class TFileList {
  public:
    std::size_t size() const;
    bool empty() const;
    /// The entries in their current order.
    std::vector<TFileEntry> entries() const;
    /// Null when `index` is past the end.
    TFileEntry at(std::size_t index) const;
    std::optional<std::size_t> indexOf(const TFileEntry& entry) const;
    /// A copy of the entry's fields.
    TFilesItem get(const TFileEntry& entry) const;
    bool isChecked(const TFileEntry& entry) const;
    /// Whether an entry's filename equals `filename` exactly (case-sensitive).
    bool contains(const std::string& filename) const;
    int countChecked() const;
    /// The check-all box's state: the list is not empty and no entry is unchecked.
    bool allChecked() const;

    TFileEntry append(TFilesItem item);
    void remove(const std::vector<TFileEntry>& entries);
    void clear();
    /// Moves an entry to position `index` (clamped to the end). False when it is not in
    /// the list.
    bool move(const TFileEntry& entry, std::size_t index);
    /// Stable sort by `less` over the entries' fields.
    void sort(const std::function<bool(const TFilesItem&, const TFilesItem&)>& less);

    void setChecked(const TFileEntry& entry, bool checked);
    void setAllChecked(bool checked);
    /// Sets the status and its note (cleared when `note` is empty).
    void setStatus(const TFileEntry& entry, const std::string& status,
                   const std::string& note = {});
    /// Sets the status and note and unchecks the entry in one step.
    void setStatusUnchecked(const TFileEntry& entry, const std::string& status,
                            const std::string& note = {});

    /// The first entry in the current order that is not in `visited`, or null. A walk
    /// that adds each entry it takes sees every entry once even when entries are
    /// removed, added or reordered meanwhile.
    TFileEntry nextUnvisited(const std::unordered_set<TFileEntry>& visited) const;
    /// The same, resuming where `cursor` stands; the same cursor for every step of a walk.
    TFileEntry nextUnvisited(const std::unordered_set<TFileEntry>& visited,
                             TWalkCursor& cursor) const;

  private:
    void forget(const TFileEntry& entry);

    mutable std::mutex mutex_;
    std::vector<TFileEntry> items_;
    // How many entries have each filename: a large list answers contains() at once.
    std::unordered_map<std::string, int> names_;
    // Counts the changes that can put an entry before another: removing, moving,
    // sorting. Appending cannot.
    uint64_t order_ = 1;
};

}  // namespace sonomorph
