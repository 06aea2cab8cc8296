/*
 * Reads a PAD version document with expat, compares dotted version texts and builds the texts
 * shown to the user. readPadFile connects a PadWalker to expat's callbacks: start and end keep the
 * path of element names, and text appends character data only while that path is exactly
 * Program_Info/Program_Version or Web_Info/Download_URLs/Primary_Download_URL below the document
 * element. The unknown-encoding hook adds Windows-1252 to the encodings expat reads itself.
 * isNewer and isWebAddress need no parser and share the small ASCII helpers.
 */
#include "update/pad_file.h"

#include <expat.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <memory>
#include <vector>

namespace sonomorph {

namespace {

// A fifth dot-separated part makes versionParts fail.
constexpr size_t kMaxParts = 4;
// Longer texts are no version or address this program would use.
constexpr size_t kMaxText = 4096;
// Elements below this depth are only counted in depthBeyond, so deep nesting cannot grow path
// without bound.
constexpr size_t kMaxDepth = 64;

bool asciiBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && asciiBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && asciiBlank(text.back())) text.remove_suffix(1);
    return text;
}

// Folds only ASCII letters, so "CP1252" matches "cp1252" while other bytes must be equal.
bool sameAscii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
        };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

/// The up to four numbers of a version text; false when it is not one.
bool versionParts(std::string_view text, std::array<uint64_t, kMaxParts>& parts) {
    // A bare "7" would parse, but a text without any dot is refused as a version.
    if (text.find('.') == std::string_view::npos) return false;
    parts.fill(0);
    size_t index = 0;
    while (true) {
        if (index == kMaxParts) return false;
        const size_t dot = text.find('.');
        const std::string_view part = text.substr(0, dot);
        // An empty part rejects "1..2" or a trailing dot; at most nine digits keep each part below
        // 10^9, so from_chars never overflows a uint64_t.
        if (part.empty() || part.size() > 9) return false;
        const auto [end, error] =
            std::from_chars(part.data(), part.data() + part.size(), parts[index]);
        // The end check rejects trailing non-digits, so "1a" fails even though from_chars reads
        // the 1; a sign fails on its own.
        if (error != std::errc() || end != part.data() + part.size()) return false;
        ++index;
        if (dot == std::string_view::npos) return true;
        text.remove_prefix(dot + 1);
    }
}

// The Windows-1252 characters of bytes 0x80 to 0x9F (-1: unassigned); the other bytes
// are the same as in ISO-8859-1.
constexpr std::array<int, 32> kCp1252High{
    0x20AC, -1,     0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, -1,     0x017D, -1,     -1,     0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, -1,     0x017E, 0x0178};

// Expat calls this for an encoding name it does not know. A map of one code point per byte with no
// convert function declares a single-byte encoding, and -1 entries make those bytes an error. Any
// other name returns an error, which fails the whole parse.
int XMLCALL unknownEncoding(void*, const XML_Char* name, XML_Encoding* info) {
    const std::string_view encoding(name);
    if (!sameAscii(encoding, "windows-1252") && !sameAscii(encoding, "cp1252"))
        return XML_STATUS_ERROR;
    for (int i = 0; i < 256; ++i) info->map[i] = i >= 0x80 && i < 0xA0 ? kCp1252High[i - 0x80] : i;
    info->data = nullptr;
    info->convert = nullptr;
    info->release = nullptr;
    return XML_STATUS_OK;
}

struct ParserDeleter {
    void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};
using ParserPtr = std::unique_ptr<std::remove_pointer_t<XML_Parser>, ParserDeleter>;

/// Follows the element path and keeps the texts of the two elements read.
struct PadWalker {
    // path[0] is the document element, whose name is never checked.
    std::vector<std::string> path;  // element names from the document element down
    bool tooDeep = false;
    // Matched by end(), so the closing tags of untracked levels pop nothing from path.
    int depthBeyond = 0;  // levels below kMaxDepth that are not tracked
    // Points at version or url while the text of a target element is being gathered; null
    // otherwise.
    std::string* collecting = nullptr;
    // Set when a target element closes, so only the first occurrence of each element is read.
    bool versionDone = false, urlDone = false;
    std::string version, url;

    // Sizes must match exactly, so elements nested inside a target never match it.
    bool at(std::initializer_list<std::string_view> below) const {
        if (path.size() != below.size() + 1) return false;
        size_t i = 1;
        for (std::string_view name : below)
            if (path[i++] != name) return false;
        return true;
    }

    // Every new element resets collecting, so only the text directly inside a target and before
    // its first child is kept.
    void start(const XML_Char* name) {
        if (path.size() >= kMaxDepth) {
            ++depthBeyond;
            return;
        }
        path.emplace_back(name);
        collecting = nullptr;
        if (!versionDone && at({"Program_Info", "Program_Version"})) {
            collecting = &version;
        } else if (!urlDone && at({"Web_Info", "Download_URLs", "Primary_Download_URL"})) {
            collecting = &url;
        }
    }

