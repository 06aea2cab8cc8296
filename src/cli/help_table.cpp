// The option table of sonomorph-cli and what is made from it.
#include "cli/help_table.h"

#include <algorithm>
#include <array>
#include <string>

#include "formats/reader_table.h"
#include "platform/config.h"

namespace sonomorph::cli {

namespace {

// A name's position here is the index a -f name resolves to; the order matches the codec numbers
// the settings example below lists.
constexpr std::array<std::string_view, kFormatCount> kFormatNames{
    "mp3", "wma", "ogg", "wav", "amr", "flac", "ape", "m4a", "opus"};
// Aliases map straight to a format constant rather than a position in kFormatNames; formatIndexOf
// tries them only after the names.
constexpr std::array kFormatAliases{
    FormatAlias{"aac", kFormatM4A},  FormatAlias{"vorbis", kFormatOGG},
    FormatAlias{"oga", kFormatOGG},  FormatAlias{"mac", kFormatAPE},
    FormatAlias{"wave", kFormatWAV},
};

// Every option table feeds the help text, the synopsis, the manual page and completion alike, so
// an entry added here shows up in all four.
constexpr CliOption kInfoOptions[] = {
    {"--json", "", "print one JSON object per file instead of text"},
};

// The argument text doubles as the completion source: one with | offers its alternatives, any
// other offers the placeholder word itself.
constexpr CliOption kConvertOptions[] = {
    {"-f, --format", "FORMAT",
     "the output format: mp3, wma, ogg, wav, amr, flac, ape, m4a or opus (any case; also aac, "
     "vorbis, oga, mac, wave); by default the saved one"},
    {"-o, --output", "DIR", "write the outputs into DIR (made when missing)"},
    {"--same-folder", "", "write each output beside its source"},
    {"--keep-structure", "", "repeat each source's folders below the output folder"},
    {"-r, --recurse", "", "also add the audio files of subfolders"},
    {"--set", "NAME=VALUE", "change a setting for this run only (see SETTINGS); repeatable"},
    {"--no-tags", "", "do not carry the tags over"},
    {"--retain-date", "", "give each output its source's modification time"},
    {"--overwrite", "replace|rename|ask",
     "what to do with an existing output: replace, rename (a free \"NAME (2).EXT\") or ask"},
    {"--verify", "", "decode each output again and compare it with what was written"},
    {"--skip-up-to-date", "", "skip a source whose output is newer than it"},
    {"--dry-run", "", "print what would be written, and why, without converting"},
    {"-j, --jobs", "N", "convert N files at a time (0: one per core)"},
    {"-q, --quiet", "", "print only errors"},
    {"--replaygain", "0|1|2", "write ReplayGain values: 0 off, 1 track, 2 track and album"},
    {"--normalize", "", "scale the samples to the ReplayGain reference loudness"},
    {"--name", "PATTERN",
     "name each output from its tags, below the output folder, e.g. "
     "{albumartist}/{album}/{tracknumber:02} {title}. Fields: any tag field (title, artist, "
     "album, albumartist, tracknumber, discnumber, date, genre, ...; also track, disc, year) "
     "and {filename}, {folder}, {ext}; {f:02} pads a number with zeros, {f|text} or {f|{g}} "
     "is used when f is empty; {albumartist} falls back to {artist}. --set safenames=1 also "
     "avoids <>:\"\\|?* in names"},
    {"--shard", "K/N",
     "convert only shard K of N: a slice of the sources picked from their paths below the "
     "folders given, the same on every machine"},
};

constexpr CliOption kUpdateOptions[] = {
    {"--url", "ADDRESS", "ask this address instead of the updateurl setting"},
};

// Each command's operands string, split at " | ", supplies completion's first words; the name is
// what findCliCommand matches.
constexpr CliCommand kCommands[] = {
    {"settings",
     "list | get NAME | set NAME VALUE",
     "list every stored setting as name=value, print one, or change one",
     {}},
    {"formats", "", "list the readers and writers of this build", {}},
    {"info", "FILE...", "show the format, length and tags of each file", kInfoOptions},
    {"convert", "SOURCE...",
     "convert files, folders, playlists (.m3u, .pls) and CUE sheets with the saved settings "
     "and the options given",
     kConvertOptions},
    {"shell",
     "install | uninstall",
     "add or remove the file-manager menus, desktop entry and MIME types for this user",
     {}},
    {"update-check", "", "ask whether a newer version is offered (exit 10 when one is)",
     kUpdateOptions},
};

// Global options appear in the help and the manual page but never in a command's synopsis or in
// option completion.
constexpr CliOption kGlobalOptions[] = {
    {"-v, --verbose", "", "also show the codec libraries' own messages"},
    {"-h, --help", "", "print the commands and their options"},
    {"--version", "", "print the version"},
};

// One "[-f FORMAT]" per option, the longest spelling only when there is no short one.
std::string optionSynopsis(const CliOption& option) {
    // Only the first spelling is used: "-j, --jobs" with argument N gives "[-j N]", and
    // "--dry-run" alone gives "[--dry-run]".
    std::string text = "[" + std::string(optionSpellings(option).front());
    if (!option.argument.empty()) text += " " + std::string(option.argument);
    return text + "]";
}

// Unlike the synopsis, a heading keeps every spelling: "-o, --output DIR".
std::string optionHeading(const CliOption& option) {
    std::string text(option.names);
    if (!option.argument.empty()) text += " " + std::string(option.argument);
    return text;
}

// Words of `text` in lines of at most 88 columns (a longer word gets a line of its own),
// the first indented by `first` spaces and the rest by `rest`.
std::string wrapped(std::string_view text, size_t first, size_t rest) {
    // The width counts bytes, not display columns.
    constexpr size_t kWidth = 88;
    std::string out(first, ' ');
    size_t column = first;
    bool lineEmpty = true;
    while (!text.empty()) {
        // A space inside [...] does not break: an option stays with its argument.
        size_t space = 0;
        // depth counts brackets, so in "[-f FORMAT] [-o DIR]" only the space between the groups
        // can break. An unmatched ']' drives depth below zero, where every space breaks again.
        for (int depth = 0; space < text.size(); ++space) {
            if (text[space] == '[') ++depth;
            if (text[space] == ']') --depth;
            if (text[space] == ' ' && depth <= 0) break;
        }
        // No space left: the rest of the text is the last word.
        if (space == text.size()) space = std::string_view::npos;
        const std::string_view word = text.substr(0, space);
        text = space == std::string_view::npos ? std::string_view{} : text.substr(space + 1);
        // A word moves to a new line only when the line already holds one, so a word wider than
        // the line still starts a line and overruns it. At column 85 a four-letter word needs
        // 85+1+4 = 90 > 88 and goes to a new line at column `rest`.
        if (!lineEmpty && column + 1 + word.size() > kWidth) {
            out += "\n" + std::string(rest, ' ');
            column = rest;
            lineEmpty = true;
        }
        if (!lineEmpty) {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
        lineEmpty = false;
    }
    // The result always ends in one newline, so callers append entries one after another.
    return out + "\n";
}

// Text as roff prints it: hyphens as minus signs (so that copied options work), backslashes
// escaped, and no line that starts with a control character.
std::string roff(std::string_view text) {
    // After each newline a \& is added, so a text line beginning with '.' or a quote is never read
    // as a request; the first line gets the same guard at the end.
    std::string out;
    for (const char c : text) {
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else
            out += c;
        if (c == '\n') out += "\\&";
    }
    return out.front() == '.' || out.front() == '\'' ? "\\&" + out : out;
}

// Integer settings show their stored bounds: min 0 and max 9 print "0 to 9"; string settings print
// "text".
std::string rangeText(const ConfigField& field) {
    switch (field.kind) {
        case ConfigField::Kind::Boolean:
            return "0 or 1";
        case ConfigField::Kind::Integer:
            return std::to_string(field.min) + " to " + std::to_string(field.max);
        case ConfigField::Kind::String:
            break;
    }
    return "text";
}

// An integer range short enough for completion to offer every value.
constexpr int32_t kListedValues = 64;

struct Example {
    std::string_view command;
    std::string_view text;
};

// The manual page prints each example's text, then its command in bold; the command passes through
// roff, so its hyphens become minus signs.
constexpr Example kExamples[] = {
    {"sonomorph-cli convert -f flac -o ~/Converted album/ list.m3u extra.wav",
     "Convert a folder, a playlist and a file to FLAC."},
    {"sonomorph-cli convert -f wav --set wavbps=5 --keep-structure -r -o /tmp/out ~/Music",
     "Convert a music tree to WAV with the sixth sample width, keeping its folders."},
    {"sonomorph-cli convert --dry-run -f mp3 -o ~/Mirror ~/Music",
     "Show what would be written, and why."},
    {"sonomorph-cli convert --skip-up-to-date --keep-structure -r -f flac -o ~/Mirror ~/Music",
     "Bring a FLAC mirror of a music tree up to date."},
    {"sonomorph-cli convert --verify -f flac -o ~/Converted album/",
     "Convert and decode each output again to check it."},
    {"sonomorph-cli convert --replaygain 2 -r -f mp3 -o ~/Converted ~/Music",
     "Convert with track and album gains."},
    {"sonomorph-cli convert -r -f flac -o ~/Library --name "
     "'{albumartist}/{album}/{tracknumber:02} {title}' ~/Rips",
     "Name the outputs from their tags."},
    {"sonomorph-cli info --json song.wav", "Print one JSON object per file."},
    {"sonomorph-cli settings set codec 5",
     "Make FLAC the saved format (0 MP3, 1 WMA, 2 Ogg, 3 WAV, 4 AMR, 5 FLAC, 6 APE, 7 M4A, "
     "8 Opus)."},
    {"sonomorph-cli settings set opusbitrate 96", "Opus at 96 kbit/s for a stereo pair."},
};

// The page is built from the same tables as the help, so a command or option added to them appears
// in SYNOPSIS, COMMANDS and OPTIONS without further edits; the SETTINGS entries come from
// configFields.
std::string cliManualPage() {
    std::string m;
    m += ".TH SONOMORPH-CLI 1 \"\" \"Sonomorph " SONOMORPH_VERSION "\" \"User Commands\"\n";
    m += ".SH NAME\nsonomorph\\-cli \\- convert audio files between formats in batches\n";
    m += ".SH SYNOPSIS\n";
    // Each synopsis line is the bold program name, then the command's escaped synopsis and a line
    // break.
    for (const auto& command : kCommands)
        m += ".B sonomorph\\-cli\n" + roff(commandSynopsis(command)) + "\n.br\n";
    m += ".SH DESCRIPTION\n"
         "The command-line front end of Sonomorph: it converts audio files, folders and "
         "playlists to MP3, WMA, Ogg Vorbis, WAV, AMR, FLAC, Monkey's Audio, M4A/AAC or "
         "Opus, keeping their tags, with the settings the desktop program saves.\n";
    m += ".SH COMMANDS\n";
    for (const auto& command : kCommands) {
        m += ".TP\n.B " + roff(command.name) + "\n" + roff(command.summary) + ".\n";
        if (!command.operands.empty()) m += "Operands: \\fI" + roff(command.operands) + "\\fR.\n";
    }
    m += ".SH OPTIONS\n";
    for (const auto& command : kCommands) {
        // A command without options gets no subsection.
        if (command.options.empty()) continue;
        m += ".SS " + roff(command.name) + "\n";
        for (const auto& option : command.options)
            m += ".TP\n.B " + roff(optionHeading(option)) + "\n" + roff(option.text) + ".\n";
    }
    m += ".SS Global options\n";
    for (const auto& option : kGlobalOptions)
        m += ".TP\n.B " + roff(optionHeading(option)) + "\n" + roff(option.text) + ".\n";
    m += ".SH SETTINGS\n"
         "The settings the desktop program saves, shared with the command line. "
         "\\fBsettings set\\fR stores one; \\fBconvert \\-\\-set\\fR changes one for a run. "
         "Integers are indexes into the lists the desktop program shows unless a range says "
         "otherwise.\n";
    // One entry per stored setting with its range text, from the same field list that settings
    // completion reads.
    for (const auto& field : configFields())
        m += ".TP\n.B " + roff(field.name) + "\n" + roff(rangeText(field)) + "\n";
    m += ".SH FILES\n.TP\n.I $XDG_CONFIG_HOME/brindlecap/registry.reg\n"
         "The settings store (\\fI~/.config\\fR when XDG_CONFIG_HOME is unset), shared with "
         "the desktop program and the file-manager integration.\n";
    m += ".SH EXIT STATUS\n"
         ".TP\n.B 0\nSuccess: every file was converted (or skipped as up to date).\n"
         ".TP\n.B 1\nA file failed, was invalid or could not be added, or the settings store "
         "could not be written.\n"
         ".TP\n.B 2\nA usage error: unknown command, option or setting, or a bad value.\n"
         ".TP\n.B 10\n\\fBupdate\\-check\\fR: a newer version is offered.\n";
    m += ".SH EXAMPLES\n";
    for (const auto& example : kExamples)
        m += ".PP\n" + roff(example.text) + "\n.IP\n.B " + roff(example.command) + "\n";
    m += ".SH SEE ALSO\n.BR sonomorph (1)\n";
    return m;
}

// The desktop program's page is fixed text; no table feeds it.
std::string guiManualPage() {
    std::string m;
    m += ".TH SONOMORPH 1 \"\" \"Sonomorph " SONOMORPH_VERSION "\" \"User Commands\"\n";
    m += ".SH NAME\nsonomorph \\- batch audio converter for the desktop\n";
    m += ".SH SYNOPSIS\n.B sonomorph\n[\\fISOURCE\\fR...]\n.br\n.B sonomorph /AUTOMATE\n"
         "\\fISOURCE\\fR...\n";
    m += ".SH DESCRIPTION\n"
         "Opens the conversion list with the given files, folders and playlists. Pick an "
         "output format and folder and press Convert (F5). F1 opens the manual.\n";
    m += ".SH OPTIONS\n.TP\n.B /AUTOMATE\n"
         "Convert the sources with the saved settings and exit, without waiting on a "
         "dialog.\n";
    m += ".SH EXIT STATUS\n"
         "With \\fB/AUTOMATE\\fR: 0 when the sources were converted, 1 when nothing could "
         "be added.\n";
    m += ".SH FILES\n.TP\n.I $XDG_CONFIG_HOME/brindlecap/registry.reg\n"
         "The settings, shared with \\fBsonomorph\\-cli\\fR(1).\n";
    m += ".SH SEE ALSO\n.BR sonomorph\\-cli (1)\n";
    return m;
}

}  // namespace

// These spans view the static tables and stay valid for the whole run.
std::span<const CliCommand> cliCommands() { return kCommands; }

// An exact, case-sensitive match on the name; nullptr for an unknown one.
const CliCommand* findCliCommand(std::string_view name) {
    for (const auto& command : kCommands)
        if (command.name == name) return &command;
    return nullptr;
}

std::span<const CliOption> globalOptions() { return kGlobalOptions; }

// Splits at ", ": "-f, --format" gives "-f" then "--format"; an empty names string gives no
// spellings.
std::vector<std::string_view> optionSpellings(const CliOption& option) {
    std::vector<std::string_view> out;
    std::string_view rest = option.names;
    while (!rest.empty()) {
        const auto comma = rest.find(", ");
        out.push_back(rest.substr(0, comma));
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 2);
    }
    return out;
}

// For convert this gives "convert [-f FORMAT] [-o DIR] ... SOURCE...", the text the convert usage
// error appends.
std::string commandSynopsis(const CliCommand& command) {
    std::string text(command.name);
    for (const auto& option : command.options) text += " " + optionSynopsis(option);
    if (!command.operands.empty()) text += " " + std::string(command.operands);
    return text;
}

std::string helpText() {
    std::string text = "Usage: sonomorph-cli [-v] COMMAND [ARGS...]\n";
    // Synopses start at column 2 and continue at column 10; each option's text is indented 6 under
    // its heading.
    for (const auto& command : kCommands) text += wrapped(commandSynopsis(command), 2, 10);
    auto listOptions = [&text](std::span<const CliOption> options) {
        for (const auto& option : options)
            text += "  " + optionHeading(option) + "\n" + wrapped(option.text, 6, 6);
    };
    for (const auto& command : kCommands) {
        if (command.options.empty()) continue;
        text += "Options of " + std::string(command.name) + ":\n";
        listOptions(command.options);
    }
    text += "Options:\n";
    listOptions(kGlobalOptions);
    return text;
}

std::span<const std::string_view> outputFormatNames() { return kFormatNames; }
std::span<const FormatAlias> outputFormatAliases() { return kFormatAliases; }

// An unknown program name gives an empty page.
std::string manualPage(std::string_view program) {
    if (program == "sonomorph-cli") return cliManualPage();
    if (program == "sonomorph") return guiManualPage();
    return {};
}

// `what` names the query, such as {"options", "convert"} or {"values", "jobs"}. Words are
// appended, except that formats and boolean values replace the vector. False means the query
// shape, command, option or setting is unknown.
bool completionWords(const std::vector<std::string>& what, std::vector<std::string>& words) {
    if (what.size() == 1 && what[0] == "commands") {
        for (const auto& command : kCommands) words.emplace_back(command.name);
        return true;
    }
    if (what.size() == 2 && what[0] == "options") {
        const CliCommand* command = findCliCommand(what[1]);
        if (!command) return false;
        for (const auto& option : command->options)
            for (const auto spelling : optionSpellings(option)) words.emplace_back(spelling);
        return true;
    }
    if (what.size() == 2 && what[0] == "operands") {
        // The lower-case first words of "list | get NAME | set NAME VALUE"; none for
        // "SOURCE...", which stands for files.
        const CliCommand* command = findCliCommand(what[1]);
        if (!command) return false;
        std::string_view rest = command->operands;
        while (!rest.empty()) {
            // "list | get NAME | set NAME VALUE" gives list, get and set; "SOURCE..." and
            // "FILE..." start in upper case and give nothing.
            const auto bar = rest.find(" | ");
            const std::string_view alternative = rest.substr(0, bar);
            const std::string_view word = alternative.substr(0, alternative.find(' '));
            if (!word.empty() && word.front() >= 'a' && word.front() <= 'z')
                words.emplace_back(word);
            rest = bar == std::string_view::npos ? std::string_view{} : rest.substr(bar + 3);
        }
        return true;
    }
    if (what.size() == 3 && what[0] == "argument") {
        // An option's argument: its alternatives ("replace|rename|ask") one a line, else
        // its placeholder (FORMAT, DIR, NAME=VALUE, N, ...); nothing for a flag.
        const CliCommand* command = findCliCommand(what[1]);
        if (!command) return false;
        for (const auto& option : command->options) {
            const auto spellings = optionSpellings(option);
            // An option matches by any of its spellings; a flag's empty argument yields no words
            // but still returns true.
            if (std::find(spellings.begin(), spellings.end(), what[2]) == spellings.end()) continue;
            std::string_view rest = option.argument;
            while (!rest.empty()) {
                // "replace|rename|ask" gives three words; "NAME=VALUE" holds no bar and gives
                // itself.
                const auto bar = rest.find('|');
                words.emplace_back(rest.substr(0, bar));
                rest = bar == std::string_view::npos ? std::string_view{} : rest.substr(bar + 1);
            }
            return true;
        }
        return false;
    }
    if (what.size() == 1 && what[0] == "formats") {
        words.assign(kFormatNames.begin(), kFormatNames.end());
        return true;
    }
    if (what.size() == 1 && what[0] == "settings") {
        for (const auto& field : configFields()) words.emplace_back(field.name);
        return true;
    }
    if (what.size() == 2 && what[0] == "values") {
        const ConfigField* field = findConfigField(what[1]);
        if (!field) return false;
        // Only booleans and integer ranges of fewer than 64 steps list values; any other field
        // returns true with none. The difference is taken in 64 bits, so a full int32 range cannot
        // overflow: 0 to 9 gives ten values, 0 to 320 none.
        if (field->kind == ConfigField::Kind::Boolean) words = {"0", "1"};
        if (field->kind == ConfigField::Kind::Integer &&
            static_cast<int64_t>(field->max) - field->min < kListedValues) {
            for (int32_t v = field->min; v <= field->max; ++v) words.push_back(std::to_string(v));
        }
        return true;
    }
    if (what.size() == 1 && what[0] == "extensions") {
        TDecManager manager;
        manager.registerReaders();
        for (const auto& cls : manager.classes())
            for (const auto ext : cls.claimed) words.emplace_back(ext.substr(1));
        for (const std::string_view playlist : {"m3u", "pls", "cue"}) words.emplace_back(playlist);
        std::sort(words.begin(), words.end());
        words.erase(std::unique(words.begin(), words.end()), words.end());
        return true;
    }
    // Any other query shape is unknown.
    return false;
}

}  // namespace sonomorph::cli
