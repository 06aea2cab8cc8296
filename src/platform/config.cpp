/*
 * Maps each stored setting name to a TConfig member through one static table of member pointers,
 * and drives text access, clamping, loading and saving from that table. The table's order is also
 * the order of configFields() and of TConfig::loaded, so a position means the same field in all
 * three. loadconfig reads every field and clamps it. It then records, per field, whether the store
 * held exactly what a save would write. saveconfig compares each field's current text with that
 * record to skip, fill or replace its stored value, then rebases the record.
 */
#include "platform/config.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "platform/registry.h"
#include "platform/shell_paths.h"

namespace sonomorph {

namespace {

using Kind = ConfigField::Kind;

constexpr int32_t kIntMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kIntMax = std::numeric_limits<int32_t>::max();
// Highest index of a settings list whose entry 0 is "Same As Original".
constexpr int32_t kRateAMax = static_cast<int32_t>(kSampleRatesA.size());
// kSampleRatesB has eight rates, so its settings index runs 0..8 with 0 for "Same As Original".
constexpr int32_t kRateBMax = static_cast<int32_t>(kSampleRatesB.size());
constexpr int32_t kModeMax = 2;

/// A field and where it lives in the record.
struct FieldDef {
    ConfigField field;
    std::string TConfig::*text = nullptr;
    int32_t TConfig::*integer = nullptr;
    bool TConfig::*flag = nullptr;
    // -1 means not a column width; otherwise this is the index into TConfig::col.
    int col = -1;
};

FieldDef textField(std::string_view name, std::string TConfig::*member) {
    FieldDef def{{name, Kind::String}};
    def.text = member;
    return def;
}

FieldDef intField(std::string_view name, int32_t TConfig::*member, int32_t min, int32_t max) {
    FieldDef def{{name, Kind::Integer, min, max}};
    def.integer = member;
    return def;
}

FieldDef boolField(std::string_view name, bool TConfig::*member) {
    // Booleans carry the range 0..1 for readers of ConfigField; clampConfig skips them by kind.
    FieldDef def{{name, Kind::Boolean, 0, 1}};
    def.flag = member;
    return def;
}

FieldDef colField(std::string_view name, int col) {
    // Column widths share no member pointer, only their index, and take any non-negative value.
    FieldDef def{{name, Kind::Integer, 0, kIntMax}};
    def.col = col;
    return def;
}

const std::vector<FieldDef>& fieldDefs() {
    using C = TConfig;
    // Besides fixing configFields() order, the table puts path before recent, because loadconfig's
    // default for recent copies the path already read.
    static const std::vector<FieldDef> defs{
        textField("path", &C::path),
        textField("output", &C::output),
        textField("recent", &C::recent),
        boolField("samefolder", &C::samefolder),
        intField("width", &C::width, -1, kIntMax),
        intField("height", &C::height, -1, kIntMax),
        boolField("openfolder", &C::openfolder),
        colField("col0", 0),
        colField("col1", 1),
        colField("col2", 2),
        colField("col3", 3),
        colField("col4", 4),
        intField("codec", &C::codec, 0, kFormatCount - 1),
        intField("mp3srate", &C::mp3srate, 0, kRateAMax),
        intField("mp3mode", &C::mp3mode, 0, 4),
        intField("mp3bitrate", &C::mp3bitrate, 0, static_cast<int32_t>(kMP3Bitrates.size()) - 1),
        boolField("mp3private", &C::mp3private),
        boolField("mp3original", &C::mp3original),
        boolField("mp3copyright", &C::mp3copyright),
        boolField("mp3crc", &C::mp3crc),
        boolField("mp3vbr", &C::mp3vbr),
        // Both lists are enumerated at run time; their owner clamps the upper end.
        intField("wmacodec", &C::wmacodec, 0, kIntMax),
        intField("wmaformat", &C::wmaformat, 0, kIntMax),
        intField("oggsrate", &C::oggsrate, 0, kRateAMax),
        intField("oggmode", &C::oggmode, 0, kModeMax),
        intField("oggquality", &C::oggquality, 0, 10),
        intField("wavsrate", &C::wavsrate, 0, kRateBMax),
        intField("wavmode", &C::wavmode, 0, kModeMax),
        intField("wavbps", &C::wavbps, 0, static_cast<int32_t>(kWAVWidths.size())),
        // The upper end depends on amrsamplerate; see clampConfig.
        intField("amrbitrate", &C::amrbitrate, 0, static_cast<int32_t>(kAMRWBBitrates.size()) - 1),
        intField("amrsamplerate", &C::amrsamplerate, 0, 1),
        intField("flacsamplerate", &C::flacsamplerate, 0, kRateBMax),
        intField("flacmode", &C::flacmode, 0, kModeMax),
        // Only carried through; no list to stay inside.
        intField("flacbps", &C::flacbps, kIntMin, kIntMax),
        intField("flaccompression", &C::flaccompression, 0, 8),
        boolField("flacnonsubset", &C::flacnonsubset),
        intField("apesamplerate", &C::apesamplerate, 0, kRateBMax),
        intField("apemode", &C::apemode, 0, kModeMax),
        intField("apebps", &C::apebps, kIntMin, kIntMax),
        intField("apecompression", &C::apecompression, 1, 5),
        intField("aacsamplerate", &C::aacsamplerate, 0, kRateAMax),
        intField("aacmode", &C::aacmode, 0, kModeMax),
        intField("aacbitrate", &C::aacbitrate, 0, static_cast<int32_t>(kAACBitrates.size()) - 1),
        intField("opusbitrate", &C::opusbitrate, kOpusBitrateMin, kOpusBitrateMax),
        intField("opusmode", &C::opusmode, 0, 2),
        intField("opuscomplexity", &C::opuscomplexity, 0, 10),
        intField("opusapplication", &C::opusapplication, 0, 2),
        boolField("recurse", &C::recurse),
        boolField("askoverwrite", &C::askoverwrite),
        boolField("tags", &C::tags),
        boolField("tagsall", &C::tagsall),
        boolField("coverart", &C::coverart),
        boolField("wavtags", &C::wavtags),
        intField("coverartlimit", &C::coverartlimit, 0, kCoverArtLimitMax),
        boolField("retaindate", &C::retaindate),
        boolField("keepfolder", &C::keepfolder),
        boolField("verify", &C::verify),
        boolField("skipuptodate", &C::skipuptodate),
        boolField("downmix", &C::downmix),
        intField("jobs", &C::jobs, 0, kMaxJobs),
        textField("updateurl", &C::updateurl),
        textField("componentsurl", &C::componentsurl),
        textField("sitename", &C::sitename),
        textField("publickey", &C::publickey),
        textField("cddrive", &C::cddrive),
        boolField("splitcue", &C::splitcue),
        intField("replaygain", &C::replaygain, 0, 2),
        boolField("normalize", &C::normalize),
        textField("namepattern", &C::namepattern),
        boolField("safenames", &C::safenames),
    };
    return defs;
}

// Linear scan with a case-insensitive match; the table's names are distinct, so at most one entry
// matches.
const FieldDef* findDef(std::string_view name) {
    for (const auto& def : fieldDefs())
        if (sameRegName(def.field.name, name)) return &def;
    return nullptr;
}

int32_t& intRef(TConfig& config, const FieldDef& def) {
    // The col test must come first, because for a column entry the integer pointer is null.
    return def.col >= 0 ? config.col[static_cast<size_t>(def.col)] : config.*def.integer;
}

int32_t intValue(const TConfig& config, const FieldDef& def) {
    return def.col >= 0 ? config.col[static_cast<size_t>(def.col)] : config.*def.integer;
}

/// Highest AMR bitrate index of the list that belongs to `amrsamplerate`.
int32_t amrBitrateMax(int32_t amrsamplerate) {
    // Any value other than 0 selects the narrow-band list: 0 gives 9 - 1 = 8, and 1 gives 8 - 1 =
    // 7.
    const size_t entries = amrsamplerate == 0 ? kAMRWBBitrates.size() : kAMRNBBitrates.size();
    return static_cast<int32_t>(entries) - 1;
}

bool parseInt(std::string_view text, int32_t& value) {
    if (text.empty()) return false;
    // from_chars accepts a leading '-' but no '+', spaces or hex prefix; a value beyond int32_t
    // gives result_out_of_range.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be consumed: "12x" parses 12 but is rejected.
    return ec == std::errc() && end == text.data() + text.size();
}

bool parseBool(std::string_view text, bool& value) {
    // Digits must match exactly and words ignore ASCII case, so "TRUE" passes but " 1" and "yes"
    // do not.
    if (text == "1" || sameRegName(text, "true")) {
        value = true;
        return true;
    }
    if (text == "0" || sameRegName(text, "false")) {
        value = false;
        return true;
    }
    return false;
}

}  // namespace

const std::vector<ConfigField>& configFields() {
    // Built once from the table in the same order, so an index into fieldDefs() is an index here
    // too.
    static const std::vector<ConfigField> fields = [] {
        std::vector<ConfigField> out;
        for (const auto& def : fieldDefs()) out.push_back(def.field);
        return out;
    }();
    return fields;
}

const ConfigField* findConfigField(std::string_view name) {
    const FieldDef* def = findDef(name);
    // The pointer difference gives the entry's position in fieldDefs(), which is its position in
    // configFields().
    return def ? &configFields()[static_cast<size_t>(def - fieldDefs().data())] : nullptr;
}

std::string configValue(const TConfig& config, std::string_view name) {
    const FieldDef* def = findDef(name);
    if (!def) return {};
    switch (def->field.kind) {
        case Kind::String:
            return config.*def->text;
        case Kind::Integer:
            return std::to_string(intValue(config, *def));
        case Kind::Boolean:
            return config.*def->flag ? "1" : "0";
    }
    // Reached only for a kind value outside the enumerators.
    return {};
}

bool setConfigValue(TConfig& config, std::string_view name, std::string_view text) {
    const FieldDef* def = findDef(name);
    if (!def) return false;
    switch (def->field.kind) {
        case Kind::String:
            config.*def->text = std::string(text);
            return true;
        case Kind::Boolean: {
            bool value = false;
            if (!parseBool(text, value)) return false;
            config.*def->flag = value;
            return true;
        }
        case Kind::Integer: {
            int32_t value = 0;
            // The table's range is checked first; for example, oggquality "11" fails 0..10 and the
            // record stays unchanged.
            if (!parseInt(text, value) || value < def->field.min || value > def->field.max)
                return false;
            // amrbitrate must also fit the current rate's list: with narrow band (1) the table
            // allows 8, but amrBitrateMax gives 7, so 8 is refused.
            if (def->integer == &TConfig::amrbitrate && value > amrBitrateMax(config.amrsamplerate))
                return false;
            intRef(config, *def) = value;
            // A rate change pulls the bitrate down: switching to 1 with amrbitrate 8 leaves 7,
            // while switching to 0 never lowers it.
            if (def->integer == &TConfig::amrsamplerate)
                config.amrbitrate = std::min(config.amrbitrate, amrBitrateMax(value));
            return true;
        }
    }
    return false;
}

void clampConfig(TConfig& config) {
    for (const auto& def : fieldDefs()) {
        if (def.field.kind != Kind::Integer) continue;
        int32_t& value = intRef(config, def);
        // Column widths stop at 0, while width and height keep -1 as an allowed value.
        value = std::clamp(value, def.field.min, def.field.max);
    }
    // This runs after the loop, when amrsamplerate is 0 or 1 and amrbitrate is at most 8, so only
    // a narrow-band bitrate of 8 changes, to 7.
    config.amrbitrate = std::min(config.amrbitrate, amrBitrateMax(config.amrsamplerate));
}

namespace {

/// The value a save writes for a field.
RegValue storedForm(const TConfig& config, const FieldDef& def) {
    // The value starts as a Dword with empty text; only strings switch its type below.
    RegValue v{std::string(def.field.name), RegValue::Type::Dword, {}, 0};
    switch (def.field.kind) {
        case Kind::String:
            v.type = RegValue::Type::String;
            v.text = config.*def.text;
            break;
        case Kind::Integer:
            // A negative value travels as its bit pattern: -1 becomes 4294967295, and loadconfig's
            // cast to int32_t gives -1 again.
            v.dword = static_cast<uint32_t>(intValue(config, def));
            break;
        case Kind::Boolean:
            // This is always 1 or 0, so a stored boolean of 5 differs from it and remember marks
            // the field Corrected.
            v.dword = config.*def.flag ? 1 : 0;
            break;
    }
    return v;
}

/// Notes the record's values and, from `store`, where each came from; without a store
/// (just saved) every value counts as stored.
void remember(TConfig& config, const RegistryStore* store) {
    using Origin = LoadedField::Origin;
    // The list is rebuilt from scratch so its entries line up with fieldDefs() by position.
    config.loaded.clear();
    for (const auto& def : fieldDefs()) {
        const RegValue* held = store ? store->value(kSettingsKey, def.field.name) : nullptr;
        const RegValue written = storedForm(config, def);
        // With a store, a missing value or one of another type counts as Default.
        Origin origin = store ? Origin::Default : Origin::Stored;
        if (held && held->type == written.type) {
            // Strings compare by text and the rest by the 32-bit word; an oggquality stored as 20
            // and clamped to 10 ends up Corrected.
            const bool same = written.type == RegValue::Type::String ? held->text == written.text
                                                                     : held->dword == written.dword;
            origin = same ? Origin::Stored : Origin::Corrected;
        }
        // The text kept is configValue's form, the same form saveconfig compares against.
        config.loaded.push_back(LoadedField{configValue(config, def.field.name), origin});
    }
}

}  // namespace

void loadconfig(TConfig& config) { loadconfig(config, RegistryStore::defaultFileName()); }

void loadconfig(TConfig& config, const std::string& storeFile) {
    // A fresh record means every field not found keeps TConfig's built-in default, and config is
    // replaced only at the end.
    TConfig loaded;
    const std::string music = musicFolder();
    RegistryStore store(storeFile);
    // A first start leaves the key behind even if the program never closes normally.
    if (!store.keyExists(kSettingsKey) && store.createKey(kSettingsKey)) store.save();

    for (const auto& def : fieldDefs()) {
        const std::string_view name = def.field.name;
        switch (def.field.kind) {
            case Kind::String:
                // A value that is missing or not a string falls through to the defaults below.
                if (auto text = store.readString(kSettingsKey, name)) {
                    loaded.*def.text = std::move(*text);
                } else if (def.text == &TConfig::path) {
                    loaded.path = programFolder();
                } else if (def.text == &TConfig::output) {
                    loaded.output = music;
                } else if (def.text == &TConfig::recent) {
                    loaded.recent = loaded.path;
                }  // the others keep the record's built-in default
                break;
            case Kind::Integer:
                if (auto n = store.readDword(kSettingsKey, name))
                    intRef(loaded, def) = static_cast<int32_t>(*n);
                break;
            case Kind::Boolean:
                // Any nonzero word reads as true; a stored value other than 1 is later recorded as
                // Corrected.
                if (auto n = store.readDword(kSettingsKey, name)) loaded.*def.flag = *n != 0;
                break;
        }
    }
    // Clamping comes before remember, so an out-of-range stored value is recorded as Corrected
    // rather than Stored.
    clampConfig(loaded);
    remember(loaded, &store);
    config = std::move(loaded);
}

bool saveconfig(TConfig& config) { return saveconfig(config, RegistryStore::defaultFileName()); }

bool saveconfig(TConfig& config, const std::string& storeFile) {
    RegistryStore store(storeFile);
    // Without the key nothing is written; only loadconfig creates it.
    if (!store.keyExists(kSettingsKey)) return false;
    using Mode = RegistryStore::WriteMode;
    const auto& defs = fieldDefs();
    // A size mismatch means the record was not loaded in this table's shape, and every field is
    // then written with Replace.
    const bool wasLoaded = config.loaded.size() == defs.size();
    for (size_t i = 0; i < defs.size(); ++i) {
        const FieldDef& def = defs[i];
        // Changed fields, and unchanged ones loaded as Corrected, overwrite whatever the file
        // holds now.
        Mode mode = Mode::Replace;
        if (wasLoaded && configValue(config, def.field.name) == config.loaded[i].text) {
            // Unchanged here: a stored value stays as the file holds it by now; a default
            // that stood in is filled only where nobody stored a value meanwhile.
            if (config.loaded[i].origin == LoadedField::Origin::Stored) continue;
            if (config.loaded[i].origin == LoadedField::Origin::Default) mode = Mode::Fill;
        }
        // Strings are written as strings and everything else as a 32-bit word, the types
        // loadconfig reads back.
        const RegValue v = storedForm(config, def);
        if (v.type == RegValue::Type::String) {
            store.writeString(kSettingsKey, v.name, v.text, mode);
        } else {
            store.writeDword(kSettingsKey, v.name, v.dword, mode);
        }
    }
    // The save's result alone decides the return; on failure loaded keeps its earlier state, so
    // the next save compares against the same values.
    if (!store.save()) return false;
    // A default that lost to another process's value is not pressed at a later save.
    remember(config, nullptr);
    return true;
}

}  // namespace sonomorph
