/*
 * Shared test plumbing: a scratch folder removed with its object, paths into the test data and
 * build folders, and a process runner that captures output. run() starts a program with stdin from
 * /dev/null and collects stdout and stderr separately until both close. haveTool and ffmpegDecode
 * are built on it, and readFile and writeFile move whole files as bytes.
 */
#include "support/testsupport.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

extern char** environ;

namespace sonomorph::test {

TempDir::TempDir() {
    std::random_device rd;
    // create_directory returns false when the random name already exists, so another name is
    // tried, up to 100 times.
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate =
            std::filesystem::temp_directory_path() / ("sonomorph-test-" + std::to_string(rd()));
        if (std::filesystem::create_directory(candidate)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::filesystem::remove_all(path_, ec);
}

std::string testdata(const std::string& relative) {
    return std::string(SONOMORPH_TESTDATA) + "/" + relative;
}

std::string owntestdata(const std::string& relative) {
    return std::string(SONOMORPH_OWN_TESTDATA) + "/" + relative;
}

std::string program(const std::string& name) { return std::string(SONOMORPH_BINDIR) + "/" + name; }

// Each entry in env has the form NAME=value and replaces any inherited entry that starts with the
// same NAME=.
CommandResult run(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    int outPipe[2], errPipe[2];
    // Close-on-exec: a child started by another thread must not hold these pipes open.
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    posix_spawn_file_actions_addclose(&actions, outPipe[0]);
    posix_spawn_file_actions_addclose(&actions, errPipe[0]);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);

    std::vector<std::string> envStrings;
    for (char** e = environ; *e; ++e) envStrings.emplace_back(*e);
    for (const auto& extra : env) {
        const auto name = extra.substr(0, extra.find('=') + 1);
        std::erase_if(envStrings, [&](const std::string& s) { return s.rfind(name, 0) == 0; });
        envStrings.push_back(extra);
    }
    std::vector<char*> envp, args;
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
    // argv is copied because posix_spawnp takes non-const char pointers.
    std::vector<std::string> argCopy = argv;
    for (auto& s : argCopy) args.push_back(s.data());
    args.push_back(nullptr);

    pid_t pid;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent must close its write ends, or reads would never see end-of-file and the loop
    // below would block forever.
    close(outPipe[1]);
    close(errPipe[1]);
    CommandResult result;
    if (rc != 0) {
        close(outPipe[0]);
        close(errPipe[0]);
        result.err = "cannot start " + argv[0];
        return result;
    }
    // Both pipes are drained together, so a child that fills one pipe while the other is idle
    // cannot stall.
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    char buffer[65536];
    while (open > 0) {
        if (poll(fds, 2, -1) < 0) break;
        for (int i = 0; i < 2; ++i) {
            // POLLHUP is included so that a closed pipe still gets a read, which returns 0 and
            // marks that stream finished.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal is reported as 128 plus the signal number, e.g. SIGKILL (9) gives
    // 137.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

bool haveTool(const std::string& name) {
    // Looks the name up through the shell's own command search, without running the tool.
    return run({"sh", "-c", "command -v " + name}).exitCode == 0;
}

std::vector<uint8_t> readFile(const std::string& path) {
    // A file that cannot be opened yields an empty vector, not an error.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

std::vector<uint8_t> ffmpegDecode(const std::string& path, const std::string& sampleFormat) {
    // Raw samples go to stdout ("-") in the given ffmpeg format, and the output is returned as
    // bytes.
    const auto r = run({"ffmpeg", "-v", "error", "-nostdin", "-i", path, "-f", sampleFormat, "-"});
    if (r.exitCode != 0) throw std::runtime_error("ffmpeg could not decode " + path + ": " + r.err);
    return {r.out.begin(), r.out.end()};
}

}  // namespace sonomorph::test