    // Each end pairs with one start: untracked levels are undone first, then the tracked element
    // is popped.
    void end() {
        if (depthBeyond > 0) {
            --depthBeyond;
            return;
        }
        if (collecting == &version) versionDone = true;
        if (collecting == &url) urlDone = true;
        collecting = nullptr;
        if (!path.empty()) path.pop_back();
    }

    void text(const XML_Char* data, int length) {
        if (!collecting || depthBeyond > 0 || length <= 0) return;
        // The min keeps the subtraction from wrapping. Expat may split one text over several
        // calls, which are appended up to kMaxText bytes in all, and the rest is dropped.
        const size_t room = kMaxText - std::min(kMaxText, collecting->size());
        collecting->append(data, std::min(static_cast<size_t>(length), room));
    }
};

}  // namespace

bool isNewer(std::string_view offered, std::string_view own) {
    std::array<uint64_t, kMaxParts> offeredParts{}, ownParts{};
    // If either text is not a version the answer is false, so an unreadable offered version never
    // prompts an update. std::array's < compares part by part: "1.2.10" against "1.2.9" gives
    // {1,2,9,0} < {1,2,10,0}, which is true, and "1.2" equals "1.2.0".
    if (!versionParts(offered, offeredParts) || !versionParts(own, ownParts)) return false;
    // Part by part: the same order as weighing p1.p2.p3.p4 with factors 10^6, 10^4, 10^2
    // and 1 while every later part stays below 100, and still right when one does not.
    return ownParts < offeredParts;
}

PadVersionInfo readPadFile(std::string_view document) {
    PadVersionInfo result;
    // A null encoding lets expat take the encoding from the document's declaration or byte order
    // mark. ParserPtr frees the parser on every return.
    ParserPtr parser(XML_ParserCreate(nullptr));
    if (!parser) return result;
    PadWalker walker;
    XML_SetUserData(parser.get(), &walker);
    XML_SetUnknownEncodingHandler(parser.get(), &unknownEncoding, nullptr);
    XML_SetElementHandler(
        parser.get(),
        [](void* data, const XML_Char* name, const XML_Char**) {
            static_cast<PadWalker*>(data)->start(name);
        },
        [](void* data, const XML_Char*) { static_cast<PadWalker*>(data)->end(); });
    XML_SetCharacterDataHandler(parser.get(), [](void* data, const XML_Char* text, int length) {
        static_cast<PadWalker*>(data)->text(text, length);
    });
    // Fed in pieces so that no length has to fit an int.
    constexpr size_t kPiece = 1 << 20;
    // The do/while runs once even for an empty document, so expat always gets a final call. A 2.5
    // MiB document goes in as pieces of 1 MiB, 1 MiB and 0.5 MiB, with only the last marked final.
    bool ok = true;
    do {
        const size_t piece = std::min(kPiece, document.size());
        ok = XML_Parse(parser.get(), document.data(), static_cast<int>(piece),
                       piece == document.size()) == XML_STATUS_OK;
        document.remove_prefix(piece);
    } while (ok && !document.empty());
    // A parse error discards both texts, including any gathered before the error.
    if (!ok) return result;

    result.programVersion = std::string(trimmed(walker.version));
    result.primaryDownloadUrl = std::string(trimmed(walker.url));
    // Only the version decides validity; the address may be empty.
    result.valid = !result.programVersion.empty();
    return result;
}

bool isWebAddress(std::string_view address) {
    size_t schemeEnd = 0;
    if (address.size() > 7 && sameAscii(address.substr(0, 7), "http://")) {
        schemeEnd = 7;
    } else if (address.size() > 8 && sameAscii(address.substr(0, 8), "https://")) {
        schemeEnd = 8;
    } else {
        return false;
    }
    // Spaces, control bytes and DEL anywhere in the text, the scheme included, reject it.
    for (const char c : address)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return false;
    const std::string_view rest = address.substr(schemeEnd);
    const size_t hostEnd = rest.find_first_of("/?#");
    const std::string_view authority = rest.substr(0, hostEnd);
    // The last '@' ends any user part; the host that remains may still carry a port.
    const size_t at = authority.rfind('@');
    const std::string_view host =
        at == std::string_view::npos ? authority : authority.substr(at + 1);
    // An authority such as "user@:80" leaves the host ":80", a port with no name, which is
    // refused.
    return !host.empty() && host.front() != ':';
}

std::string invalidDownloadAddressMessage(std::string_view address) {
    // Shown, never opened: control characters would only garble the text.
    std::string shown;
    // Only the first 200 bytes are shown; bytes of 0x80 and above pass unchanged.
    for (const char c : address.substr(0, 200))
        shown += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c;
    return "The download address is invalid:\r\n" + shown;
}

std::string newVersionQuestion(std::string_view programVersion, std::string_view siteName) {
    return "There's a new version " + std::string(programVersion) +
           " of this program\r\navaliable at: " + std::string(siteName) +
           "\r\nDo you wan't to download it now ?";
}

std::string latestVersionMessage(std::string_view ownVersion) {
    return "You already have the latest version " + std::string(ownVersion) + " of this program";
}

std::string versionDownloadFailedMessage(std::string_view address) {
    return "Couldn't download file version information from:\r\n" + std::string(address) + " !";
}

}  // namespace sonomorph
