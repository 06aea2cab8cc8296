/*
 * Registers the bundled AAC decoder program and reads decoded PCM from it through a pipe. The
 * reader spawns the component on the first readBlock with the options set by setOutputLayout, then
 * "-w" and the file name, its standard output on the pipe. It hands out blocks of whole frames
 * from its buffer and carries any incomplete frame over to the next call. At the end of the stream
 * it reaps the child and turns a failed exit into a ReaderError, and endChild, run by the
 * destructor, kills and reaps a child that is still running.
 */
#include "formats/aac/aac_decoder.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/components.h"
#include "platform/rounding.h"
#include "platform/shell_paths.h"
#include "platform/state.h"

extern char** environ;

namespace sonomorph {

namespace {

// True only for a non-empty path naming a regular file this process may execute.
bool isExecutableFile(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

// The bundled program is registered only when it exists and no executable path is registered yet,
// so an existing working registration stays.
void registerBundledAACDecoder() {
    const std::string folder = programFolder();
    if (folder.empty()) return;
    const std::string bundled = folder + std::string(kAACDecoderComponent.program);
    if (!isExecutableFile(bundled)) return;
    const auto current = componentPath(kAACDecoderComponent);
    if (current && isExecutableFile(*current)) return;
    registerComponent(kAACDecoderComponent, bundled);
}

TAACDecoderReader::TAACDecoderReader(const std::string& fileName) : TBasicDecoder(fileName) {
    valid_ = true;
    // When findComponent gives nothing the path is empty, which the check below rejects.
    componentPath_ =
        findComponent(kAACDecoderComponent, state().config.componentsurl).value_or(std::string());
    // A registered path that names no program cannot be started.
    if (!isExecutableFile(componentPath_)) valid_ = false;
}

TAACDecoderReader::~TAACDecoderReader() { endChild(); }

void TAACDecoderReader::setOutputLayout(std::vector<std::string> options) {
    options_ = std::move(options);
    // For example 44100 Hz, 2 channels and 16 bits with duration_ 10 give 44100 * 2 * 2 * 10 =
    // 1,764,000 bytes expected.
    const int64_t bytesPerSample = bitsPerSample_ / 8;
    expectedBytes_ = int64_t{sampleRate_} * channels_ * bytesPerSample * duration_;
}

bool TAACDecoderReader::startChild() {
    int fds[2];
    // Close-on-exec keeps the pipe ends out of the child except for the write end dup'ed onto its
    // standard output.
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    std::vector<std::string> args = {componentPath_};
    args.insert(args.end(), options_.begin(), options_.end());
    args.insert(args.end(), {"-w", fileName_});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // The child must die of a closed pipe even when this program ignores SIGPIPE.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    const int rc =
        posix_spawn(&pid, componentPath_.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // The parent's write end is already closed, so read sees end of file once the child has
    // exited.
    if (rc != 0) {
        ::close(fds[0]);
        return false;
    }
    child_ = pid;
    pipe_ = fds[0];
    return true;
}

void TAACDecoderReader::endChild() {
    if (pipe_ >= 0) {
        ::close(pipe_);
        pipe_ = -1;
    }
    if (child_ > 0) {
        ::kill(child_, SIGKILL);  // harmless when it has ended already: it is not reaped yet
        // Retries a wait cut short by a signal so the child is always reaped.
        while (::waitpid(child_, nullptr, 0) < 0 && errno == EINTR) {
        }
        child_ = -1;
    }
}

int32_t TAACDecoderReader::readBlock(const uint8_t*& block, int32_t& size) {
    block = nullptr;
    size = 0;
    // An invalid reader reports the end at once with an empty block.
    if (!valid_) return 1;
    if (!started_) {
        // Set before the start so a failed start throws only once; later calls find pipe_ < 0 and
        // return end.
        started_ = true;
        buffer_.resize(kBufferBytes);
        if (!startChild()) throw ReaderError("Unable to start the AAC decoder component");
    }
    if (pipe_ < 0) return 1;
    // Bytes per frame, for example 2 channels of 16 bits give 4.
    const size_t frame = static_cast<size_t>(channels_) * static_cast<size_t>(bitsPerSample_ / 8);
    // The incomplete frame after the last block moves to the front (that block is no
    // longer in use by now).
    if (carry_ > 0 && tailAt_ > 0) std::memmove(buffer_.data(), buffer_.data() + tailAt_, carry_);
    tailAt_ = 0;
    for (;;) {
        const ssize_t n = ::read(pipe_, buffer_.data() + carry_, buffer_.size() - carry_);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        position_ += static_cast<uint64_t>(n);
        // Percentage of the expected bytes, capped at 100 and rounded half to even; 0 when the
        // expected size is unknown.
        progress_ = expectedBytes_ > 0
                        ? roundhalfeven(std::min(100.0, static_cast<double>(position_) * 100 /
                                                            static_cast<double>(expectedBytes_)))
                        : 0;
        const size_t have = carry_ + static_cast<size_t>(n);
        // With a 4-byte frame, carry 1 and 10 bytes read give have 11, a block of 8 and a carry of
        // 3 bytes, which are moved to the front on the next call.
        const size_t whole = frame > 0 ? have / frame * frame : have;
        carry_ = have - whole;
        // Less than one frame so far: read more instead of handing out an empty block.
        if (whole == 0) continue;
        block = buffer_.data();
        size = static_cast<int32_t>(whole);
        tailAt_ = whole;
        return 0;
    }
    // End of the output: the child's exit status tells a complete decode from a failed one.
    ::close(pipe_);
    pipe_ = -1;
    int status = 0;
    pid_t done;
    while ((done = ::waitpid(child_, &status, 0)) < 0 && errno == EINTR) {
    }
    child_ = -1;
    // A failed wait, death by a signal or a non-zero exit status all count as a failed decode; a
    // clean exit returns 1 for the end.
    if (done < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw ReaderError("The AAC decoder component failed");
    return 1;
}

}  // namespace sonomorph
