/*
 * Implements the locked list: each public method takes the one mutex, so every call is atomic on
 * its own. Entries are handed out as shared pointers that outlive their removal. A filename count
 * map mirrors items_ for contains(), and append, remove (through forget) and clear keep it in
 * step. order_ grows on every change that can reorder entries, so nextUnvisited trusts a saved
 * cursor only while no such change has happened.
 */
#include "engine/filelist.h"

#include <algorithm>

#include "engine/output.h"

namespace sonomorph {

std::size_t TFileList::size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
}

bool TFileList::empty() const { return size() == 0; }

std::vector<TFileEntry> TFileList::entries() const {
    std::lock_guard lock(mutex_);
    return items_;
}

TFileEntry TFileList::at(std::size_t index) const {
    std::lock_guard lock(mutex_);
    // The shared pointer is copied under the lock, so the caller keeps the entry even if it is
    // removed right after.
    return index < items_.size() ? items_[index] : nullptr;
}

std::optional<std::size_t> TFileList::indexOf(const TFileEntry& entry) const {
    std::lock_guard lock(mutex_);
    const auto it = std::find(items_.begin(), items_.end(), entry);
    if (it == items_.end()) return std::nullopt;
    return static_cast<std::size_t>(it - items_.begin());
}

TFilesItem TFileList::get(const TFileEntry& entry) const {
    std::lock_guard lock(mutex_);
    // All fields are copied under the lock, so a reader never sees a status and note that
    // setStatus has only half written.
    return *entry;
}

bool TFileList::isChecked(const TFileEntry& entry) const {
    std::lock_guard lock(mutex_);
    return entry->checked;
}

std::string namingsource(const TFilesItem& item) {
    if (item.cuesheet.empty()) return item.filename;
    // The stand-in extension is what output naming replaces, so a dot in the track's
    // title stays.
    return folderof(item.filename) + item.name + ".cue";
}

bool TFileList::contains(const std::string& filename) const {
    std::lock_guard lock(mutex_);
    return names_.contains(filename);
}

void TFileList::forget(const TFileEntry& entry) {
    // Called only from remove, which holds the lock. The count drops by one for each removed entry
    // and the name leaves the map at zero, so two entries of one file keep contains() true until
    // both are gone.
    const auto it = names_.find(entry->filename);
    if (it != names_.end() && --it->second == 0) names_.erase(it);
}

int TFileList::countChecked() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::count_if(items_.begin(), items_.end(),
                                          [](const TFileEntry& e) { return e->checked; }));
}

bool TFileList::allChecked() const {
    std::lock_guard lock(mutex_);
    return !items_.empty() && std::all_of(items_.begin(), items_.end(),
                                          [](const TFileEntry& e) { return e->checked; });
}

TFileEntry TFileList::append(TFilesItem item) {
    auto entry = std::make_shared<TFilesItem>(std::move(item));
    std::lock_guard lock(mutex_);
    items_.push_back(entry);
    ++names_[entry->filename];
    return entry;
}

void TFileList::remove(const std::vector<TFileEntry>& entries) {
    std::lock_guard lock(mutex_);
    // Bumped even when no entry in `entries` is present, which only makes a saved cursor start
    // again from the beginning.
    ++order_;
    const std::unordered_set<TFileEntry> gone(entries.begin(), entries.end());
    std::erase_if(items_, [&](const TFileEntry& e) {
        if (!gone.contains(e)) return false;
        forget(e);
        return true;
    });
}

void TFileList::clear() {
    std::lock_guard lock(mutex_);
    items_.clear();
    names_.clear();
    ++order_;
}

bool TFileList::move(const TFileEntry& entry, std::size_t index) {
    std::lock_guard lock(mutex_);
    const auto it = std::find(items_.begin(), items_.end(), entry);
    if (it == items_.end()) return false;
    ++order_;
    TFileEntry moved = *it;
    items_.erase(it);
    // The index counts positions after the entry has been taken out: moving the first of [A,B,C,D]
    // to index 2 gives [B,C,A,D].
    index = std::min(index, items_.size());
    items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(index), std::move(moved));
    return true;
}

void TFileList::sort(const std::function<bool(const TFilesItem&, const TFilesItem&)>& less) {
    std::lock_guard lock(mutex_);
    ++order_;
    std::stable_sort(items_.begin(), items_.end(),
                     [&](const TFileEntry& a, const TFileEntry& b) { return less(*a, *b); });
}

void TFileList::setChecked(const TFileEntry& entry, bool checked) {
    std::lock_guard lock(mutex_);
    entry->checked = checked;
}

void TFileList::setAllChecked(bool checked) {
    std::lock_guard lock(mutex_);
    for (auto& e : items_) e->checked = checked;
}

void TFileList::setStatus(const TFileEntry& entry, const std::string& status,
                          const std::string& note) {
    std::lock_guard lock(mutex_);
    entry->status = status;
    entry->note = note;
}

void TFileList::setStatusUnchecked(const TFileEntry& entry, const std::string& status,
                                   const std::string& note) {
    std::lock_guard lock(mutex_);
    entry->status = status;
    entry->note = note;
    entry->checked = false;
}

TFileEntry TFileList::nextUnvisited(const std::unordered_set<TFileEntry>& visited) const {
    TWalkCursor fromStart;
    return nextUnvisited(visited, fromStart);
}

TFileEntry TFileList::nextUnvisited(const std::unordered_set<TFileEntry>& visited,
                                    TWalkCursor& cursor) const {
    std::lock_guard lock(mutex_);
    // While the order is unchanged, every entry before the saved position was visited, because
    // appends only add at the end. A cursor from another order is dropped and the walk restarts at
    // 0, where the visited set skips the entries already taken.
    std::size_t i = cursor.order == order_ ? std::min(cursor.position, items_.size()) : 0;
    for (; i < items_.size(); ++i) {
        if (!visited.contains(items_[i])) break;
    }
    // The cursor stores the stopping point, not one past it, so the next call checks this entry
    // again and skips it once the caller has added it to visited.
    cursor = {i, order_};
    return i < items_.size() ? items_[i] : nullptr;
}

}  // namespace sonomorph
