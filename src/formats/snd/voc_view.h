#pragma once
// A Creative Voice (VOC) file seen as libsndfile can read it. libsndfile takes only the
// first sound block and everything after it as samples, so the headers of continuation
// blocks would play as clicks and a block that states a shorter length is overrun. The
// view parses the blocks itself and presents one block of the stated audio: a fresh
// file header, one extended sound block header, the audio of every sound block of the
// same format in order, and the terminator.

#include <sndfile.h>

#include <cstdint>
#include <string>
#include <vector>

namespace sonomorph {

class VocView {
  public:
    VocView() = default;
    ~VocView();
    VocView(const VocView&) = delete;
    VocView& operator=(const VocView&) = delete;

    /// Parses `fileName`; false when it is not a VOC file of a kind the view presents
    /// (it is then opened as it is).
    bool open(const std::string& fileName);

    /// libsndfile's virtual I/O over the view; user data is the view.
    static SF_VIRTUAL_IO& io();

    int64_t size() const { return static_cast<int64_t>(head_.size()) + dataBytes_ + 1; }
    /// Copies up to `count` bytes at the current position; the count copied.
    int64_t read(void* out, int64_t count);
    int64_t seek(int64_t offset, int whence);
    int64_t tell() const { return position_; }

  private:
    struct Segment {
        int64_t fileOffset;
        int64_t bytes;
    };

    int fd_ = -1;
    std::string head_;
    std::vector<Segment> segments_;
    int64_t dataBytes_ = 0;
    int64_t position_ = 0;
};

}  // namespace sonomorph
