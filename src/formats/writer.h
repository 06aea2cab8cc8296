#pragma once
// The writer contract. A writer owns its output file and encoder from Create to
// destruction; it is given the conversion's settings and its negotiated output PCM
// layout when it is created and keeps what it needs of them. The writers are reached
// through the output-format table (formats/output_table.h).

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/config.h"
#include "platform/wave_format.h"

namespace sonomorph {

/// Raised by writers with one of the system's fixed messages.
class WriterError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

/// Abstract writer. Create and Finish run on the job thread, Write on the hand-off
/// thread; the job never lets two calls overlap.
class Twriter {
  public:
    virtual ~Twriter() = default;
    Twriter(const Twriter&) = delete;
    Twriter& operator=(const Twriter&) = delete;

    /// Encodes one block of whole frames (1 to 2 MiB bytes). Throws WriterError.
    virtual int32_t write(const uint8_t* data, int32_t size) = 0;
    virtual std::string getFileName() const = 0;
    /// After Finish: what the user should know about how the file was written (shown
    /// after "Done!"); empty when it was written as asked.
    virtual std::string notice() const { return {}; }

    /// Completes the file (flush, headers, trailers) and closes it. May throw; runs at
    /// most once. Derived destructors call finishQuietly() so a writer that is only
    /// destroyed still leaves a complete file.
    void finish();

  protected:
    Twriter() = default;
    virtual void complete() = 0;
    void finishQuietly() noexcept;

  private:
    bool finished_ = false;
};

/// Path with the extension of its file-name part replaced by `extension` (no dot), or
/// appended when the file-name part has none; folders are never changed.
std::string writerFileName(std::string_view path, std::string_view extension);

}  // namespace sonomorph
