#include "engine/name_pattern.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <vector>

#include "tags/tag_frame.h"

namespace sonomorph {

namespace {

// Nested fallbacks deeper than this are refused: no pattern needs them, and the parse
// recurses once per level.
constexpr int kMaxDepth = 8;
// A zero-padded number wider than this is taken at this width.
constexpr std::size_t kMaxWidth = 32;
// An extension longer than this is cut; the writers' own are at most four bytes.
constexpr std::size_t kMaxExt = 32;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Characters that never go into a name, and those some file systems refuse.
bool refused(char c, bool safenames) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '/' || u < 0x20 || u == 0x7F) return true;
    return safenames && std::string_view("<>:\"\\|?*").find(c) != std::string_view::npos;
}

void appendSafe(std::string& out, std::string_view text, bool safenames) {
    for (const char c : text) out += refused(c, safenames) ? '_' : c;
}

// Cut to at most `limit` bytes, never inside a UTF-8 sequence.
void cutUtf8(std::string& text, std::size_t limit) {
    if (text.size() <= limit) return;
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
}

void trimTrailing(std::string& text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '.')) text.pop_back();
}

// "3/12", " 03 " and "3" give "3"; a text that does not start as a number gives nothing.
std::optional<std::string> numberOf(std::string_view value) {
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    const auto slash = value.find('/');
    std::string_view number = value.substr(0, slash);
    while (!number.empty() && number.back() == ' ') number.remove_suffix(1);
    if (number.empty() || !std::all_of(number.begin(), number.end(), isDigit)) return std::nullopt;
    while (number.size() > 1 && number.front() == '0') number.remove_prefix(1);
    return std::string(number);
}

bool isNumberKey(std::string_view key) {
    return sameTagKey(key, tagkey::kTrackNumber) || sameTagKey(key, tagkey::kDiscNumber);
}

std::string joined(const std::vector<std::string>& values) {
    std::string out;
    for (const auto& v : values) {
        if (!out.empty()) out += ", ";
        out += v;
    }
    return out;
}

// The text of field `name`, before any width is applied.
std::string lookup(std::string_view name, const NameValues& values) {
    if (sameTagKey(name, "filename")) return values.filename;
    if (sameTagKey(name, "folder")) return values.folder;
    if (sameTagKey(name, "ext")) return values.ext;
    if (const auto* found = values.tags.find(name)) return joined(*found);
    // Short names people type for fields the map spells out.
    if (sameTagKey(name, "track")) return lookup(tagkey::kTrackNumber, values);
    if (sameTagKey(name, "disc")) return lookup(tagkey::kDiscNumber, values);
    if (sameTagKey(name, "year")) {
        const std::string date = values.tags.first(tagkey::kDate);
        return date.size() >= 4 && std::all_of(date.begin(), date.begin() + 4, isDigit)
                   ? date.substr(0, 4)
                   : date;
    }
    return {};
}

// One "{...}" of a pattern, starting at its "{": the value it gives, or why it is not a
// field.
struct Field {
    std::size_t end = 0;  // just past the closing "}"
    std::string value;
    std::string error;
};

Field parseField(std::string_view pattern, std::size_t at, const NameValues& values, int depth) {
    Field field;
    if (depth > kMaxDepth) {
        field.error = "fallbacks nest too deep";
        return field;
    }
    std::size_t i = at + 1;
    const std::size_t nameStart = i;
    while (i < pattern.size() && std::string_view(":|{}").find(pattern[i]) == std::string::npos)
        ++i;
    const std::string_view name = pattern.substr(nameStart, i - nameStart);
    if (i >= pattern.size() || pattern[i] == '{') {
        field.error = "a \"{\" is not closed";
        return field;
    }
    if (name.empty()) {
        field.error = "a field has no name";
        return field;
    }
    std::optional<std::size_t> width;
    if (pattern[i] == ':') {
        const std::size_t digits = ++i;
        while (i < pattern.size() && isDigit(pattern[i])) ++i;
        if (i == digits || i >= pattern.size() || (pattern[i] != '|' && pattern[i] != '}')) {
            field.error = "the width of {" + std::string(name) + "} is not a number";
            return field;
        }
        std::size_t w = 0;
        for (std::size_t k = digits; k < i && w <= kMaxWidth; ++k)
            w = w * 10 + static_cast<std::size_t>(pattern[k] - '0');
        width = std::min(w, kMaxWidth);
    }
    std::optional<std::string> fallback;
    if (pattern[i] == '|') {
        fallback.emplace();
        ++i;
        while (i < pattern.size() && pattern[i] != '}') {
            if (pattern[i] == '{') {
                Field inner = parseField(pattern, i, values, depth + 1);
                if (!inner.error.empty()) return inner;
                *fallback += inner.value;
                i = inner.end;
            } else {
                *fallback += pattern[i++];
            }
        }
        if (i >= pattern.size()) {
            field.error = "a \"{\" is not closed";
            return field;
        }
    }
    field.end = i + 1;  // pattern[i] is the closing "}"

    std::string value = lookup(name, values);
    if (width || isNumberKey(name) || sameTagKey(name, "track") || sameTagKey(name, "disc")) {
        if (auto number = numberOf(value)) {
            if (width && number->size() < *width) number->insert(0, *width - number->size(), '0');
            value = std::move(*number);
        }
    }
    if (value.empty()) {
        if (fallback)
            value = std::move(*fallback);
        else if (sameTagKey(name, tagkey::kAlbumArtist))
            value = lookup(tagkey::kArtist, values);
    }
    field.value = std::move(value);
    return field;
}

