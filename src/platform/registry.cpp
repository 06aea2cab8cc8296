#include "platform/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <unordered_map>

#include "platform/shell_paths.h"

namespace sonomorph {

namespace {

constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";
// A settings file is a few kilobytes; anything past this is not read (and the file
// counts as damaged, so a rewrite keeps the original beside it).
constexpr size_t kMaxStoreBytes = 16u << 20;

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool isSpace(char c) { return c == ' ' || c == '\t'; }

std::string_view trimSpaces(std::string_view s) {
    while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
    return s;
}

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && sameRegName(s.substr(0, prefix.size()), prefix);
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = asciiLower(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// --- text encodings -------------------------------------------------------------
// Strings that hold a line break are stored as REG_SZ bytes (UTF-16LE). Text that is
// not valid UTF-8 (file names may hold any bytes) keeps each stray byte as the low
// surrogate U+DC80..U+DCFF so that it comes back unchanged.

void appendUtf16(std::vector<uint8_t>& out, uint32_t unit) {
    out.push_back(static_cast<uint8_t>(unit & 0xff));
    out.push_back(static_cast<uint8_t>(unit >> 8));
}

std::vector<uint8_t> utf8ToUtf16le(std::string_view s) {
    std::vector<uint8_t> out;
    size_t i = 0;
    while (i < s.size()) {
        const auto b0 = static_cast<uint8_t>(s[i]);
        uint32_t cp = 0;
        size_t len = 0;
        if (b0 < 0x80) {
            cp = b0;
            len = 1;
        } else if (b0 >= 0xc2 && b0 <= 0xdf) {
            cp = b0 & 0x1f;
            len = 2;
        } else if (b0 >= 0xe0 && b0 <= 0xef) {
            cp = b0 & 0x0f;
            len = 3;
        } else if (b0 >= 0xf0 && b0 <= 0xf4) {
            cp = b0 & 0x07;
            len = 4;
        }
        bool ok = len > 0 && i + len <= s.size();
        for (size_t k = 1; ok && k < len; ++k) {
            const auto b = static_cast<uint8_t>(s[i + k]);
            ok = (b & 0xc0) == 0x80;
            cp = (cp << 6) | (b & 0x3f);
        }
        // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
        if (ok && ((len == 3 && (cp < 0x800 || (cp >= 0xd800 && cp <= 0xdfff))) ||
                   (len == 4 && (cp < 0x10000 || cp > 0x10ffff)))) {
            ok = false;
        }
        if (!ok) {
            appendUtf16(out, 0xdc00 + b0);
            ++i;
            continue;
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            appendUtf16(out, 0xd800 + (cp >> 10));
            appendUtf16(out, 0xdc00 + (cp & 0x3ff));
        } else {
            appendUtf16(out, cp);
        }
        i += len;
    }
    return out;
}

void appendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xc0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xe0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    }
}

/// UTF-16 code units as UTF-8; unpaired surrogates become U+FFFD and set `unpaired`,
/// except U+DC80..U+DCFF when `escapedBytes`: those stand for single raw bytes.
std::string unitsToUtf8(const std::vector<uint32_t>& units, bool escapedBytes, bool& unpaired) {
    std::string out;
    for (size_t i = 0; i < units.size(); ++i) {
        const uint32_t u = units[i];
        if (u >= 0xd800 && u <= 0xdbff && i + 1 < units.size() && units[i + 1] >= 0xdc00 &&
            units[i + 1] <= 0xdfff) {
            appendUtf8(out, 0x10000 + ((u - 0xd800) << 10) + (units[i + 1] - 0xdc00));
            ++i;
        } else if (escapedBytes && u >= 0xdc80 && u <= 0xdcff) {
            out += static_cast<char>(u - 0xdc00);
        } else if (u >= 0xd800 && u <= 0xdfff) {
            appendUtf8(out, 0xfffd);
            unpaired = true;
        } else {
            appendUtf8(out, u);
        }
    }
    return out;
}

/// `bytes` has an even size.
std::string utf16leToUtf8(const std::vector<uint8_t>& bytes) {
    std::vector<uint32_t> units;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        units.push_back(bytes[i] | (bytes[i + 1] << 8));
    if (!units.empty() && units.back() == 0) units.pop_back();  // the terminator
    bool ignored = false;
    return unitsToUtf8(units, true, ignored);
}

// --- parsing ----------------------------------------------------------------------

/// Reads a quoted name or string at s[pos] == '"'; only \\ and \" are escapes.
bool parseQuoted(std::string_view s, size_t& pos, std::string& out) {
    if (pos >= s.size() || s[pos] != '"') return false;
    for (++pos; pos < s.size(); ++pos) {
        const char c = s[pos];
        if (c == '"') {
            ++pos;
            return true;
        }
        if (c == '\\') {
            if (pos + 1 >= s.size() || (s[pos + 1] != '\\' && s[pos + 1] != '"')) return false;
            ++pos;
        }
        out += s[pos];
    }
    return false;
}

/// "hex:..." or "hex(N):..." with continuation lines joined: the type number (-1 for
/// plain hex) and the bytes.
bool parseHex(std::string_view text, long& type, std::vector<uint8_t>& bytes) {
    size_t pos = 3;  // after "hex"
    type = -1;
    if (pos < text.size() && text[pos] == '(') {
        const size_t close = text.find(')', pos);
        if (close == std::string_view::npos || close == pos + 1 || close - pos - 1 > 8)
            return false;
        type = 0;
        for (size_t i = pos + 1; i < close; ++i) {
            const int d = hexDigit(text[i]);
            if (d < 0) return false;
            type = type * 16 + d;
        }
        pos = close + 1;
    }
    if (pos >= text.size() || text[pos] != ':') return false;
    ++pos;
    // Byte pairs separated by commas; "\\" and a line break join a continued line. A
    // comma may end the list, as it ends every continued line.
    std::string_view rest = text.substr(pos);
    while (true) {
        rest = trimSpaces(rest);
        if (rest.substr(0, 2) == "\\\n") {
            rest.remove_prefix(2);
            continue;
        }
        if (rest.empty()) return true;
        if (rest.size() < 2) return false;
        const int hi = hexDigit(rest[0]);
        const int lo = hexDigit(rest[1]);
        if (hi < 0 || lo < 0) return false;
        bytes.push_back(static_cast<uint8_t>(hi * 16 + lo));
        rest = trimSpaces(rest.substr(2));
        if (!rest.empty() && rest.front() == ',') {
            rest.remove_prefix(1);
        } else if (!rest.empty() && rest.substr(0, 2) != "\\\n") {
            return false;
        }
    }
}

/// Splits the bytes into lines without their "\n" and a trailing "\r".
class LineReader {
  public:
    explicit LineReader(std::string_view bytes) : rest_(bytes) {}
    bool next(std::string_view& line) {
        if (done_) return false;
        const size_t end = rest_.find('\n');
        if (end == std::string_view::npos) {
            line = rest_;
            done_ = true;
        } else {
            line = rest_.substr(0, end);
            rest_.remove_prefix(end + 1);
        }
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        return true;
    }
    /// The next line without taking it.
    bool peek(std::string_view& line) const {
        LineReader copy = *this;
        return copy.next(line);
    }

