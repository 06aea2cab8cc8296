#pragma once
// The AAC decoder component (sonomorph-aacdec) and the readers that run it: the
// component's registered path, the hook that installs it on demand, and the shared shape
// of TAACReader and TMP4Reader, which read its PCM through a pipe.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "formats/reader.h"

namespace sonomorph {

/// Registers the component that ships beside the running program (programFolder) when
/// no usable one is registered yet: no value, or one naming no executable file. Called by
/// the front ends at start, so a default installation never needs the download.
void registerBundledAACDecoder();

/// Shared body of the readers that decode through the component. The child is started at
/// the first readBlock (listing files starts none) with an argument vector, never a shell,
/// and ended when the reader goes. Constructed on the main thread, read on one other.
class TAACDecoderReader : public TBasicDecoder {
  public:
    ~TAACDecoderReader() override;

    /// Whole sample frames from the child's output, up to kBufferBytes. Throws ReaderError
    /// when the child cannot be started or ends with a failure.
    int32_t readBlock(const uint8_t*& block, int32_t& size) override;

    static constexpr size_t kBufferBytes = 524288;

    /// The child's process id while it runs (for tests); -1 before the first block.
    pid_t childProcess() const { return child_; }

  protected:
    /// Looks up the component (running the install-on-demand when it is not registered);
    /// on failure the reader is not valid.
    explicit TAACDecoderReader(const std::string& fileName);
    /// Completes construction once the derived reader has set the PCM layout and length:
    /// the expected byte count, and the options that make the child's output match it.
    void setOutputLayout(std::vector<std::string> options);

    std::string componentPath_;

  private:
    bool startChild();
    void endChild();

    std::vector<std::string> options_;
    size_t carry_ = 0;   // bytes of an incomplete frame not handed out yet
    size_t tailAt_ = 0;  // where they lie in the buffer after the last block
    int64_t expectedBytes_ = 0;
    uint64_t position_ = 0;
    pid_t child_ = -1;
    int pipe_ = -1;
    bool started_ = false;
};

}  // namespace sonomorph