// A folder or file name of the pattern being filled: its text so far.
struct Segments {
    std::vector<std::string> names{std::string()};
    std::vector<bool> filled{false};  // a field went into the name
    void split() {
        names.emplace_back();
        filled.push_back(false);
    }
    std::string& current() { return names.back(); }
};

}  // namespace

NameValues namevalues(const std::string& source, const TagFrame& tags, std::string_view ext) {
    NameValues values;
    values.tags = withSixValues(tags, tags.track);
    const auto slash = source.find_last_of('/');
    std::string name = slash == std::string::npos ? source : source.substr(slash + 1);
    // A leading dot starts a hidden name, not an extension.
    if (const auto dot = name.find_last_of('.'); dot != std::string::npos && dot > 0)
        name.resize(dot);
    values.filename = std::move(name);
    if (slash != std::string::npos) {
        std::string folder = source.substr(0, slash);
        const auto up = folder.find_last_of('/');
        values.folder = up == std::string::npos ? folder : folder.substr(up + 1);
    }
    values.ext = std::string(ext);
    return values;
}

std::string namepatternerror(std::string_view pattern) {
    static const NameValues kNone;
    std::vector<std::string> literal{std::string()};  // each folder's text outside fields
    std::vector<bool> hasField{false};
    for (std::size_t i = 0; i < pattern.size();) {
        const char c = pattern[i];
        if (c == '{') {
            const Field field = parseField(pattern, i, kNone, 0);
            if (!field.error.empty()) return field.error;
            hasField.back() = true;
            i = field.end;
            continue;
        }
        if (c == '}') return "a \"}\" has no \"{\"";
        if (c == '\0') return "the pattern holds a NUL character";
        if (c == '/') {
            literal.emplace_back();
            hasField.push_back(false);
        } else {
            literal.back() += c;
        }
        ++i;
    }
    if (!pattern.empty() && pattern.front() == '/')
        return "the pattern names a path below the output folder; it cannot start with \"/\"";
    for (std::size_t k = 0; k < literal.size(); ++k) {
        if (pattern.empty()) break;
        if (literal[k].empty() && !hasField[k]) return "the pattern has an empty folder name";
        if (!hasField[k] && (literal[k] == "." || literal[k] == ".."))
            return "the pattern has a \"" + literal[k] + "\" folder";
    }
    return {};
}

std::string safesegment(std::string_view text, bool safenames, std::size_t limit) {
    std::string out;
    appendSafe(out, text, safenames);
    const auto start = out.find_first_not_of(" .");
    out.erase(0, start == std::string::npos ? out.size() : start);
    trimTrailing(out);
    cutUtf8(out, std::max<std::size_t>(limit, 1));
    // The cut may leave a space or a dot at the end.
    trimTrailing(out);
    if (out.empty()) {
        out = kEmptySegment;
        cutUtf8(out, std::max<std::size_t>(limit, 1));
    }
    return out;
}

std::string expandnamepattern(std::string_view pattern, const NameValues& values, bool safenames) {
    Segments segments;
    for (std::size_t i = 0; i < pattern.size();) {
        const char c = pattern[i];
        if (c == '{') {
            const Field field = parseField(pattern, i, values, 0);
            if (field.error.empty()) {
                // A value is text within one name: its "/" never makes a folder, and it
                // is trimmed as a name of its own would be.
                std::string value;
                appendSafe(value, field.value, safenames);
                value.erase(0, std::min(value.find_first_not_of('.'), value.size()));
                trimTrailing(value);
                segments.current() += value;
                segments.filled.back() = true;
                i = field.end;
                continue;
            }
        }
        if (c == '/')
            segments.split();
        else
            appendSafe(segments.current(), std::string_view(&pattern[i], 1), safenames);
        ++i;
    }

    std::string ext;
    appendSafe(ext, values.ext, safenames);
    cutUtf8(ext, kMaxExt);
    const std::size_t extBytes = ext.empty() ? 0 : ext.size() + 1;
    std::string path;
    for (std::size_t k = 0; k < segments.names.size(); ++k) {
        const std::string& name = segments.names[k];
        // A folder the pattern leaves empty ("a//b", a leading or trailing "/") is dropped;
        // one a value left empty gets the placeholder.
        const bool last = k + 1 == segments.names.size();
        if (name.empty() && !segments.filled[k] && !last) continue;
        if (!path.empty()) path += '/';
        path += safesegment(name, safenames, last ? kSegmentMax - extBytes : kSegmentMax);
    }
    if (!ext.empty()) path += "." + ext;
    return path;
}

bool insidefolder(const std::string& folder, const std::string& path) {
    namespace fs = std::filesystem;
    const fs::path base = fs::path(folder.empty() ? "." : folder).lexically_normal();
    const fs::path target = fs::path(path).lexically_normal();
    const fs::path relative = target.lexically_relative(base);
    if (relative.empty() || relative == ".") return false;
    return *relative.begin() != "..";
}

}  // namespace sonomorph