  private:
    std::string_view rest_;
    bool done_ = false;
};

/// A continuation of a hex value: indented, and more byte pairs.
bool isContinuation(std::string_view line) {
    if (line.empty() || !isSpace(line.front())) return false;
    line = trimSpaces(line);
    return !line.empty() && hexDigit(line.front()) >= 0;
}

/// Parses the part of a value line after "=": the value's type and data. The reader
/// supplies continuation lines of hex values.
bool parseValueData(std::string_view data, LineReader& lines, RegValue& value) {
    if (!data.empty() && data.front() == '"') {
        size_t pos = 0;
        std::string text;
        if (!parseQuoted(data, pos, text) || pos != data.size()) return false;
        value.type = RegValue::Type::String;
        value.text = std::move(text);
        return true;
    }
    if (startsWithNoCase(data, "dword:")) {
        const std::string_view digits = data.substr(6);
        if (digits.empty() || digits.size() > 8) return false;
        uint32_t n = 0;
        for (char c : digits) {
            const int d = hexDigit(c);
            if (d < 0) return false;
            n = n * 16 + static_cast<uint32_t>(d);
        }
        value.type = RegValue::Type::Dword;
        value.dword = n;
        return true;
    }
    if (startsWithNoCase(data, "hex")) {
        std::string raw(data);
        // A continued line ends in a backslash; its continuation starts with blanks, so
        // a key line after a broken value is never swallowed.
        std::string_view next;
        while (!raw.empty() && raw.back() == '\\' && lines.peek(next) && isContinuation(next)) {
            lines.next(next);
            raw += '\n';
            while (!next.empty() && isSpace(next.back())) next.remove_suffix(1);
            raw += next;
        }
        long type = -1;
        std::vector<uint8_t> bytes;
        if (!parseHex(raw, type, bytes)) return false;
        if (type == 1) {
            if (bytes.size() % 2 != 0) return false;
            value.type = RegValue::Type::String;
            value.text = utf16leToUtf8(bytes);
        } else {
            value.type = RegValue::Type::Other;
            value.text = std::move(raw);
        }
        return true;
    }
    return false;
}

bool parseValueLine(std::string_view line, LineReader& lines, RegValue& value) {
    size_t pos = 0;
    if (line.front() == '@') {
        pos = 1;
    } else if (!parseQuoted(line, pos, value.name)) {
        return false;
    }
    while (pos < line.size() && isSpace(line[pos])) ++pos;
    if (pos >= line.size() || line[pos] != '=') return false;
    return parseValueData(trimSpaces(line.substr(pos + 1)), lines, value);
}

// --- formatting ---------------------------------------------------------------------

void appendQuoted(std::string& out, std::string_view text) {
    out += '"';
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    out += '"';
}

void appendHexString(std::string& out, std::string_view text) {
    std::vector<uint8_t> bytes = utf8ToUtf16le(text);
    bytes.push_back(0);
    bytes.push_back(0);
    constexpr char kDigits[] = "0123456789abcdef";
    size_t lineStart = out.rfind('\n');
    lineStart = lineStart == std::string::npos ? 0 : lineStart + 1;
    out += "hex(1):";
    for (size_t i = 0; i < bytes.size(); ++i) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 15];
        if (i + 1 == bytes.size()) break;
        out += ',';
        // Lines wrapped below 80 columns, as the registry editor writes them.
        if (out.size() - lineStart > 75) {
            out += "\\\n  ";
            lineStart = out.size() - 2;
        }
    }
}

