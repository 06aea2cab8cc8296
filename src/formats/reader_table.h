#pragma once
// The decoder manager: the one place that knows every reader class.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/reader.h"

namespace sonomorph {

/// Class-level facts of one reader class and its constructor.
struct ReaderClass {
    using Factory = std::unique_ptr<TDecoder> (*)(const std::string& fileName);
    /// The facts from the file's header alone, without starting a decoder; none when the
    /// header does not settle them (the reader is then opened to tell).
    using Describe = std::optional<TSourceFacts> (*)(const std::string& fileName);

    std::string_view className;             // "TMP3Reader"
    std::string_view extensions;            // getExtensions: "*.mp3"
    std::string_view filterEntry;           // getFilterEntry: "MP3 Files (*.mp3)|*.mp3"
    std::vector<std::string_view> claimed;  // extensions canRead accepts, with the dot
    Factory createForFile;                  // may throw; the manager absorbs it
    /// Set on the last resort only: its reader for a file that the class of its name
    /// refused, or null when it cannot decode that file cleanly either.
    Factory createForRefused = nullptr;
    /// Set where the header alone gives what the reader would report for the list.
    Describe describe = nullptr;

    std::string getExtensions() const { return std::string(extensions); }
    std::string getFilterEntry() const { return std::string(filterEntry); }
    bool canRead(std::string_view fileName) const;
};

/// Owned by the front end for its whole life. The class list is read-only after
/// registerReaders, so isSupported may be called from any thread.
class TDecManager {
  public:
    TDecManager() = default;
    TDecManager(const TDecManager&) = delete;
    TDecManager& operator=(const TDecManager&) = delete;

    /// Appends the reader classes in order.
    void registerReaders();
    /// The CD drive (device or disc image) that audio CD track readers read from;
    /// empty: the first CD drive found. Readers built afterwards use it.
    void setCDDrive(const std::string& drive);

    bool isSupported(std::string_view fileName) const;
    /// A new reader owned by the caller, or null when no class claims the name, the
    /// name is not a regular file (nonregularreason) or its construction failed. A file
    /// the reader of its class refuses (no reader, or one that is not valid and names no
    /// refusal) goes to the last resort when that decodes it cleanly. Then
    /// `reason`, when given, says why where that can be told: the nonregularreason, or
    /// the message of the ReaderError the reader raised; else it is left empty.
    std::unique_ptr<TDecoder> openDecoder(const std::string& fileName,
                                          std::string* reason = nullptr) const;
    /// The facts of a source for its list entry: from its class's header parse where that
    /// settles them, else from a reader opened as openDecoder does. None when no valid
    /// reader can be had; `reason` then says why as openDecoder's does.
    std::optional<TSourceFacts> describeSource(const std::string& fileName,
                                               std::string* reason = nullptr) const;
    std::string buildFilter() const;

    const std::vector<ReaderClass>& classes() const { return classes_; }

    /// Replaces the class list; lets tests drive the manager with classes of their own.
    void setClassesForTesting(std::vector<ReaderClass> classes) { classes_ = std::move(classes); }

  private:
    /// The class that reads `fileName`: the one its extension names, unless its content
    /// says it is another's (an Opus, Speex or FLAC stream in a ".ogg" file, a fragmented
    /// MP4 file).
    const ReaderClass* classFor(const std::string& fileName) const;
    const ReaderClass* lastResort() const;
    /// openDecoder once the file's class (null: none) and the reason it has none are known.
    std::unique_ptr<TDecoder> openWith(const ReaderClass* cls, std::string why,
                                       const std::string& fileName, std::string* reason) const;

    std::vector<ReaderClass> classes_;
};

/// Registers the decoder components that ship beside the running program (the AAC
/// decoder) when none is registered yet. Called by the front ends once at start.
void registerBundledDecoders();

/// Why no reader can be made for a file, where that can be told without one: not a
/// regular file (nonregularreason), a protected Windows Media file. Empty otherwise.
std::string readerRefusal(const std::string& fileName);

}  // namespace sonomorph
