/*
 * Walks an MP4 file's nested atoms into one flat list in file order, each entry holding its
 * parent's index, and serves path lookups and payload reads from that list. walk clears all state
 * and hands the whole file to walkRange. walkRange pushes each atom before recursing into it, so
 * every descendant sits after its parent in atoms_. excluded_ is sized only at the end of walk, so
 * find, exclude and payload rely on walk having run first. damaged_ records whether any strictly
 * read range ended on a malformed atom.
 */
#include "tags/mp4_atoms.h"

#include <algorithm>

#include "tags/bytes.h"

namespace sonomorph {

namespace {

// Atoms whose payload is a sequence of atoms. "mdat" (media data) is left out: its bytes
// are audio, and reading them as atoms would find nonsense sizes.
constexpr std::array<std::string_view, 20> kContainers = {
    "moov", "trak", "tref", "edts", "mdia", "minf", "dinf", "stbl", "mvex", "moof",
    "traf", "mfra", "meta", "ipro", "sinf", "xml ", "bxml", "udta", "skip", "ilst",
};

// A listed item name also counts as a container anywhere in the tree, through isContainer.
bool isKnownItem(std::string_view name) {
    return std::find(kMp4ItemNames.begin(), kMp4ItemNames.end(), name) != kMp4ItemNames.end();
}

// Every item of the "ilst" list holds its "data" atoms, whatever its name.
bool isContainer(std::string_view name) {
    return std::find(kContainers.begin(), kContainers.end(), name) != kContainers.end() ||
           isKnownItem(name);
}

}  // namespace

// The 32-bit size counts the 8 header bytes: a 12-byte payload gives a size field of 20.
std::string makeAtom(std::string_view name, std::string_view payload) {
    std::string atom;
    atom.reserve(8 + payload.size());
    appendBe32(atom, static_cast<uint32_t>(8 + payload.size()));
    atom.append(name.substr(0, 4));
    atom.append(payload);
    return atom;
}

void TAtomTree::walk(TagFileReader& file) {
    atoms_.clear();
    excluded_.clear();
    damaged_ = false;
    if (!file.isOpen()) {
        damaged_ = true;
        return;
    }
    walkRange(file, 0, file.size(), -1, 0);
    excluded_.assign(atoms_.size(), false);
}

void TAtomTree::walkRange(TagFileReader& file, int64_t from, int64_t to, int parent, int depth) {
    // Inside an item of the list that this program does not name, a malformed atom ends
    // that item only: its bytes are copied whole and never read for offsets.
    bool lenient = false;
    // lenient holds when the parent is itself a child of an ilst and its name is not in
    // kMp4ItemNames. There a bad atom ends the walk of that item without marking the tree damaged.
    if (parent >= 0) {
        const AtomInfo& owner = atoms_[static_cast<size_t>(parent)];
        lenient = owner.parent >= 0 && atoms_[static_cast<size_t>(owner.parent)].name == "ilst" &&
                  !isKnownItem(owner.name);
    }
    const auto broken = [&] {
        if (!lenient) damaged_ = true;
    };
    int64_t pos = from;
    while (to - pos >= 8) {
        std::string head;
        if (!file.readExact(pos, 8, head)) {
            broken();
            return;
        }
        AtomInfo atom;
        atom.storedSize = be32(ubytes(head));
        atom.name = head.substr(4, 4);
        atom.start = pos;
        atom.parent = parent;
        atom.headerSize = 8;
        // Size 1 means a 64-bit size follows the name, making the header 16 bytes; size 0 means
        // the atom runs to the end of the enclosing range.
        if (atom.storedSize == 1) {
            std::string large;
            if (!file.readExact(pos + 8, 8, large)) {
                broken();
                return;
            }
            atom.size = be64(ubytes(large));
            atom.headerSize = 16;
        } else if (atom.storedSize == 0) {
            atom.size = static_cast<uint64_t>(to - pos);
        } else {
            atom.size = atom.storedSize;
        }
        // A uuid atom's 16-byte type and a meta atom's 4 version and flag bytes come before any
        // children, so they add to headerSize and the child walk starts after them.
        if (atom.name == "uuid") {
            std::string type;
            if (!file.readExact(pos + atom.headerSize, 16, type)) {
                broken();
                return;
            }
            std::copy(type.begin(), type.end(), atom.extendedType.begin());
            atom.headerSize += 16;
        } else if (atom.name == "meta") {
            atom.headerSize += 4;  // version and flags
        }
        // A size below the header would step backwards or stand still; one past the range
        // would read what belongs to others.
        if (atom.size < 8 || atom.size < static_cast<uint64_t>(atom.headerSize) ||
            atom.size > static_cast<uint64_t>(to - pos) || atoms_.size() >= kMaxAtoms) {
            broken();
            return;
        }
        atoms_.push_back(atom);
        const int index = static_cast<int>(atoms_.size()) - 1;
        const bool item = parent >= 0 && atoms_[static_cast<size_t>(parent)].name == "ilst";
        // Atoms of size 0, and those with nothing past 8 bytes, are not entered. Children of ilst
        // are entered whatever their name, and kMaxDepth bounds the recursion.
        if (atom.storedSize != 0 && atom.size > 8 && (item || isContainer(atom.name))) {
            if (depth >= kMaxDepth) {
                broken();
                return;
            }
            walkRange(file, pos + atom.headerSize, atom.end(), index, depth + 1);
        }
        // An atom of size 0 already reaches the end of the range, so nothing can follow it.
        if (atom.storedSize == 0) return;
        pos = atom.end();
    }
}

bool TAtomTree::fragmented() const {
    return std::any_of(atoms_.begin(), atoms_.end(),
                       [](const AtomInfo& a) {
                           return a.parent < 0 && (a.name == "moof" || a.name == "mvex");
                       }) ||
           find({"moov", "mvex"}) >= 0;
}

int TAtomTree::find(std::initializer_list<std::string_view> path, int parent) const {
    // Because children follow their parent in atoms_, the search can start just past the parent;
    // with parent -1 it starts at index 0 among top-level atoms.
    size_t from = parent < 0 ? 0 : static_cast<size_t>(parent) + 1;
    int current = parent;
    for (std::string_view name : path) {
        int found = -1;
        for (size_t i = from; i < atoms_.size(); ++i) {
            if (!excluded_[i] && atoms_[i].parent == current && atoms_[i].name == name) {
                found = static_cast<int>(i);
                break;
            }
        }
        if (found < 0) return -1;
        current = found;
        from = static_cast<size_t>(found) + 1;
    }
    return current;
}

void TAtomTree::exclude(int index) {
    if (index >= 0 && static_cast<size_t>(index) < excluded_.size()) excluded_[index] = true;
}

std::optional<std::string> TAtomTree::payload(TagFileReader& file, int index, size_t limit) const {
    if (index < 0 || static_cast<size_t>(index) >= atoms_.size()) return std::nullopt;
    const AtomInfo& atom = atoms_[static_cast<size_t>(index)];
    // Only the size and name fields are skipped, so a uuid type or a meta atom's version and flags
    // stay at the front: a meta atom of size 100 yields 92 bytes.
    const int fields = atom.storedSize == 1 ? 16 : 8;
    const uint64_t length = atom.size - static_cast<uint64_t>(fields);
    if (length > limit) return std::nullopt;
    std::string payload;
    if (!file.readExact(atom.start + fields, static_cast<size_t>(length), payload))
        return std::nullopt;
    return payload;
}

}  // namespace sonomorph