void appendValue(std::string& out, const RegValue& value) {
    if (value.name.empty()) {
        out += '@';
    } else {
        appendQuoted(out, value.name);
    }
    out += '=';
    switch (value.type) {
        case RegValue::Type::String:
            if (value.text.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
                appendHexString(out, value.text);
            } else {
                appendQuoted(out, value.text);
            }
            break;
        case RegValue::Type::Dword: {
            char digits[9];
            std::snprintf(digits, sizeof digits, "%08x", value.dword);
            out += "dword:";
            out += digits;
            break;
        }
        case RegValue::Type::Other:
            out += value.text;
            break;
    }
    out += '\n';
}

// --- files ----------------------------------------------------------------------------

class UniqueFd {
  public:
    explicit UniqueFd(int fd = -1) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    /// Closes now; false when the close reported a write error.
    bool reset() {
        const int fd = fd_;
        fd_ = -1;
        return fd < 0 || ::close(fd) == 0;
    }

  private:
    int fd_;
};

/// A whole file's UTF-16 text (without its byte-order mark) as UTF-8. Unpaired
/// surrogates and an odd last byte set `damaged`.
std::string utf16ToUtf8(std::string_view bytes, bool bigEndian, bool& damaged) {
    std::vector<uint32_t> units;
    units.reserve(bytes.size() / 2);
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto a = static_cast<uint8_t>(bytes[i]), b = static_cast<uint8_t>(bytes[i + 1]);
        units.push_back(bigEndian ? (a << 8) | b : (b << 8) | a);
    }
    if (bytes.size() % 2 != 0) damaged = true;
    return unitsToUtf8(units, false, damaged);
}

