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

bool isExecutableFile(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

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
    ComponentPath =
        findComponent(kAACDecoderComponent, state().config.componentsurl).value_or(std::string());
    // A registered path that names no program cannot be started.
    if (!isExecutableFile(ComponentPath)) valid_ = false;
}

TAACDecoderReader::~TAACDecoderReader() { endChild(); }

void TAACDecoderReader::setOutputLayout(std::vector<std::string> options) {
    Options = std::move(options);
    const int64_t bytesPerSample = bitsPerSample_ / 8;
    ExpectedBytes = int64_t{sampleRate_} * channels_ * bytesPerSample * duration_;
}

bool TAACDecoderReader::startChild() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    std::vector<std::string> args = {ComponentPath};
    args.insert(args.end(), Options.begin(), Options.end());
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
        posix_spawn(&pid, ComponentPath.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        return false;
    }
    Child = pid;
    Pipe = fds[0];
    return true;
}

void TAACDecoderReader::endChild() {
    if (Pipe >= 0) {
        ::close(Pipe);
        Pipe = -1;
    }
    if (Child > 0) {
        ::kill(Child, SIGKILL);  // harmless when it has ended already: it is not reaped yet
        while (::waitpid(Child, nullptr, 0) < 0 && errno == EINTR) {
        }
        Child = -1;
    }
}

int32_t TAACDecoderReader::ReadBlock(const uint8_t*& block, int32_t& size) {
    block = nullptr;
    size = 0;
    if (!valid_) return 1;
    if (!Started) {
        Started = true;
        buffer_.resize(kBufferBytes);
        if (!startChild()) throw ReaderError("Unable to start the AAC decoder component");
    }
    if (Pipe < 0) return 1;
    const size_t frame = static_cast<size_t>(channels_) * static_cast<size_t>(bitsPerSample_ / 8);
    // The incomplete frame after the last block moves to the front (that block is no
    // longer in use by now).
    if (Carry > 0 && TailAt > 0) std::memmove(buffer_.data(), buffer_.data() + TailAt, Carry);
    TailAt = 0;
    for (;;) {
        const ssize_t n = ::read(Pipe, buffer_.data() + Carry, buffer_.size() - Carry);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        Position += static_cast<uint64_t>(n);
        progress_ = ExpectedBytes > 0
                        ? roundhalfeven(std::min(100.0, static_cast<double>(Position) * 100 /
                                                            static_cast<double>(ExpectedBytes)))
                        : 0;
        const size_t have = Carry + static_cast<size_t>(n);
        const size_t whole = frame > 0 ? have / frame * frame : have;
        Carry = have - whole;
        if (whole == 0) continue;
        block = buffer_.data();
        size = static_cast<int32_t>(whole);
        TailAt = whole;
        return 0;
    }
    // End of the output: the child's exit status tells a complete decode from a failed one.
    ::close(Pipe);
    Pipe = -1;
    int status = 0;
    pid_t done;
    while ((done = ::waitpid(Child, &status, 0)) < 0 && errno == EINTR) {
    }
    Child = -1;
    if (done < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw ReaderError("The AAC decoder component failed");
    return 1;
}

}  // namespace sonomorph
