#pragma once
// Shards of a batch: a stable slice of the sources for one of N machines, chosen from
// each source's own name so that machines agree without talking to each other.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "engine/filelist.h"

namespace sonomorph {

/// Shard `index` (1 to `count`) of `count`.
struct TShard {
    int32_t index = 1;
    int32_t count = 1;
};

/// Reads "K/N" (K from 1 to N); nothing, with `error` saying why, for any other text.
std::optional<TShard> parseshard(std::string_view text, std::string& error);

/// 64-bit FNV-1a of `bytes`: the same on every machine, build and run.
uint64_t fnv1a(std::string_view bytes);

/// What a source is sharded by: its path below `folder` (the folder it was found under)
/// when it lies there, else its file name. A track of a CUE sheet goes by its sheet, so
/// that an album stays on one machine.
std::string shardkey(const TFilesItem& item, const std::string& folder);

/// Whether a source with `key` belongs to `shard`.
bool inshard(std::string_view key, const TShard& shard);

/// Unchecks every checked entry of `list` outside `shard`; the others stay in the list,
/// so the base folder and the sources kept from being written over are those of the whole
/// batch. `foundunder` maps a source met in a folder scan (a sheet for its tracks) to that
/// folder; any other source goes by its file name. Returns the checked entries left.
int keepshard(TFileList& list, const TShard& shard,
              const std::unordered_map<std::string, std::string>& foundunder);

}  // namespace sonomorph