enum class ReadResult { Ok, Missing, Failed };

ReadResult readStoreFile(const std::string& fileName, std::string& bytes, bool& truncated) {
    bytes.clear();
    truncated = false;
    UniqueFd fd(::open(fileName.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return errno == ENOENT ? ReadResult::Missing : ReadResult::Failed;
    char buffer[65536];
    while (true) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return ReadResult::Failed;
        }
        if (n == 0) return ReadResult::Ok;
        const size_t room = kMaxStoreBytes - bytes.size();
        bytes.append(buffer, std::min(room, static_cast<size_t>(n)));
        if (static_cast<size_t>(n) > room) {
            truncated = true;
            return ReadResult::Ok;
        }
    }
}

/// The parsed file; an empty store when there is none. False when the file exists but
/// could not be read.
bool loadStoreFile(const std::string& fileName, RegData& data) {
    std::string bytes;
    bool truncated = false;
    data = RegData{};
    switch (readStoreFile(fileName, bytes, truncated)) {
        case ReadResult::Ok:
            data = parseRegistry(bytes);
            data.damaged = data.damaged || truncated;
            return true;
        case ReadResult::Missing:
            return true;
        case ReadResult::Failed:
            break;
    }
    return false;
}

bool writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

/// Creates the folder and its missing parents, private to the user as a
/// configuration folder should be.
bool makeFolders(const std::filesystem::path& folder) {
    std::filesystem::path partial;
    for (const auto& part : folder) {
        partial /= part;
        std::error_code ec;
        if (::mkdir(partial.c_str(), 0700) != 0 && !std::filesystem::is_directory(partial, ec))
            return false;
    }
    std::error_code ec;
    return std::filesystem::is_directory(folder, ec);
}

void syncFolder(const std::filesystem::path& folder) {
    UniqueFd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd) ::fsync(fd.get());
}

bool copyFile(const std::string& from, int to) {
    UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) return false;
    char buffer[65536];
    while (true) {
        const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return ::fsync(to) == 0;
        if (!writeAll(to, std::string_view(buffer, static_cast<size_t>(n)))) return false;
    }
}

/// Keeps the file as it is under the first free name <file>.damaged, .damaged.1, ...
bool keepDamagedCopy(const std::string& fileName) {
    for (int i = 0; i < 100; ++i) {
        std::string copy = fileName + ".damaged";
        if (i > 0) copy += "." + std::to_string(i);
        if (::link(fileName.c_str(), copy.c_str()) == 0) return true;
        if (errno == EEXIST) continue;
        // No hard links on this file system: copy the bytes instead.
        UniqueFd out(::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (!out) {
            if (errno == EEXIST) continue;
            return false;
        }
        const bool copied = copyFile(fileName, out.get());
        if (out.reset() && copied) return true;
        ::unlink(copy.c_str());
        return false;
    }
    return false;
}

// mkostemp fills the six X with letters and digits.
constexpr std::string_view kTempSuffix = ".tmp.XXXXXX";

/// Removes <file>.tmp.XXXXXX files that a save killed before its rename left behind. Only
/// called under the store's lock, so no other save is writing one.
void removeLeftoverTemps(const std::string& fileName) {
    namespace fs = std::filesystem;
    const fs::path file(fileName);
    const std::string prefix = file.filename().string() + ".tmp.";
    std::error_code ec;
    fs::directory_iterator it(file.parent_path().empty() ? fs::path(".") : file.parent_path(), ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() != file.filename().string().size() + kTempSuffix.size() ||
            !name.starts_with(prefix))
            continue;
        const std::string_view tail = std::string_view(name).substr(prefix.size());
        if (!std::all_of(tail.begin(), tail.end(),
                         [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }))
            continue;
        std::error_code ignored;
        if (it->is_regular_file(ignored)) fs::remove(it->path(), ignored);
    }
}

/// The file a store name stands for: a symbolic link is followed (relative targets
/// from the link's folder) so that a save replaces its target, not the link.
std::string resolveLinks(const std::string& fileName) {
    namespace fs = std::filesystem;
    fs::path path(fileName);
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(path, ec)) || ec) return path.string();
        const fs::path target = fs::read_symlink(path, ec);
        if (ec) return path.string();
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
    return path.string();  // a loop: the save fails at the rename or the read
}

