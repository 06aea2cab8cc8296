/*
 * Parses the "K/N" shard option and picks which checked sources of a file list this machine keeps.
 * keepshard looks up the folder each checked source was found under and builds its key with
 * shardkey: the path below that folder, else the file name, with a CUE sheet taking the place of
 * its tracks' file. It hashes that key with fnv1a and unchecks every entry whose hash modulo N is
 * not K - 1. The choice rests only on the key's bytes, so every machine given the same list splits
 * it the same way.
 */
#include "engine/shard.h"

#include <charconv>

#include "engine/output.h"

namespace sonomorph {

namespace {

// Takes only text that is wholly a decimal int32: empty text fails, "12x" fails because parsing
// stops before the end, and "-3" passes here and is rejected later by range.
std::optional<int32_t> wholenumber(std::string_view text) {
    int32_t value = 0;
    const char* end = text.data() + text.size();
    const auto [at, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || at != end) return std::nullopt;
    return value;
}

}  // namespace

std::optional<TShard> parseshard(std::string_view text, std::string& error) {
    const auto slash = text.find('/');
    // With no slash, substr(0, npos) takes the whole text and the count stays empty, so "3" is
    // refused as not K/N.
    const auto index = wholenumber(text.substr(0, slash));
    const auto count =
        slash == std::string_view::npos ? std::nullopt : wholenumber(text.substr(slash + 1));
    if (!index || !count) {
        error = "--shard takes K/N (this machine's shard K of N), not '" + std::string(text) + "'";
        return std::nullopt;
    }
    // "0/4" and "5/4" fail here; "1/1" keeps every source.
    if (*count < 1 || *index < 1 || *index > *count) {
        error = "--shard " + std::string(text) + ": K must be from 1 to N, and N at least 1";
        return std::nullopt;
    }
    return TShard{*index, *count};
}

// FNV-1a offset basis and prime; each byte is taken as unsigned so the hash does not depend on
// whether char is signed.
uint64_t fnv1a(std::string_view bytes) {
    uint64_t hash = 0xCBF29CE484222325ull;
    for (const char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001B3ull;
    }
    return hash;
}

std::string shardkey(const TFilesItem& item, const std::string& folder) {
    const std::string& path = item.cuesheet.empty() ? item.filename : item.cuesheet;
    std::string base = folder;
    // The added slash stops "/music" from matching "/musicbox/a.flac", and the strict length test
    // keeps the key from being empty.
    if (!base.empty() && base.back() != '/') base += '/';
    if (!base.empty() && path.size() > base.size() && path.compare(0, base.size(), base) == 0)
        return path.substr(base.size());
    return filenameof(path);
}

// For shard 2/3 a key is kept when its hash modulo 3 is 1.
bool inshard(std::string_view key, const TShard& shard) {
    return fnv1a(key) % static_cast<uint64_t>(shard.count) ==
           static_cast<uint64_t>(shard.index - 1);
}

int keepshard(TFileList& list, const TShard& shard,
              const std::unordered_map<std::string, std::string>& foundunder) {
    int kept = 0;
    for (const auto& entry : list.entries()) {
        // Unchecked entries are neither counted nor touched.
        if (!list.isChecked(entry)) continue;
        const TFilesItem item = list.get(entry);
        // Looked up by the same path shardkey uses; with no entry the folder is empty and the key
        // falls back to the file name.
        const auto it = foundunder.find(item.cuesheet.empty() ? item.filename : item.cuesheet);
        const std::string key = shardkey(item, it == foundunder.end() ? std::string() : it->second);
        if (inshard(key, shard))
            ++kept;
        else
            list.setChecked(entry, false);
    }
    return kept;
}

}  // namespace sonomorph
