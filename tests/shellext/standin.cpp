// Stands in for the desktop program in the file-manager tests: records the argument
// vector it was started with (each argument followed by a NUL) and then its current
// folder into the file $SONOMORPH_STANDIN_RECORD, whole or not at all.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    const char* record = std::getenv("SONOMORPH_STANDIN_RECORD");
    if (!record) return 2;
    std::string text;
    for (int i = 0; i < argc; ++i) {
        text += argv[i];
        text += '\0';
    }
    char cwd[PATH_MAX * 2] = {};
    if (!::getcwd(cwd, sizeof cwd)) return 3;
    text += cwd;
    const std::string temp = std::string(record) + ".tmp";
    std::FILE* out = std::fopen(temp.c_str(), "wb");
    if (!out) return 4;
    const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    if (std::fclose(out) != 0 || !written) return 5;
    return std::rename(temp.c_str(), record) == 0 ? 0 : 6;
}
