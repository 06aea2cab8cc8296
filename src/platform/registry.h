#pragma once
// The settings store: keys of typed values in one text file per user, in the export
// format of the Windows registry editor, shared by every program of the suite.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sonomorph {

/// One stored value. Value types the store does not interpret (binary, multi-string,
/// ...) are kept as their text after "=" so that a rewrite loses nothing.
struct RegValue {
    enum class Type { String, Dword, Other };
    std::string name;  // "" is the key's default value ("@" in the file)
    Type type = Type::String;
    std::string text;  // String: the value; Other: the file text after "="
    uint32_t dword = 0;

    bool operator==(const RegValue&) const = default;
};

struct RegKey {
    std::string name;  // "Software\Brindlecap\Sonomorph\Settings"
    std::vector<RegValue> values;

    bool operator==(const RegKey&) const = default;
};

/// The parsed contents of a store file, keys and values in file order.
struct RegData {
    std::vector<RegKey> keys;
    /// Some bytes could not be parsed; everything that could was kept.
    bool damaged = false;

    RegKey* findKey(std::string_view key);
    const RegKey* findKey(std::string_view key) const;
    const RegValue* findValue(std::string_view key, std::string_view name) const;
    /// Adds the key when missing; returns it.
    RegKey& ensureKey(std::string_view key);
    /// Stores a value under an existing or new key; an existing value of the same
    /// name keeps the spelling of its name.
    void setValue(std::string_view key, const RegValue& value);
};

/// Parses any bytes without failing: lines that cannot be read are skipped and mark
/// the result damaged; values after an unreadable key line are dropped rather than
/// filed under the previous key.
RegData parseRegistry(std::string_view bytes);
/// The file text for `data`: header, then each key with its values.
std::string formatRegistry(const RegData& data);

/// ASCII-only case-insensitive equality, the rule for key and value names.
bool sameRegName(std::string_view a, std::string_view b);

/// A key path or value name the file format can hold (no line breaks or NUL; a key is
/// not empty and does not start with "-").
bool validRegKey(std::string_view key);
bool validRegValueName(std::string_view name);

/// One process's view of a store file. Reads see the file as loaded plus this
/// object's own writes; save() merges those writes into whatever the file holds by
/// then. Not shared between threads; separate objects on one file are safe.
class RegistryStore {
  public:
    /// ${XDG_CONFIG_HOME:-~/.config}/brindlecap/registry.reg
    static std::string defaultFileName();

    /// Loads the file; a missing file is an empty store.
    explicit RegistryStore(std::string fileName = defaultFileName());

    const std::string& fileName() const { return fileName_; }
    /// The loaded file had bytes that could not be parsed.
    bool damaged() const { return data_.damaged; }
    /// The file exists but could not be read; save() then refuses to replace it.
    bool unreadable() const { return unreadable_; }

    bool keyExists(std::string_view key) const;
    /// Creates the key (kept by the next save); false for a key the format cannot hold.
    bool createKey(std::string_view key);

    /// The value when it exists with that type; nothing when missing or of another type.
    std::optional<std::string> readString(std::string_view key, std::string_view name) const;
    std::optional<uint32_t> readDword(std::string_view key, std::string_view name) const;
    const RegValue* value(std::string_view key, std::string_view name) const;

    /// How save() applies a write: Replace sets the value; Fill sets it only where the
    /// file by then holds no value of that name and type (a default that must not win
    /// over a value another process stored meanwhile).
    enum class WriteMode { Replace, Fill };

    /// Stores a value, creating its key; false when the key or name cannot be stored.
    bool writeString(std::string_view key, std::string_view name, std::string_view text,
                     WriteMode mode = WriteMode::Replace);
    bool writeDword(std::string_view key, std::string_view name, uint32_t value,
                    WriteMode mode = WriteMode::Replace);

    /// Under an exclusive lock: re-reads the file, applies this object's writes and key
    /// creations, and replaces the file atomically. A damaged file is first kept beside
    /// it as <file>.damaged (or .damaged.N). Temporary files a killed save left beside
    /// the file are removed. False when nothing could be written; the file is then
    /// unchanged.
    bool save();

  private:
    struct Change {
        std::string key;
        std::optional<RegValue> value;  // none: the key was created
        WriteMode mode = WriteMode::Replace;
    };

    bool write(std::string_view key, RegValue value, WriteMode mode);

    std::string fileName_;
    RegData data_;
    std::vector<Change> changes_;
    bool unreadable_ = false;
};

}  // namespace sonomorph