/// Writes a new file beside `fileName` and moves it into place.
bool replaceFile(const std::string& fileName, std::string_view text) {
    std::string temp = fileName + std::string(kTempSuffix);
    UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (!fd) return false;
    const bool written = writeAll(fd.get(), text) && ::fsync(fd.get()) == 0;
    if (!fd.reset() || !written || ::rename(temp.c_str(), fileName.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    syncFolder(std::filesystem::path(fileName).parent_path());
    return true;
}

}  // namespace

bool sameRegName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return asciiLower(x) == asciiLower(y);
           });
}

bool validRegKey(std::string_view key) {
    return !key.empty() && key.front() != '-' &&
           key.find_first_of("\r\n") == std::string_view::npos &&
           key.find('\0') == std::string_view::npos;
}

bool validRegValueName(std::string_view name) {
    return name.find_first_of("\r\n") == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

RegKey* RegData::findKey(std::string_view key) {
    for (auto& k : keys)
        if (sameRegName(k.name, key)) return &k;
    return nullptr;
}

const RegKey* RegData::findKey(std::string_view key) const {
    for (const auto& k : keys)
        if (sameRegName(k.name, key)) return &k;
    return nullptr;
}

const RegValue* RegData::findValue(std::string_view key, std::string_view name) const {
    const RegKey* k = findKey(key);
    if (!k) return nullptr;
    for (const auto& v : k->values)
        if (sameRegName(v.name, name)) return &v;
    return nullptr;
}

RegKey& RegData::ensureKey(std::string_view key) {
    if (RegKey* k = findKey(key)) return *k;
    keys.push_back(RegKey{std::string(key), {}});
    return keys.back();
}

void RegData::setValue(std::string_view key, const RegValue& value) {
    RegKey& k = ensureKey(key);
    for (auto& v : k.values) {
        if (sameRegName(v.name, value.name)) {
            std::string name = std::move(v.name);
            v = value;
            v.name = std::move(name);
            return;
        }
    }
    k.values.push_back(value);
}

RegData parseRegistry(std::string_view bytes) {
    // The registry editor exports UTF-16 with a byte-order mark: read it as UTF-8.
    if (bytes.substr(0, 2) == "\xff\xfe" || bytes.substr(0, 2) == "\xfe\xff") {
        bool damaged = false;
        const std::string text = utf16ToUtf8(bytes.substr(2), bytes[0] == '\xfe', damaged);
        RegData data = parseRegistry(text);
        data.damaged = data.damaged || damaged;
        return data;
    }
    RegData data;
    // Name indexes keep a large file linear to read; names fold like sameRegName.
    const auto folded = [](std::string_view name) {
        std::string key(name);
        for (char& c : key) c = asciiLower(c);
        return key;
    };
    std::unordered_map<std::string, size_t> keyIndex;
    std::vector<std::unordered_map<std::string, size_t>> valueIndex;

    if (bytes.substr(0, 3) == "\xef\xbb\xbf") bytes.remove_prefix(3);
    LineReader lines(bytes);
    std::string_view line;
    bool headerSeen = false;
    size_t current = std::string::npos;  // the key that values go to
    while (lines.next(line)) {
        line = trimSpaces(line);
        if (line.empty()) continue;
        if (!headerSeen) {
            headerSeen = true;
            if (line == kHeader) continue;
            data.damaged = true;
        }
        if (line.front() == ';') continue;
        if (line.front() == '[') {
            const std::string_view name = line.size() >= 2 && line.back() == ']'
                                              ? line.substr(1, line.size() - 2)
                                              : std::string_view();
            if (!validRegKey(name)) {
                data.damaged = true;
                current = std::string::npos;
                continue;
            }
            const auto [it, added] = keyIndex.try_emplace(folded(name), data.keys.size());
            if (added) {
                data.keys.push_back(RegKey{std::string(name), {}});
                valueIndex.emplace_back();
            }
            current = it->second;
            continue;
        }
        RegValue value;
        if (!parseValueLine(line, lines, value) || current == std::string::npos) {
            data.damaged = true;
            continue;
        }
        auto& values = data.keys[current].values;
        const auto [it, added] = valueIndex[current].try_emplace(folded(value.name), values.size());
        if (added) {
            values.push_back(std::move(value));
        } else {
            value.name = std::move(values[it->second].name);
            values[it->second] = std::move(value);
        }
    }
    return data;
}

std::string formatRegistry(const RegData& data) {
    std::string out(kHeader);
    out += "\n\n";
    for (const auto& key : data.keys) {
        out += '[';
        out += key.name;
        out += "]\n";
        for (const auto& value : key.values) appendValue(out, value);
        out += '\n';
    }
    return out;
}

std::string RegistryStore::defaultFileName() { return configFolder() + "/brindlecap/registry.reg"; }

RegistryStore::RegistryStore(std::string fileName) : fileName_(std::move(fileName)) {
    unreadable_ = !loadStoreFile(fileName_, data_);
}

bool RegistryStore::keyExists(std::string_view key) const { return data_.findKey(key) != nullptr; }

bool RegistryStore::createKey(std::string_view key) {
    if (!validRegKey(key)) return false;
    data_.ensureKey(key);
    changes_.push_back(Change{std::string(key), std::nullopt});
    return true;
}

const RegValue* RegistryStore::value(std::string_view key, std::string_view name) const {
    return data_.findValue(key, name);
}

std::optional<std::string> RegistryStore::readString(std::string_view key,
                                                     std::string_view name) const {
    const RegValue* v = value(key, name);
    if (!v || v->type != RegValue::Type::String) return std::nullopt;
    return v->text;
}

std::optional<uint32_t> RegistryStore::readDword(std::string_view key,
                                                 std::string_view name) const {
    const RegValue* v = value(key, name);
    if (!v || v->type != RegValue::Type::Dword) return std::nullopt;
    return v->dword;
}

bool RegistryStore::write(std::string_view key, RegValue value, WriteMode mode) {
    if (!validRegKey(key) || !validRegValueName(value.name)) return false;
    const RegValue* existing = data_.findValue(key, value.name);
    if (mode == WriteMode::Replace || !existing || existing->type != value.type)
        data_.setValue(key, value);
    changes_.push_back(Change{std::string(key), std::move(value), mode});
    return true;
}

bool RegistryStore::writeString(std::string_view key, std::string_view name, std::string_view text,
                                WriteMode mode) {
    return write(key, RegValue{std::string(name), RegValue::Type::String, std::string(text), 0},
                 mode);
}

bool RegistryStore::writeDword(std::string_view key, std::string_view name, uint32_t value,
                               WriteMode mode) {
    return write(key, RegValue{std::string(name), RegValue::Type::Dword, {}, value}, mode);
}

bool RegistryStore::save() {
    const std::filesystem::path folder = std::filesystem::path(fileName_).parent_path();
    if (!folder.empty() && !makeFolders(folder)) return false;

    // The lock lives in a file of its own: the store file is replaced by rename, so a
    // lock on it would be a lock on a file that is about to go away.
    UniqueFd lock(::open((fileName_ + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!lock) return false;
    while (::flock(lock.get(), LOCK_EX) != 0) {
        if (errno != EINTR) return false;
    }

    // A store that is a link to a file elsewhere (a dotfiles folder) stays one.
    const std::string file = resolveLinks(fileName_);
    RegData merged;
    if (!loadStoreFile(file, merged)) return false;  // never replace what could not be read
    removeLeftoverTemps(file);
    for (const auto& change : changes_) {
        if (change.value) {
            const RegValue* existing = merged.findValue(change.key, change.value->name);
            const bool kept =
                change.mode == WriteMode::Fill && existing && existing->type == change.value->type;
            if (!kept) merged.setValue(change.key, *change.value);
        } else {
            merged.ensureKey(change.key);
        }
    }
    if (merged.damaged && !keepDamagedCopy(file)) return false;
    merged.damaged = false;
    if (!replaceFile(file, formatRegistry(merged))) return false;

    data_ = std::move(merged);
    changes_.clear();
    unreadable_ = false;
    return true;
}

}  // namespace sonomorph
