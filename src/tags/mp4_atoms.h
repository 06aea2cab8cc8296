#pragma once
// The MP4 atom walk shared by the MP4 analyser, its tag reader and the tag writer: a
// flat list of the atoms of a file in file order, each with its parent, and lookups of
// atom paths in it.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tags/bytes.h"
#include "tags/tag_file.h"

namespace sonomorph {

/// The tag items of an "ilst" list the six values and pictures come from, in the order
/// they are read. The walk enters every item of the list; a malformed one of other names
/// ends only itself.
inline constexpr std::array<std::string_view, 16> kMp4ItemNames = {"\xA9nam",
                                                                   "\xA9"
                                                                   "ART",
                                                                   "\xA9wrt",
                                                                   "\xA9"
                                                                   "alb",
                                                                   "\xA9"
                                                                   "day",
                                                                   "\xA9too",
                                                                   "\xA9"
                                                                   "cmt",
                                                                   "\xA9gen",
                                                                   "gnre",
                                                                   "trkn",
                                                                   "\xA9grp",
                                                                   "disk",
                                                                   "cpil",
                                                                   "tmpo",
                                                                   "covr",
                                                                   "----"};

/// One atom found by the walk.
struct AtomInfo {
    uint32_t storedSize = 0;  // the 32-bit size field as stored (0: to the end, 1: 64-bit)
    std::string name;         // four characters (bytes as stored)
    uint64_t size = 0;        // the size in effect, header included
    std::array<uint8_t, 16> extendedType{};  // of a "uuid" atom
    int64_t start = 0;                       // file position of the atom's first byte
    int parent = -1;                         // index in the list; -1 at the top level
    int headerSize = 8;  // bytes before the children (size fields, uuid type, meta flags)

    int64_t end() const { return start + static_cast<int64_t>(size); }
};

/// Builds and searches the flat atom list of one file. Malformed trees never loop and
/// never read outside the file: an atom that is smaller than its header, or reaches past
/// its parent or the file, ends the walk of its range and marks the tree damaged.
class TAtomTree {
  public:
    /// Walks every atom of the file (media data is not descended into).
    void walk(TagFileReader& file);

    const std::vector<AtomInfo>& atoms() const { return atoms_; }
    bool damaged() const { return damaged_; }
    /// Fragmented file: its movie is spread over "moof" atoms.
    bool fragmented() const;

    /// Path lookup: the first atom named path[0] whose parent is `parent`, then, after it,
    /// the first named path[1] under that atom, and so on. -1 when a name is missing.
    int find(std::initializer_list<std::string_view> path, int parent = -1) const;
    /// Takes an atom out of further lookups.
    void exclude(int index);

    /// The bytes after the atom's size and name fields (the payload), or nothing when
    /// they cannot be read or exceed `limit` bytes.
    std::optional<std::string> payload(TagFileReader& file, int index,
                                       size_t limit = kPayloadLimit) const;

    static constexpr size_t kPayloadLimit = 64u << 20;
    static constexpr size_t kMaxAtoms = 1u << 20;
    static constexpr int kMaxDepth = 32;

  private:
    void walkRange(TagFileReader& file, int64_t from, int64_t to, int parent, int depth);

    std::vector<AtomInfo> atoms_;
    std::vector<bool> excluded_;
    bool damaged_ = false;
};

/// An atom: 32-bit size, name, payload.
std::string makeAtom(std::string_view name, std::string_view payload);

}  // namespace sonomorph
