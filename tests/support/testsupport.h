#pragma once
// Helpers shared by the tests: scratch folders, shared test media, outside tools.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace sonomorph::test {

/// A fresh folder below the system temporary folder, removed with everything in it.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

  private:
    std::filesystem::path path_;
};

/// Path of a file below ../shared/testdata.
std::string testdata(const std::string& relative);
/// Path of a file below tests/data: the few files no Debian tool writes.
std::string owntestdata(const std::string& relative);

/// Path of one of our programs in the build's bin folder.
std::string program(const std::string& name);

struct CommandResult {
    int exitCode = -1;
    std::string out;  // standard output
    std::string err;  // standard error
};

/// Runs an argument vector (no shell) with optional extra environment "NAME=value".
CommandResult run(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});

/// True when a program is found on PATH.
bool haveTool(const std::string& name);

/// Whole file as bytes.
std::vector<uint8_t> readFile(const std::string& path);
void writeFile(const std::string& path, const std::vector<uint8_t>& bytes);
void writeFile(const std::string& path, const std::string& text);

/// Decodes any file with the ffmpeg command to raw little-endian PCM of the given
/// ffmpeg sample format ("s16le", "s24le", "s32le", "f32le", "u8").
std::vector<uint8_t> ffmpegDecode(const std::string& path, const std::string& sampleFormat);

}  // namespace sonomorph::test
